#include "engine/paradox/transaction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/error.h"
#include "engine/paradox/journal.h"

namespace quorvane::engine::paradox {

namespace {

constexpr uint32_t kMaxBlocks = 0xFFFF;  // block numbers are 16-bit

// A block a commit writes but does not have at hand for the bytes between
// its writes (KnownBlocks).
const std::string kNotAtHand;

}  // namespace

// ---- StagedBlocks ----

StagedBlocks::StagedBlocks(BlockFile& file) : file_(file) { file_.pin(); }

StagedBlocks::~StagedBlocks() { suspend(); }

void StagedBlocks::suspend() {
  if (!active_) return;
  active_ = false;
  putBackChangesInPlace();
  if (dirty_) dirty_->clear();
  if (changedHeader_) spareHeader_ = std::move(changedHeader_);
  file_.unpin();
}

void StagedBlocks::resume() {
  if (active_) return;
  active_ = true;
  file_.pin();
}

FileHeader& StagedBlocks::mutableHeader() {
  if (changedHeader_) return *changedHeader_;
  // A Post changes a header's counts alone: a copy kept from the last Post,
  // made from the same header but for its counts, needs its counts alone.
  if (spareHeader_ && headerFrom_ == file_.headerGeneration()) {
    changedHeader_ = std::move(spareHeader_);
    static_cast<HeaderCounts&>(*changedHeader_) = file_.header();
  } else {
    changedHeader_ = std::make_unique<FileHeader>(file_.header());
    spareHeader_.reset();
  }
  headerFrom_ = file_.headerGeneration();
  return *changedHeader_;
}

const std::string& StagedBlocks::load(uint32_t n) {
  if (n == 0 || n > file_.header().fileBlocks)
    damaged("block " + std::to_string(n) + " is outside the file (" + std::to_string(header().fileBlocks) + " blocks)");
  return file_.block(n);
}

namespace {

// A Post changes a few blocks: a look along them beats a tree.
std::string* changedBlock(ChangedBlocks& blocks, uint32_t n) {
  for (auto& [number, bytes] : blocks)
    if (number == n) return &bytes;
  return nullptr;
}

}  // namespace

const std::string& StagedBlocks::read(uint32_t n) {
  if (dirty_)
    if (const std::string* changed = changedBlock(*dirty_, n)) return *changed;
  return load(n);
}

std::string& StagedBlocks::write(uint32_t n) {
  if (std::string* changed = changedBlock(dirty(), n)) return *changed;
  return dirty_->emplace_back(n, file_.copyOf(load(n))).second;
}

std::string& StagedBlocks::change(uint32_t n, size_t from, size_t to) {
  if (dirty_)
    if (std::string* changed = changedBlock(*dirty_, n)) return *changed;
  std::string* pending = file_.pendingForChange(n);
  if (!pending || from > to || to > pending->size()) return write(n);
  inPlace_.push_back({pending, from, to - from, inPlaceBytes_.size()});
  inPlaceBytes_.append(*pending, from, to - from);
  return *pending;
}

void StagedBlocks::putBackChangesInPlace() noexcept {
  for (auto it = inPlace_.rbegin(); it != inPlace_.rend(); ++it)
    std::memcpy(it->block->data() + it->from, inPlaceBytes_.data() + it->kept, it->length);
  keepChangesInPlace();
}

uint32_t StagedBlocks::allocate() {
  uint32_t n = mutableHeader().firstFreeBlock;
  if (n != 0) {
    if (n > mutableHeader().fileBlocks) damaged("the free list leads outside the file");
    const BlockHeader free = decodeBlockHeader(read(n));
    if (free.next > mutableHeader().fileBlocks || free.next == n) damaged("the free list is damaged at block " + std::to_string(n));
    mutableHeader().firstFreeBlock = free.next;
    write(n).assign(blockSize(), '\0');
  } else {
    if (mutableHeader().fileBlocks >= kMaxBlocks)
      throw tableError(file_.fileName(), "the file has reached the format's limit of 65535 blocks", ErrorKind::General);
    n = ++mutableHeader().fileBlocks;
    mutableHeader().maxBlocks = mutableHeader().fileBlocks;
    dirty().emplace_back(n, std::string(blockSize(), '\0'));
  }
  ++mutableHeader().usedBlocks;
  return n;
}

void StagedBlocks::release(uint32_t n) {
  file_.blockReleased();
  std::string& block = write(n);
  BlockHeader h = decodeBlockHeader(block);
  std::fill(block.begin() + BlockHeader::kSize, block.end(), '\0');
  h.next = mutableHeader().firstFreeBlock;
  h.lastRecordOffset = static_cast<int16_t>(-static_cast<int>(recordSize()));
  encodeBlockHeader(h, block);
  mutableHeader().firstFreeBlock = static_cast<uint16_t>(n);
  --mutableHeader().usedBlocks;
}

void StagedBlocks::linkAfter(uint32_t existing, uint32_t added) {
  BlockHeader before = decodeBlockHeader(read(existing));
  BlockHeader middle = decodeBlockHeader(read(added));
  middle.prev = static_cast<uint16_t>(existing);
  middle.next = before.next;
  if (before.next != 0) {
    std::string& after = write(before.next);
    BlockHeader a = decodeBlockHeader(after);
    a.prev = static_cast<uint16_t>(added);
    encodeBlockHeader(a, after);
  } else {
    mutableHeader().lastBlock = static_cast<uint16_t>(added);
  }
  before.next = static_cast<uint16_t>(added);
  encodeBlockHeader(before, write(existing));
  encodeBlockHeader(middle, write(added));
}

void StagedBlocks::linkAtEnd(uint32_t added) {
  if (mutableHeader().lastBlock == 0 || mutableHeader().firstBlock == 0) {
    BlockHeader h = decodeBlockHeader(read(added));
    h.next = h.prev = 0;
    encodeBlockHeader(h, write(added));
    mutableHeader().firstBlock = mutableHeader().lastBlock = static_cast<uint16_t>(added);
    return;
  }
  linkAfter(mutableHeader().lastBlock, added);
}

void StagedBlocks::unlink(uint32_t n) {
  const BlockHeader h = decodeBlockHeader(read(n));
  if (h.prev != 0) {
    std::string& prev = write(h.prev);
    BlockHeader p = decodeBlockHeader(prev);
    p.next = h.next;
    encodeBlockHeader(p, prev);
  } else {
    mutableHeader().firstBlock = h.next;
  }
  if (h.next != 0) {
    std::string& next = write(h.next);
    BlockHeader x = decodeBlockHeader(next);
    x.prev = h.prev;
    encodeBlockHeader(x, next);
  } else {
    mutableHeader().lastBlock = h.prev;
  }
}

// ---- StagedBlobs ----

StagedBlobs::StagedBlobs(BlobFile& file) : file_(file), units_(file.size() / kBlobUnit) {}

void StagedBlobs::restart() {
  units_ = file_.size() / kBlobUnit;
  pages_.dirty.clear();
  pages_.clean.clear();
  pages_.original.clear();
}

const std::string& StagedBlobs::read(uint64_t unit) {
  return pages_.read(unit, [&] { return file_.readUnits(unit, 1); });
}

std::string& StagedBlobs::write(uint64_t unit) {
  return pages_.write(unit, [&] { return file_.readUnits(unit, 1); });
}

bool StagedBlobs::refreshLength() {
  const bool changed = file_.reload();
  units_ = file_.size() / kBlobUnit;
  return changed;
}

uint64_t StagedBlobs::grow(uint64_t count) {
  const uint64_t first = units_;
  for (uint64_t i = 0; i < count; ++i) pages_.dirty[first + i].assign(kBlobUnit, '\0');
  units_ += count;
  return first;
}

// ---- Commit writes ----

namespace {

// Where two pieces of the same length differ: from the first differing byte
// to one past the last (an empty span when they are equal). Compared in
// chunks first: most of a block stays as it was.
std::pair<size_t, size_t> differingSpan(std::string_view a, std::string_view b) {
  size_t first = 0, end = a.size();
  for (const size_t chunk : {size_t{512}, size_t{32}, size_t{1}}) {
    while (first + chunk <= end && std::memcmp(a.data() + first, b.data() + first, chunk) == 0) first += chunk;
    while (end >= first + chunk && std::memcmp(a.data() + end - chunk, b.data() + end - chunk, chunk) == 0) end -= chunk;
  }
  return {first, end};
}

}  // namespace

void addChangedBytes(std::vector<CommitWrite>& writes, port::File& file, uint16_t index, uint64_t offset,
                     std::string_view after, std::string_view before, bool whole, uint64_t sizeBefore) {
  if (before.empty() || whole || before.size() != after.size()) {
    writes.push_back({&file, index, offset, after, false, sizeBefore, before});
    return;
  }
  const auto [first, end] = differingSpan(after, before);
  if (first == end) return;
  writes.push_back({&file, index, offset + first, after.substr(first, end - first), false, sizeBefore,
                    before.substr(first, end - first)});
}

bool addHeaderChange(std::vector<CommitWrite>& writes, port::File& file, uint16_t index, std::string_view header,
                     std::string_view before, uint64_t sizeBefore) {
  size_t first = 0, end = header.size();
  if (before.size() >= header.size()) std::tie(first, end) = differingSpan(header, before.substr(0, header.size()));
  if (first >= end) return false;
  writes.push_back({&file, index, first, header.substr(first, end - first), true, sizeBefore,
                    before.substr(first, end - first)});
  return true;
}

uint64_t CommitResult::sizeOf(port::File& file, uint64_t unchanged) const {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i] == &file) return sizes[i];
  return unchanged;
}

namespace {

// A write of the commit in place: one or more CommitWrites, made one.
struct Placed {
  port::File* file = nullptr;
  uint64_t offset = 0;
  std::string_view bytes;  // those of one CommitWrite
  bool header = false;
  std::string joined;      // those of several, with the bytes between them
  std::string_view data() const { return joined.empty() ? bytes : std::string_view(joined); }
};

// The largest write a commit makes at once: a share's client sends it as one
// request.
constexpr size_t kLargestWrite = 512 * 1024;

// The writes in place, in the order described with commitJournaled (their
// bytes taken from `writes`).
std::vector<Placed> placedWrites(std::vector<CommitWrite>& writes, const KnownBytes* known) {
  std::vector<Placed> placed;
  placed.reserve(writes.size());
  for (CommitWrite& w : writes)
    if (w.header) placed.push_back({w.file, w.offset, w.bytes, true, {}});
  std::vector<CommitWrite*> rest;
  for (CommitWrite& w : writes)
    if (!w.header) rest.push_back(&w);
  // Each file's together, in the order the files came, then by offset.
  std::vector<port::File*> files;
  for (const CommitWrite* w : rest)
    if (std::find(files.begin(), files.end(), w->file) == files.end()) files.push_back(w->file);
  std::stable_sort(rest.begin(), rest.end(), [&](const CommitWrite* a, const CommitWrite* b) {
    const auto fa = std::find(files.begin(), files.end(), a->file), fb = std::find(files.begin(), files.end(), b->file);
    return fa != fb ? fa < fb : a->offset < b->offset;
  });
  for (CommitWrite* w : rest) {
    // Where a write costs no request (a mapped file), making two one would
    // only copy their bytes once more.
    const uint64_t piece = w->file->readPieceSize();
    if (piece > 0 && !placed.empty() && !placed.back().header && placed.back().file == w->file) {
      Placed& last = placed.back();
      const uint64_t end = last.offset + last.data().size();
      const uint64_t gap = w->offset >= end ? w->offset - end : UINT64_MAX;
      if (gap != UINT64_MAX && last.data().size() + gap + w->bytes.size() <= kLargestWrite) {
        if (last.joined.empty()) last.joined.assign(last.bytes);
        if (gap == 0 || (gap <= piece / 4 && known && known->append(*w->file, end, static_cast<size_t>(gap), last.joined))) {
          last.joined += w->bytes;
          continue;
        }
      }
    }
    placed.push_back({w->file, w->offset, w->bytes, false, {}});
  }
  return placed;
}

}  // namespace

bool KnownBlocks::append(port::File& file, uint64_t offset, size_t n, std::string& out) const {
  for (BlockFile* blocks : files_) {
    if (&blocks->file() != &file) continue;
    const uint64_t base = blocks->header().headerSize;
    const size_t size = blocks->blockSize();
    if (offset < base) return false;
    const size_t before = out.size();
    while (n > 0) {
      const uint32_t number = static_cast<uint32_t>((offset - base) / size + 1);
      const size_t within = static_cast<size_t>((offset - base) % size);
      const size_t take = std::min(n, size - within);
      const std::string* plain = pending_(*blocks, number);
      if (!plain) plain = blocks->cachedBlock(number);
      if (!plain || plain->size() < within + take) {
        out.resize(before);
        return false;
      }
      if (blocks->encryptionKey() != 0)
        out.append(blocks->diskImage(number, *plain), within, take);
      else
        out.append(*plain, within, take);
      offset += take;
      n -= take;
    }
    return true;
  }
  return false;
}

CommitResult commitJournaled(const Env& env, port::File& journal, const std::string& directory,
                             std::vector<CommitWrite>& writes, const KnownBytes* known) {
  const bool durable = env.durable();

  // The journal: every touched file's length, and the bytes each write will
  // cover as they are now.
  JournalRecord record;
  std::vector<port::File*> files;
  for (CommitWrite& w : writes) {
    // The files in the order of their first write, numbered from 0.
    const auto known = std::find(files.begin(), files.end(), w.file);
    w.fileIndex = static_cast<uint16_t>(known - files.begin());
    if (known != files.end()) continue;
    files.push_back(w.file);
    record.files.push_back({port::fileNameOf(w.file->path()), w.sizeBefore});
  }
  for (CommitWrite& w : writes) {
    const uint64_t size = record.files[w.fileIndex].sizeBefore;
    if (w.offset >= size || w.before.empty()) continue;
    // What lies past the end of the file goes with the cut back to its length.
    w.before = w.before.substr(0, static_cast<size_t>(std::min<uint64_t>(w.before.size(), size - w.offset)));
    record.entries.push_back({w.fileIndex, w.offset, std::string(w.before)});
  }
  const std::string encoded = encodeJournal(record);
  try {
    writeJournal(journal, encoded, durable);
  } catch (const EngineError&) {
    // Nothing was written in place: an empty journal says so.
    try {
      emptyJournal(journal);
    } catch (...) {
    }
    throw;
  }

  CommitResult result;
  result.files = files;
  for (const auto& f : record.files) result.sizes.push_back(f.sizeBefore);
  for (const CommitWrite& w : writes)
    result.sizes[w.fileIndex] = std::max<uint64_t>(result.sizes[w.fileIndex], w.offset + w.bytes.size());
  try {
    for (const Placed& w : placedWrites(writes, known)) {
      const std::string_view bytes = w.data();
      w.file->writeAt(w.offset, bytes.data(), bytes.size());
      ++(w.header ? env.counters().headerWrites : env.counters().blockWrites);
    }
    if (durable)
      for (port::File* f : files) f->sync();
    emptyJournal(journal);
  } catch (const EngineError&) {
    // Put back what was written; when that fails too, the journal stays for
    // the next writer to roll back.
    try {
      rollBack(env.fs, directory, record, durable);
      emptyJournal(journal);
    } catch (...) {
    }
    throw;
  }
  ++env.counters().commits;
  return result;
}

// ---- Transaction ----

Transaction::Transaction(const Env& env, port::File& journal, const std::string& directory,
                         TransactionScratch* scratch)
    : env_(env), journal_(journal), directory_(directory), scratch_(scratch) {
  blocks_.reserve(4);  // a Post stages the .DB and .PX, and two files for each secondary index
}

Transaction::~Transaction() {
  if (!scratch_) return;
  for (auto& s : blocks_) {
    s->suspend();
    scratch_->blocks.push_back(std::move(s));
  }
  if (blobs_) scratch_->blobs = std::move(blobs_);
}

StagedBlocks& Transaction::stage(BlockFile& file) {
  for (auto& s : blocks_)
    if (&s->file() == &file) return *s;
  if (scratch_) {
    auto& kept = scratch_->blocks;
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (&(*it)->file() == &file) {
        (*it)->resume();
        blocks_.push_back(std::move(*it));
        kept.erase(it);
        return *blocks_.back();
      }
  }
  blocks_.push_back(std::make_unique<StagedBlocks>(file));
  return *blocks_.back();
}

StagedBlobs& Transaction::stage(BlobFile& file) {
  if (blobs_) return *blobs_;
  if (scratch_ && scratch_->blobs && &scratch_->blobs->file() == &file) {
    blobs_ = std::move(scratch_->blobs);
    blobs_->restart();
  } else {
    blobs_ = std::make_unique<StagedBlobs>(file);
  }
  return *blobs_;
}

void Transaction::gather(std::vector<CommitWrite>& writes, CommitBytes& kept) {
  uint16_t index = 0;
  for (auto& s : blocks_) {
    BlockFile& file = s->file();
    const std::string& header =
        kept.emplace_back(s->changedHeader() ? encodeHeaderFixedPart(*s->changedHeader()) : std::string());
    const bool headerChanged = addHeaderChange(writes, file.file(), index, header, file.header().raw, file.fileSize());
    if (!headerChanged && s->changedBlocks().empty()) continue;
    for (auto& [n, plain] : s->changedBlocks()) {
      // A block added at the end of the file had no bytes before; the
      // cache holds those of the others as they were, and keeps them while
      // the transaction pins the file (an encrypted file writes whole
      // blocks, whose bytes before are its disk image).
      std::string_view before;
      if (s->inFile(n))
        before = file.encryptionKey() != 0 ? std::string_view(kept.emplace_back(file.diskImage(n, file.block(n))))
                                           : std::string_view(file.block(n));
      addChangedBytes(writes, file.file(), index, file.blockOffset(n), kept.emplace_back(file.diskImage(n, std::move(plain))),
                      before, file.encryptionKey() != 0, file.fileSize());
    }
    ++index;
  }
  if (blobs_ && !blobs_->pages().dirty.empty()) {
    BlobFile& file = blobs_->file();
    auto& pages = blobs_->pages();
    for (auto& [unit, plain] : pages.dirty) {
      const auto original = pages.original.find(unit);
      const std::string& before = kept.emplace_back(
          original == pages.original.end() ? std::string() : file.diskImage(std::move(original->second)));
      addChangedBytes(writes, file.file(), index, unit * kBlobUnit, kept.emplace_back(file.diskImage(std::move(plain))),
                      before, file.encryptionKey() != 0, file.size());
    }
  }
}

void Transaction::commit() {
  // The blocks written, as the files' caches will take them afterwards: a
  // tree's, and every block of a file whose reads are requests (a data block
  // of a file read in place is read there again, at no cost); each file's in
  // the order of their place in it.
  std::vector<std::vector<std::pair<uint32_t, std::string>>> written(blocks_.size());
  for (auto& s : blocks_)
    std::sort(s->changedBlocks().begin(), s->changedBlocks().end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const bool keep = blocks_[i]->header().isTree() || blocks_[i]->file().readsInPieces();
    for (const auto& [n, plain] : blocks_[i]->changedBlocks()) written[i].emplace_back(n, keep ? plain : std::string());
  }
  for (auto& s : blocks_)
    if (s->changedInPlace())  // only a group lends its blocks, and only to Posts it takes
      throw EngineError(s->fileName() + ": a change made in a group's blocks cannot be committed alone",
                        ErrorKind::General);
  std::vector<CommitWrite> writes;
  CommitBytes kept;
  gather(writes, kept);
  if (writes.empty()) return;
  CommitResult result;
  try {
    std::vector<BlockFile*> files;
    for (auto& s : blocks_) files.push_back(&s->file());
    const KnownBlocks known(std::move(files), [&](const BlockFile& file, uint32_t n) -> const std::string* {
      for (size_t i = 0; i < blocks_.size(); ++i) {
        if (&blocks_[i]->file() != &file) continue;
        const auto& list = written[i];
        const auto at = std::lower_bound(list.begin(), list.end(), n,
                                         [](const auto& entry, uint32_t number) { return entry.first < number; });
        // A changed block not kept after the commit is not at hand here:
        // its bytes went to the writes.
        if (at != list.end() && at->first == n) return at->second.empty() ? &kNotAtHand : &at->second;
      }
      return nullptr;
    });
    result = commitJournaled(env_, journal_, directory_, writes, &known);
  } catch (const EngineError&) {
    for (auto& s : blocks_) s->file().readAnew();
    if (blobs_) {
      blobs_->file().reload();
      blobs_->file().clearCache();
    }
    throw;
  }
  written_ = result.files;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    BlockFile& file = blocks_[i]->file();
    file.adoptCommitted(blocks_[i]->header(), result.sizeOf(file.file(), file.fileSize()), written[i]);
  }
  if (blobs_) {
    blobs_->file().adoptCommitted(result.sizeOf(blobs_->file().file(), blobs_->file().size()));
    for (const auto& [unit, plain] : blobs_->pages().dirty) blobs_->file().forgetUnit(unit);
  }
}

}  // namespace quorvane::engine::paradox
