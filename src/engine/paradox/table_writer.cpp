#include "engine/paradox/table_writer.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "engine/error.h"
#include "engine/paradox/journal.h"
#include "engine/paradox/keyed_file.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

namespace {

uint8_t stepAtLeastTwo(uint8_t value) { return value == 255 ? 2 : static_cast<uint8_t>(value + 1); }

uint32_t unixNow() { return static_cast<uint32_t>(std::time(nullptr)); }

bool anyAlpha(const std::vector<FieldLayout>& layout, size_t count) {
  for (size_t i = 0; i < count && i < layout.size(); ++i)
    if (layout[i].type == FieldType::Alpha) return true;
  return false;
}

std::string_view fieldBytes(std::string_view record, const FieldLayout& f) {
  return record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
}

}  // namespace

TableWriter::TableWriter(Family& family) : family_(family), directory_(port::directoryOf(family.path())) {}

TableWriter::~TableWriter() {
  // What is unwritten is written before the lock goes (an error is dropped:
  // a destructor cannot report it, and the files stay whole).
  if (kept_) kept_->release();
}

const std::string& TableWriter::refusal() {
  if (!refusal_) refusal_ = refusalOf(family_);
  return *refusal_;
}

std::string TableWriter::refusalOf(Family& f) {
  if (!f.companionProblems().empty()) return "a file of the table cannot be used: " + f.companionProblems().front();
  const bool keyed = f.keyFieldCount() > 0;
  const std::string driver = f.info().languageDriver.empty() ? "unknown" : f.info().languageDriver;
  const std::string collation = "its language driver ('" + driver +
                                "') orders text in a way this program does not reproduce, so it cannot keep the "
                                "order of ";
  if (keyed && !f.primaryIndex()) return "the table is keyed but its primary index (.PX) is missing";
  if (keyed && !f.byteOrderCollation() && anyAlpha(f.layout(), static_cast<size_t>(f.keyFieldCount())))
    return collation + "its text key";
  for (const auto& s : f.secondaries()) {
    const std::string name = "\"" + s.def.name + "\" (" + s.def.fileName + ")";
    if (!keyed || s.unkeyedTable) return "its index " + name + " is not maintained and would be left out of date";
    if (!s.def.maintained) return "its index " + name + " is not maintained and would be left out of date";
    if (s.def.descending) return "its index " + name + " is descending, which this program does not maintain";
    if (!s.tree) return "the tree file of its index " + name + " is missing";
    if (s.hintField != static_cast<int>(s.layout.size()) - 1) return "its index " + name + " has an unexpected layout";
    if (!f.byteOrderCollation() && anyAlpha(s.layout, s.layout.size())) return collation + "its index " + name;
  }
  for (const auto& l : f.layout())
    if (isBlobType(l.type) && !f.blobs()) return "its blob file (.MB) is missing";
  return {};
}

std::string TableWriter::rowIdentity(std::string_view record, const RowSlot& slot) const {
  if (family_.keyFieldCount() > 0) return std::string(record.substr(0, family_.keySize()));
  return "slot:" + std::to_string(slot.block) + ":" + std::to_string(slot.index);
}

void TableWriter::lockRow(const std::string& identity) {
  if (gate_ == Gate::Exclusive) {
    editRowLock_ = identity;
    editRowLockTaken_ = false;
    return;
  }
  port::File& db = family_.data().file();
  if (gate_ == Gate::None) {
    if (!takeEditGate(db, kWriteLockWait)) throwLocked(family_.tableFileName(), kWriteLockWait);
    gate_ = Gate::Shared;
  }
  if (!db.tryLock(rowLockOffset(identity), 1, port::LockKind::Exclusive)) {
    leaveGateIfIdle();
    throw tableError(family_.tableFileName(), "the row is locked by another user", ErrorKind::Locked);
  }
  editRowLock_ = identity;
  editRowLockTaken_ = true;
}

void TableWriter::unlockRow(const std::string& identity) {
  if (editRowLock_ != identity) return;
  editRowLock_.clear();
  if (std::exchange(editRowLockTaken_, false)) family_.data().file().unlock(rowLockOffset(identity), 1);
  leaveGateIfIdle();
}

void TableWriter::endEditRowLock(WriteLockGuard* guard) noexcept {
  const std::string identity = std::exchange(editRowLock_, {});
  if (!std::exchange(editRowLockTaken_, false)) return;  // the gate kept the row
  if (unwrittenPosts_ > 0) {
    rowLocksDeferred_ = true;
    return;
  }
  try {
    if (guard) {
      guard->releaseWithRowLocks();
      gate_ = Gate::None;
    } else {
      family_.data().file().unlock(rowLockOffset(identity), 1);
      leaveGateIfIdle();
    }
  } catch (const EngineError&) {
    // The row is written; its locks go with the file at the latest.
  }
}

void TableWriter::releaseDeferredRowLocks() noexcept {
  if (!std::exchange(rowLocksDeferred_, false)) return;
  port::File& db = family_.data().file();
  try {
    if (editRowLock_.empty() || !editRowLockTaken_) {
      db.unlock(kRowLockBase, kLockAreaEnd - kRowLockBase);
    } else {
      const uint64_t kept = rowLockOffset(editRowLock_);
      if (kept > kRowLockBase) db.unlock(kRowLockBase, kept - kRowLockBase);
      if (kept + 1 < kLockAreaEnd) db.unlock(kept + 1, kLockAreaEnd - kept - 1);
    }
  } catch (const EngineError&) {
    // They go with the file at the latest.
  }
  leaveGateIfIdle();
}

void TableWriter::enterGateExclusively() noexcept {
  if (gate_ == Gate::Exclusive) return;
  try {
    // Held shared by this writer, the gate turns exclusive when nobody else
    // holds it; refused, it stays as it was.
    if (family_.data().file().tryLock(kEditGateOffset, 1, port::LockKind::Exclusive)) gate_ = Gate::Exclusive;
  } catch (const EngineError&) {
    // Row locks of its own then, as any writer takes them.
  }
}

void TableWriter::leaveExclusiveGate() noexcept {
  if (gate_ != Gate::Exclusive) return;
  port::File& db = family_.data().file();
  try {
    // Nobody else can hold a row lock while the gate is exclusive: the lock
    // of the Edit under way is free to take.
    if (!editRowLock_.empty() && !editRowLockTaken_)
      editRowLockTaken_ = db.tryLock(rowLockOffset(editRowLock_), 1, port::LockKind::Exclusive);
    db.tryLock(kEditGateOffset, 1, port::LockKind::Shared);  // from exclusive: never refused
    gate_ = Gate::Shared;
  } catch (const EngineError&) {
    gate_ = Gate::None;  // it goes with the file at the latest
  }
  leaveGateIfIdle();
}

void TableWriter::leaveGateIfIdle() noexcept {
  if (gate_ != Gate::Shared || !editRowLock_.empty() || rowLocksDeferred_ || (kept_ && kept_->held())) return;
  gate_ = Gate::None;
  try {
    family_.data().file().unlock(kEditGateOffset, 1);
  } catch (const EngineError&) {
    // It goes with the file at the latest.
  }
}

std::unique_ptr<WriteLockGuard> TableWriter::lockForReading() {
  if (lockKept()) return nullptr;
  return std::make_unique<WriteLockGuard>(family_.data().file(), family_.tableFileName(), port::LockKind::Shared);
}

bool TableWriter::reloadAll() {
  // A Post writes the .DB header first and always changes it: while it is
  // unchanged, no other header is. Rows can change in place without any
  // header changing (an edit by another program), so the blocks of the .DB
  // and the .X files are read anew all the same; a tree changes only with
  // its header, and the .MB is looked at when a blob is stored or freed.
  const bool changed = family_.data().reload();
  for (auto& s : family_.secondaries()) {
    if (changed) {
      s.data->reload();
      if (s.tree) s.tree->reload(true);
    } else {
      s.data->clearCache();
    }
  }
  if (changed) {
    if (BlockFile* px = family_.primaryIndex()) px->reload(true);
    if (BlobFile* mb = family_.blobs()) mb->reload();
    blobSpace_.clear();
  }
  return changed;
}

bool TableWriter::refresh() {
  if (lockKept()) {
    dropRowCaches();
    return false;
  }
  return reloadAll();
}

bool TableWriter::unchanged() {
  if (lockKept()) return true;
  writeKeptUnwritten(family_.data().file().path());
  return family_.data().headerUnchanged();
}

void TableWriter::keepWriteLock(bool keep) {
  keepLock_ = keep;
  if (keep || !kept_) return;
  try {
    writeUnwritten();
  } catch (...) {
    kept_.reset();
    throw;
  }
  kept_.reset();
}

void TableWriter::writeUnwritten() {
  if (unwrittenPosts_ == 0) return;
  const int posts = std::exchange(unwrittenPosts_, 0);
  const std::string directory = port::directoryOf(family_.path());
  struct ReleaseRowLocks {
    TableWriter* writer;
    ~ReleaseRowLocks() { writer->releaseDeferredRowLocks(); }
  } releaseRowLocks{this};
  try {
    for (port::File* file : Transaction::writeUnwritten(family_.fileSystem(), *journal_, directory, blockFiles(), family_.blobs()))
      if (std::find(unsynced_.begin(), unsynced_.end(), file) == unsynced_.end()) unsynced_.push_back(file);
  } catch (const EngineError& e) {
    blobSpace_.clear();
    throw EngineError(std::string(e.what()) + " (so the last " + std::to_string(posts) +
                          " rows posted did not reach the table)",
                      e.kind());
  } catch (...) {
    blobSpace_.clear();
    throw;
  }
}

const std::vector<BlockFile*>& TableWriter::blockFiles() {
  if (blockFiles_.empty()) {
    blockFiles_.push_back(&family_.data());
    if (BlockFile* px = family_.primaryIndex()) blockFiles_.push_back(px);
    for (auto& s : family_.secondaries()) {
      blockFiles_.push_back(s.data.get());
      if (s.tree) blockFiles_.push_back(s.tree.get());
    }
  }
  return blockFiles_;
}

size_t TableWriter::unwrittenBlocks() {
  size_t blocks = 0;
  for (const BlockFile* file : blockFiles()) blocks += file->unwritten().size();
  if (BlobFile* mb = family_.blobs()) blocks += mb->unwritten().size();
  return blocks;
}

void TableWriter::rethrowLostGroup() {
  if (lostGroup_) std::rethrow_exception(std::exchange(lostGroup_, nullptr));
}

void TableWriter::dropRowCaches() {
  // A group's write overwrites its blocks whatever another program changed
  // in them meanwhile, so the clean blocks read during a group are kept for
  // its life: they are read once a group instead of once a Post.
  if (lockKept() && unwrittenPosts_ > 0) return;
  family_.data().clearCache();
  for (auto& s : family_.secondaries()) s.data->clearCache();
}

bool TableWriter::primaryKeySearchable() const {
  if (family_.keyFieldCount() == 0 || !family_.primaryIndex()) return false;
  return family_.byteOrderCollation() || !anyAlpha(family_.layout(), static_cast<size_t>(family_.keyFieldCount()));
}

std::optional<RowSlot> TableWriter::findRow(std::string_view primaryKey) {
  StagedBlocks db(family_.data());
  StagedBlocks px(*family_.primaryIndex());
  return KeyedFile(db, px, family_.keySize()).find(primaryKey);
}

std::optional<RowSlot> TableWriter::findFirst(std::string_view keyBytes, size_t length) {
  StagedBlocks db(family_.data());
  StagedBlocks px(*family_.primaryIndex());
  return KeyedFile(db, px, family_.keySize()).findPrefix(keyBytes, length);
}

std::string TableWriter::readRecord(const RowSlot& slot) {
  BlockFile& db = family_.data();
  const std::string& block = db.block(slot.block);
  const int count = decodeBlockHeader(block).recordCount(db.recordSize(), db.blockSize());
  if (count < 0 || slot.index >= static_cast<uint32_t>(count))
    throw tableError(family_.tableFileName(), "the row is no longer where it was (another program changed the table)");
  return block.substr(BlockHeader::kSize + slot.index * db.recordSize(), db.recordSize());
}

size_t TableWriter::indexKeyLength(const SecondaryIndex& index) const {
  return index.data->header().recordSize - static_cast<size_t>(index.layout.back().size);
}

std::string TableWriter::indexRecord(const SecondaryIndex& index, std::string_view row, uint32_t block) {
  const auto& layout = family_.layout();
  std::string x;
  x.reserve(index.data->header().recordSize);
  for (int i = 0; i < index.indexedFields; ++i) {
    const FieldLayout& f = layout[static_cast<size_t>(index.def.fields[static_cast<size_t>(i)])];
    std::string bytes(fieldBytes(row, f));
    if (index.def.caseInsensitive && f.type == FieldType::Alpha) {
      const std::string& upper = family_.upperCaseBytes();
      for (char& c : bytes) c = upper[static_cast<unsigned char>(c)];
    }
    x += bytes;
  }
  for (int j = 0; j < family_.keyFieldCount(); ++j)
    if (index.primaryKeyFromX[static_cast<size_t>(j)] >= index.indexedFields) x += fieldBytes(row, layout[static_cast<size_t>(j)]);
  x += encodeSortableInteger(static_cast<int16_t>(block), 2);
  if (x.size() != index.data->header().recordSize)
    index.data->damaged("its record size does not match the fields it indexes");
  return x;
}

std::optional<RowSlot> TableWriter::findIndexEntry(int secondary, std::string_view record) {
  SecondaryIndex& index = family_.secondaries()[static_cast<size_t>(secondary)];
  if (!index.tree || !index.def.maintained) return std::nullopt;
  StagedBlocks x(*index.data);
  StagedBlocks y(*index.tree);
  const size_t keyLength = indexKeyLength(index);
  return KeyedFile(x, y, keyLength).find(std::string_view(indexRecord(index, record, 0)).substr(0, keyLength));
}

void TableWriter::openJournal() {
  if (journal_) return;
  port::FileSystem& fs = family_.fileSystem();
  const std::string path = journalPathFor(family_.path());
  const auto existing = port::findCaseInsensitive(fs, port::directoryOf(path), port::fileNameOf(path));
  journal_ = fs.open(existing ? *existing : path, port::OpenMode::CreateReadWrite);
  if (!existing && syncMode() == SyncMode::Durable) fs.syncDirectory(port::directoryOf(path));
}

void TableWriter::stamp(Transaction& tx, bool keysChanged, const std::vector<bool>& indexChanged,
                        uint32_t autoIncBefore) {
  FileHeader& db = tx.stage(family_.data()).mutableHeader();
  if (keysChanged) {
    const uint8_t before = db.changeCount1;
    db.changeCount1 = stepAtLeastTwo(db.changeCount1);
    if (BlockFile* px = family_.primaryIndex()) {
      FileHeader& p = tx.stage(*px).mutableHeader();
      p.indexChangeCount = static_cast<uint8_t>(p.indexChangeCount + (db.changeCount1 - before));
    }
  }
  db.changeCount2 = static_cast<uint8_t>(db.changeCount2 + 1);
  if (db.hasDataHeader()) db.fileUpdateTime = unixNow();
  const uint8_t primaryCount = family_.primaryIndex() ? tx.stage(*family_.primaryIndex()).header().indexChangeCount : 0;
  auto& secondaries = family_.secondaries();
  for (size_t i = 0; i < secondaries.size(); ++i) {
    FileHeader& x = tx.stage(*secondaries[i].data).mutableHeader();
    x.primaryChangeCopy = primaryCount;
    x.changeCount2 = db.changeCount2;
    if (x.autoInc == autoIncBefore) x.autoInc = db.autoInc;
    if (!indexChanged[i]) continue;
    x.changeCount1 = static_cast<uint8_t>(x.changeCount1 + 1);
    if (x.hasDataHeader()) x.fileUpdateTime = db.fileUpdateTime ? db.fileUpdateTime : unixNow();
    FileHeader& y = tx.stage(*secondaries[i].tree).mutableHeader();
    y.indexChangeCount = static_cast<uint8_t>(y.indexChangeCount + 1);
  }
}

TableWriter::Posted TableWriter::post(const Change& change) {
  if (const std::string& why = refusal(); !why.empty())
    throw tableError(family_.tableFileName(), "rows cannot be written: " + why, ErrorKind::Unsupported);
  std::optional<WriteLockGuard> lock;
  bool changed = false;
  if (lockKept()) {
    // No writer can have written since this one's last Post; another
    // program that ignores the lock can have changed rows in place.
    dropRowCaches();
  } else {
    if (keepLock_) {
      if (!kept_) {
        kept_ = std::make_unique<KeptWriteLock>(family_.data().file(), family_.tableFileName());
        kept_->setBeforeRelease([this] {
          try {
            writeUnwritten();
          } catch (...) {
            lostGroup_ = std::current_exception();
          }
        });
        kept_->setAtRelease([this] {
          leaveExclusiveGate();
          leaveGateIfIdle();  // shared for row locks of its own, while it kept the lock
        });
      }
      kept_->acquire();
      enterGateExclusively();
    } else {
      lock.emplace(family_.data().file(), family_.tableFileName());
    }
    try {
      changed = lockedAnew();
    } catch (...) {
      if (kept_) kept_->release();
      throw;
    }
  }
  try {
    rethrowLostGroup();
    Posted posted = postUnderLock(change, changed);
    if (unwrittenPosts_ > 0 &&
        (unwrittenPosts_ >= kPostsPerWrite || unwrittenBlocks() >= kBlocksPerWrite ||
         port::CoarseClock::now() - unwrittenSince_ >= kUnwrittenAge))
      writeUnwritten();
    if (!change.rowLock.empty() && editRowLock_ == change.rowLock) endEditRowLock(lock ? &*lock : nullptr);
    return posted;
  } catch (const EngineError& failed) {
    // What the blob space remembers may name space of the Post that failed;
    // and a Post that failed half written leaves its journal for the next
    // Post to roll back, which takes the lock anew.
    blobSpace_.clear();
    if (kept_) kept_->release();
    if (!lostGroup_) throw;
    // Letting go wrote the rows posted before this one, and that failed too.
    std::string lost;
    try {
      rethrowLostGroup();
    } catch (const std::exception& e) {
      lost = e.what();
    }
    throw EngineError(std::string(failed.what()) + "; then: " + lost, failed.kind());
  } catch (...) {
    blobSpace_.clear();
    if (kept_) kept_->release();
    throw;
  }
}

bool TableWriter::lockedAnew() {
  port::FileSystem& fs = family_.fileSystem();
  const std::string directory = port::directoryOf(family_.path());
  openJournal();
  // A Post writes the .DB header before anything else in place: while it is
  // as this writer left it, no Post has been left half done since.
  bool changed = reloadAll();
  if ((changed || !journalChecked_) && recoverFromJournal(fs, *journal_, directory, syncMode() == SyncMode::Durable)) {
    // The rollback may have left a header as this writer knew it and its
    // file shorter: everything is read anew.
    blobSpace_.clear();
    family_.data().readAnew();
    if (BlockFile* px = family_.primaryIndex()) px->readAnew();
    for (auto& s : family_.secondaries()) {
      s.data->readAnew();
      if (s.tree) s.tree->readAnew();
    }
    if (BlobFile* mb = family_.blobs()) mb->reload();
    changed = true;
  }
  journalChecked_ = true;
  return changed;
}

TableWriter::Posted TableWriter::postUnderLock(const Change& change, bool familyChanged) {
  Transaction tx(family_.fileSystem(), *journal_, directory_, &scratch_);
  StagedBlocks& db = tx.stage(family_.data());
  const auto& layout = family_.layout();
  const bool keyed = family_.keyFieldCount() > 0;
  const size_t keySize = family_.keySize();
  std::optional<KeyedFile> primary;
  if (keyed) primary.emplace(db, tx.stage(*family_.primaryIndex()), keySize);

  // The row as it is now (an edit), and the row to write.
  std::string current;
  RowSlot currentSlot;
  if (!change.insert) {
    if (keyed) {
      const std::string_view key = std::string_view(change.original).substr(0, keySize);
      // Where Edit found the row, unless another program wrote since.
      std::optional<RowSlot> found;
      const RowSlot& seen = change.originalSlot;
      if (!familyChanged && seen.block != 0 && seen.block <= db.header().fileBlocks) {
        const std::string& block = db.read(seen.block);
        const int count = blockRecordCount(block, db.recordSize(), db, seen.block);
        if (seen.index < static_cast<uint32_t>(count) && primary->record(seen).substr(0, keySize) == key) found = seen;
      }
      if (!found) found = primary->find(key);
      if (!found) throw tableError(family_.tableFileName(), "the row being edited no longer exists (another program deleted it)");
      currentSlot = *found;
      current = std::string(primary->record(currentSlot));
    } else {
      currentSlot = change.originalSlot;
      current = readRecord(currentSlot);
    }
  }
  std::string row = change.insert ? change.record : current;
  if (!change.insert)
    for (size_t f = 0; f < layout.size(); ++f)
      if (change.touched[f] && !isBlobType(layout[f].type))
        row.replace(static_cast<size_t>(layout[f].offset), static_cast<size_t>(layout[f].size),
                    fieldBytes(change.record, layout[f]));

  const uint32_t autoIncBefore = db.header().autoInc;
  for (const auto& f : layout) {
    if (f.type != FieldType::Autoinc) continue;
    const std::string_view bytes = fieldBytes(row, f);
    if (change.insert && allZero(bytes)) {
      if (db.header().autoInc >= 0x7FFFFFFFu)
        throw tableError(family_.tableFileName(), "the autoincrement field has run out of values", ErrorKind::Conversion);
      ++db.mutableHeader().autoInc;
      row.replace(static_cast<size_t>(f.offset), 4, encodeSortableInteger(db.header().autoInc, 4));
    } else if (!allZero(bytes)) {
      const int64_t v = decodeSortableInteger(bytes);
      if (v > 0 && static_cast<uint64_t>(v) > db.header().autoInc) db.mutableHeader().autoInc = static_cast<uint32_t>(v);
    }
  }

  if (!change.blobs.empty()) {
    BlobWriter blobs(tx.stage(*family_.blobs()), blobSpace_);
    for (const auto& [field, value] : change.blobs) {
      const FieldLayout& f = layout[static_cast<size_t>(field)];
      if (!change.insert) blobs.release(decodeBlobRef(fieldBytes(current, f)));
      const size_t leader = static_cast<size_t>(f.size) - 10;
      const BlobRef ref = value ? blobs.store(*value, leader) : BlobRef{};
      encodeBlobRefAt(ref, row, static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    }
  }

  // The row itself.
  std::vector<KeyedFile::Moved> moved;
  RowSlot slot;
  if (keyed) {
    const std::string_view newKey = std::string_view(row).substr(0, keySize);
    if (change.insert) {
      slot = primary->insert(row, &moved);
    } else if (newKey == std::string_view(current).substr(0, keySize)) {
      primary->overwrite(currentSlot, row);
      slot = currentSlot;
    } else {
      primary->insert(row, &moved);
      primary->remove(std::string_view(current).substr(0, keySize), &moved);
      slot = *primary->find(newKey);
    }
    // Only rows other than this one need their hints set right below: not
    // this row, nor, when its key changed, the row under its old key, which
    // the insert may have moved before the removal took it away.
    const std::string_view oldKey = change.insert ? std::string_view() : std::string_view(current).substr(0, keySize);
    std::erase_if(moved, [&](const KeyedFile::Moved& m) {
      const std::string_view key = std::string_view(m.record).substr(0, keySize);
      return key == newKey || (!change.insert && key == oldKey);
    });
  } else if (change.insert) {
    FileHeader& h = db.mutableHeader();
    uint32_t block = h.lastBlock;
    int count = 0;
    if (block != 0) count = blockRecordCount(db.read(block), db.recordSize(), db, block);
    if (block == 0 || static_cast<size_t>(count) >= db.capacity()) {
      const uint32_t added = db.allocate();
      if (block == 0)
        db.linkAtEnd(added);
      else
        db.linkAfter(block, added);
      block = added;
      count = 0;
    }
    std::string& bytes = db.write(block);
    bytes.replace(BlockHeader::kSize + static_cast<size_t>(count) * db.recordSize(), row.size(), row);
    BlockHeader bh = decodeBlockHeader(bytes);
    bh.lastRecordOffset = BlockHeader::offsetForCount(count + 1, db.recordSize());
    encodeBlockHeader(bh, bytes);
    ++h.recordCount;
    slot = {block, static_cast<uint32_t>(count)};
  } else {
    std::string& bytes = db.write(currentSlot.block);
    bytes.replace(BlockHeader::kSize + currentSlot.index * db.recordSize(), row.size(), row);
    slot = currentSlot;
  }

  // Every maintained secondary index.
  auto& secondaries = family_.secondaries();
  std::vector<bool> indexChanged(secondaries.size(), false);
  for (size_t i = 0; i < secondaries.size(); ++i) {
    SecondaryIndex& index = secondaries[i];
    const size_t keyLength = indexKeyLength(index);
    KeyedFile x(tx.stage(*index.data), tx.stage(*index.tree), keyLength);
    const std::string entry = indexRecord(index, row, slot.block);
    const std::string_view entryKey = std::string_view(entry).substr(0, keyLength);
    if (change.insert) {
      x.insert(entry, nullptr);
      indexChanged[i] = true;
    } else {
      const std::string old = indexRecord(index, current, currentSlot.block);
      const std::string_view oldKey = std::string_view(old).substr(0, keyLength);
      const auto at = x.find(oldKey);
      if (oldKey != entryKey || !at) {
        if (at) x.remove(oldKey, nullptr);
        x.insert(entry, nullptr);
        indexChanged[i] = true;
      } else if (x.record(*at) != entry) {
        x.overwrite(*at, entry);
        indexChanged[i] = true;
      }
    }
    for (const auto& m : moved) {
      const std::string fixed = indexRecord(index, m.record, m.block);
      const auto at = x.find(std::string_view(fixed).substr(0, keyLength));
      if (!at) index.data->damaged("a row of the table has no entry in the index");
      if (x.record(*at) != fixed) {
        x.overwrite(*at, fixed);
        indexChanged[i] = true;
      }
    }
  }

  const bool keysChanged = change.insert || (keyed && std::string_view(row).substr(0, keySize) !=
                                                          std::string_view(current).substr(0, keySize));
  stamp(tx, keysChanged, indexChanged, autoIncBefore);
  if (kept_ && kept_->held() && syncMode() != SyncMode::Durable) {
    tx.keepUnwritten();
    if (unwrittenPosts_++ == 0) unwrittenSince_ = port::CoarseClock::now();
    return {std::move(row), slot};
  }
  tx.commit();
  if (syncMode() != SyncMode::Durable)
    for (port::File* file : tx.writtenFiles())
      if (std::find(unsynced_.begin(), unsynced_.end(), file) == unsynced_.end()) unsynced_.push_back(file);
  return {std::move(row), slot};
}

void TableWriter::flush() {
  rethrowLostGroup();
  writeUnwritten();
  if (unsynced_.empty()) return;
  // The table files first: were the journal's emptying durable before them,
  // a power loss could keep the emptied journal beside half-written blocks.
  for (port::File* file : unsynced_) file->sync();
  if (journal_) journal_->sync();
  unsynced_.clear();
}

}  // namespace quorvane::engine::paradox
