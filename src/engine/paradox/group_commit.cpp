/*
 * Holds the changes of successive Posts in memory and writes them to the files in a single
 * journaled commit. Staged blocks and blob units move from a transaction into one overlay per
 * file, together with what the disk held before the group, and the overlay stays set on the file
 * while they wait. Writing compares the old and new images, commits, and takes the overlays off
 * before their buffers are handed on. A failed write drops the group and has the files read again.
 */
#include "engine/paradox/group_commit.h"

#include "engine/error.h"

namespace quorvane::engine::paradox {

const std::string* GroupCommit::Blocks::pendingBlock(uint32_t n) const {
  const Pending* pending = find(n);
  return pending ? &pending->now : nullptr;
}

// The pointer leads into the group's own copy, so a caller changes the pending bytes in place; the
// before image is not touched.
std::string* GroupCommit::Blocks::pendingForChange(uint32_t n) const {
  Pending* pending = find(n);
  return pending ? &pending->now : nullptr;
}

const std::string* GroupCommit::Units::pendingUnit(uint64_t unit) const {
  const auto it = units.find(unit);
  return it == units.end() ? nullptr : &it->second.now;
}

// A unit that is itself pending counts: with 5 and 9 pending, 5 gives 5, 6 gives 9, and 10 gives
// UINT64_MAX for none.
uint64_t GroupCommit::Units::nextPendingUnit(uint64_t unit) const {
  const auto it = units.lower_bound(unit);
  return it == units.end() ? UINT64_MAX : it->first;
}

// The reserved room lets forgetFiles, which is noexcept, push a spare index without allocating.
GroupCommit::GroupCommit(Family& family) : family_(family) { spareIndexes_.reserve(kSpareIndexes); }

GroupCommit::~GroupCommit() { detach(); }

void GroupCommit::detach() noexcept {
  // The files hold plain pointers to the overlays, so these are unset before the objects behind
  // them are destroyed.
  for (auto& f : files_) f->file->setOverlay(nullptr);
  if (blobs_) blobs_->file->setOverlay(nullptr);
  forgetFiles();
  blobs_.reset();
  posts_ = 0;
}

void GroupCommit::forgetFiles() noexcept {
  // Each file's index of pending blocks is as long as the file: emptied
  // where it was set and kept for the next group, not made again.
  for (auto& f : files_) {
    for (const auto& entry : f->blocks) f->byNumber[entry.first] = nullptr;
    if (spareIndexes_.size() < kSpareIndexes) spareIndexes_.push_back(std::move(f->byNumber));
  }
  files_.clear();
}

GroupCommit::Blocks& GroupCommit::blocksOf(BlockFile& file) {
  for (auto& f : files_)
    if (f->file == &file) return *f;
  auto added = std::make_unique<Blocks>();
  if (!spareIndexes_.empty()) {
    added->byNumber = std::move(spareIndexes_.back());
    spareIndexes_.pop_back();
  }
  added->file = &file;
  // Header and size are recorded before add grows the file or replaces its header, so they still
  // describe the disk when the group is written.
  added->headerOnDisk = file.header().raw;
  added->sizeOnDisk = file.fileSize();
  file.setOverlay(added.get());
  files_.push_back(std::move(added));
  return *files_.back();
}

size_t GroupCommit::changedBlocks() const {
  size_t n = blobs_ ? blobs_->units.size() : 0;
  for (const auto& f : files_) n += f->blocks.size();
  return n;
}

const GroupCommit::Limits& GroupCommit::limits() const {
  return family_.data().readsInPieces() ? kOnShare : kLocal;
}

bool GroupCommit::due() const {
  const Limits& limit = limits();
  // Without Posts a group is not due, whatever time since_ still holds from an earlier one.
  return posts_ > 0 && (posts_ >= limit.posts || changedBlocks() >= limit.blocks ||
                        family_.clock().now() - since_ >= limit.age);
}

void GroupCommit::add(Transaction& tx) {
  if (posts_++ == 0) since_ = family_.clock().now();
  for (const auto& staged : tx.stagedFiles()) {
    StagedBlocks& s = *staged;
    // What it changed in the group's own blocks stays there.
    s.keepChangesInPlace();
    if (!s.changedHeader() && s.changedBlocks().empty()) continue;
    BlockFile& file = s.file();
    Blocks& group = blocksOf(file);
    // Rounded up, so a partial last block counts as on disk. With a 2048-byte header and 4096-byte
    // blocks, 10240 bytes make 2 blocks and 10241 make 3.
    const uint32_t blocksOnDisk = static_cast<uint32_t>(
        group.sizeOnDisk <= file.header().headerSize
            ? 0
            : (group.sizeOnDisk - file.header().headerSize + file.blockSize() - 1) / file.blockSize());
    for (auto& [n, plain] : s.changedBlocks()) {
      file.growTo(file.blockOffset(n) + file.blockSize());
      // A block changed again keeps its first before image, since that is what the disk holds. The
      // swap leaves the superseded bytes in plain, and their buffer goes back to the file.
      if (Pending* pending = group.find(n)) {
        std::swap(pending->now, plain);
        file.keepBuffer(std::move(plain));
        continue;
      }
      std::optional<std::string> before;
      if (n <= blocksOnDisk) before = file.takeFromFile(n);
      const auto added = group.blocks.emplace(n, Pending{std::move(plain), std::move(before)}).first;
      if (n >= group.byNumber.size()) group.byNumber.resize(n + 1, nullptr);
      // Map nodes stay where they are when others are inserted, so this pointer holds until the
      // group is forgotten.
      group.byNumber[n] = &added->second;
    }
    if (s.changedHeader()) file.takeHeader(*s.changedHeader(), s.changedCountsOnly());
  }
  if (StagedBlobs* staged = tx.stagedBlobs(); staged && !staged->pages().dirty.empty()) {
    BlobFile& file = staged->file();
    if (!blobs_) {
      blobs_ = std::make_unique<Units>();
      blobs_->file = &file;
      blobs_->sizeOnDisk = file.size();
      file.setOverlay(blobs_.get());
    }
    auto& pages = staged->pages();
    file.growTo(staged->units() * kBlobUnit);
    for (auto& [unit, plain] : pages.dirty) {
      auto [at, added] = blobs_->units.try_emplace(unit);
      at->second.now = std::move(plain);
      // A unit already pending keeps the before image from its first change; a new one without an
      // original is written with an empty one.
      if (!added) continue;
      if (auto o = pages.original.find(unit); o != pages.original.end()) at->second.before = std::move(o->second);
    }
  }
}

std::vector<port::File*> GroupCommit::write(port::File& journal, const std::string& directory) {
  if (posts_ == 0) return {};
  // The writes see the group's own blocks where they are the bytes written
  // (plain files), and what was made for them here otherwise.
  std::vector<CommitWrite> writes;
  CommitBytes kept;
  // Numbers the files in the order of files_; after the loop it is the blob file's number.
  uint16_t index = 0;
  for (const auto& f : files_) {
    BlockFile& file = *f->file;
    addHeaderChange(writes, file.file(), index, kept.emplace_back(encodeHeaderFixedPart(file.header())),
                    f->headerOnDisk, f->sizeOnDisk);
    const bool encrypted = file.encryptionKey() != 0;
    for (const auto& [n, p] : f->blocks) {
      if (!encrypted) {
        addChangedBytes(writes, file.file(), index, file.blockOffset(n), p.now,
                        p.before ? std::string_view(*p.before) : std::string_view(), false, f->sizeOnDisk);
        continue;
      }
      // Encrypted files are compared as disk images, so both sides go through diskImage with the
      // block's number. The reference is used after another element is added to kept, so that
      // container must not move its elements.
      const std::string& before = kept.emplace_back(p.before ? file.diskImage(n, *p.before) : std::string());
      addChangedBytes(writes, file.file(), index, file.blockOffset(n), kept.emplace_back(file.diskImage(n, p.now)),
                      before, true, f->sizeOnDisk);
    }
    ++index;
  }
  if (blobs_) {
    BlobFile& file = *blobs_->file;
    for (const auto& [unit, p] : blobs_->units) {
      const std::string& before = kept.emplace_back(p.before ? file.diskImage(*p.before) : std::string());
      addChangedBytes(writes, file.file(), index, unit * kBlobUnit, kept.emplace_back(file.diskImage(p.now)), before,
                      file.encryptionKey() != 0, blobs_->sizeOnDisk);
    }
  }
  CommitResult result;
  try {
    // Between its writes, the group's own blocks and those the files'
    // caches hold, as the files hold them: nobody else writes while a group
    // waits.
    std::vector<BlockFile*> files;
    for (const auto& f : files_) files.push_back(f->file);
    const KnownBlocks known(std::move(files), [this](const BlockFile& file, uint32_t n) -> const std::string* {
      for (const auto& f : files_)
        if (f->file == &file) return f->pendingBlock(n);
      return nullptr;
    });
    if (!writes.empty()) result = commitJournaled(family_.env(), journal, directory, writes, &known);
  } catch (...) {
    // The files are as before the group: so are the objects, read anew.
    std::vector<BlockFile*> files;
    for (const auto& f : files_) files.push_back(f->file);
    BlobFile* blob = blobs_ ? blobs_->file : nullptr;
    // The file pointers were copied out first because detach destroys the overlays holding them.
    // It must precede the rereading, which would otherwise still find the lost group's blocks.
    detach();
    try {
      for (BlockFile* file : files) file->readAnew();
      if (blob) {
        blob->reload();
        blob->clearCache();
      }
    } catch (...) {
      // The error that stopped the write is the one to report; the next
      // Post reads everything anew under the lock.
    }
    throw;
  }
  for (auto& f : files_) {
    BlockFile& file = *f->file;
    // From here on the pending strings are moved away, so no read may reach them through the
    // overlay any more.
    file.setOverlay(nullptr);
    file.pendingWritten(result.sizeOf(file.file(), f->sizeOnDisk));
    const bool keep = file.header().isTree() || file.readsInPieces();
    for (auto& [n, p] : f->blocks) {
      if (keep)
        file.remember(n, std::move(p.now));
      else
        file.keepBuffer(std::move(p.now));
      if (p.before) file.keepBuffer(std::move(*p.before));
    }
  }
  if (blobs_) {
    blobs_->file->setOverlay(nullptr);
    blobs_->file->adoptCommitted(result.sizeOf(blobs_->file->file(), blobs_->sizeOnDisk));
    for (const auto& [unit, p] : blobs_->units) blobs_->file->forgetUnit(unit);
  }
  forgetFiles();
  blobs_.reset();
  posts_ = 0;
  return result.files;
}

}  // namespace quorvane::engine::paradox
