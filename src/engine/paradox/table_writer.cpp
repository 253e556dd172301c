#include "engine/paradox/table_writer.h"

#include <algorithm>
#include <utility>

#include "engine/error.h"
#include "engine/paradox/journal.h"
#include "engine/paradox/write_checks.h"

namespace quorvane::engine::paradox {

TableWriter::TableWriter(Family& family)
    : family_(family), directory_(port::directoryOf(family.path())), group_(family), locks_(family) {
  locks_.setBeforeRelease([this] {
    try {
      writeGroup();
    } catch (...) {
      lostGroup_ = std::current_exception();
    }
  });
}

TableWriter::~TableWriter() {
  // The group is written before the lock goes (an error is dropped: a
  // destructor cannot report it, and the files stay whole).
  locks_.releaseKeptLock();
}

const std::string& TableWriter::refusal() {
  if (!refusal_) refusal_ = writeRefusal(family_);
  return *refusal_;
}

void TableWriter::checkBeforeWriting() {
  if (!chainChecked_) {
    checkChainBeforeWriting(family_);
    chainChecked_ = true;
  }
  if (!headersChecked_) {
    checkHeadersBeforeWriting(family_);
    headersChecked_ = true;
  }
}

std::string TableWriter::rowIdentity(std::string_view record, const RowSlot& slot) const {
  if (family_.keyFieldCount() > 0) return std::string(record.substr(0, family_.keySize()));
  return "slot:" + std::to_string(slot.block) + ":" + std::to_string(slot.index);
}

bool TableWriter::reloadAll() {
  const bool changed = family_.reload();
  if (changed) blobSpace_.clear();
  return changed;
}

bool TableWriter::refresh() {
  if (locks_.holdsKeptLock()) {
    dropRowCaches();
    return false;
  }
  return reloadAll();
}

bool TableWriter::unchanged() {
  if (locks_.holdsKeptLock()) return true;
  // A writer of this session that keeps the lock of this table writes its
  // group first, so that this one sees every Post made so far.
  family_.env().session.writeKeptPending(family_.data().file().path());
  return family_.data().headerUnchanged();
}

void TableWriter::dropRowCaches() {
  // A group's write overwrites its blocks whatever another program changed
  // in them meanwhile, so the clean blocks read during a group are kept for
  // its life: they are read once a group instead of once a Post.
  if (locks_.holdsKeptLock() && !group_.empty()) return;
  family_.data().clearCache();
  for (auto& s : family_.secondaries()) s.data->clearCache();
}

void TableWriter::openJournal() {
  if (journal_) return;
  port::FileSystem& fs = family_.fileSystem();
  const std::string path = journalPathFor(family_.path());
  const auto existing = port::findCaseInsensitive(fs, port::directoryOf(path), port::fileNameOf(path));
  journal_ = fs.open(existing ? *existing : path, port::OpenMode::CreateReadWrite);
  if (!existing && family_.env().durable()) fs.syncDirectory(port::directoryOf(path));
}

bool TableWriter::lockedAnew() {
  openJournal();
  // A Post writes the .DB header before anything else in place: while it is
  // as this writer left it, no Post has been left half done since.
  bool changed = reloadAll();
  if ((changed || !journalChecked_) &&
      recoverFromJournal(family_.fileSystem(), *journal_, directory_, family_.env().durable(),
                         family_.tableFileName())) {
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
  if (changed) headersChecked_ = false;
  checkBeforeWriting();
  return changed;
}

void TableWriter::unsynced(const std::vector<port::File*>& files) {
  if (family_.env().durable()) return;
  for (port::File* file : files)
    if (std::find(unsynced_.begin(), unsynced_.end(), file) == unsynced_.end()) unsynced_.push_back(file);
}

TableWriter::Posted TableWriter::post(const Change& change) {
  if (const std::string& why = refusal(); !why.empty())
    throw tableError(family_.tableFileName(), "rows cannot be written: " + why, ErrorKind::Unsupported);
  std::optional<WriteLockGuard> lock;
  bool changed = false;
  if (locks_.holdsKeptLock()) {
    // No writer can have written since this one's last Post; another
    // program that ignores the lock can have changed rows in place.
    dropRowCaches();
  } else {
    locks_.lockForPost(lock);
    try {
      changed = lockedAnew();
    } catch (...) {
      locks_.releaseKeptLock();
      throw;
    }
  }
  try {
    rethrowLostGroup();
    Transaction tx(family_.env(), *journal_, directory_, &scratch_);
    Posted posted = applyPost(family_, tx, blobSpace_, change, changed);
    if (locks_.keptLockHeld() && !family_.env().durable()) {
      group_.add(tx);
      if (group_.due()) writeGroup();
    } else {
      tx.commit();
      unsynced(tx.writtenFiles());
    }
    locks_.endEditRowLock(change.rowLock, lock ? &*lock : nullptr, !group_.empty());
    return posted;
  } catch (const EngineError& failed) {
    // What the blob space remembers may name space of the Post that failed;
    // and a Post that failed half written leaves its journal for the next
    // Post to roll back, which takes the lock anew.
    blobSpace_.clear();
    locks_.releaseKeptLock();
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
    locks_.releaseKeptLock();
    throw;
  }
}

void TableWriter::keepWriteLock(bool keep) {
  if (keep || !locks_.keeping()) {
    locks_.keepWriteLock(keep);
    return;
  }
  try {
    writeGroup();
  } catch (...) {
    locks_.keepWriteLock(false);
    throw;
  }
  locks_.keepWriteLock(false);
}

void TableWriter::writeGroup() {
  if (group_.empty()) return;
  const int posts = group_.posts();
  struct RowLocksGo {
    LockSession& locks;
    ~RowLocksGo() { locks.rowLocksWritten(); }
  } rowLocksGo{locks_};
  try {
    unsynced(group_.write(*journal_, directory_));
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

void TableWriter::rethrowLostGroup() {
  if (lostGroup_) std::rethrow_exception(std::exchange(lostGroup_, nullptr));
}

void TableWriter::flush() {
  rethrowLostGroup();
  writeGroup();
  if (unsynced_.empty()) return;
  // The table files first: were the journal's emptying durable before them,
  // a power loss could keep the emptied journal beside half-written blocks.
  for (port::File* file : unsynced_) file->sync();
  if (journal_) journal_->sync();
  unsynced_.clear();
}

}  // namespace quorvane::engine::paradox
