// One Post's changes to a table family, staged in memory and then written
// so that a crash at any instant leaves every file as before or as after.
//
// The writer reads and changes blocks (and .MB units) only through a
// Transaction: the first change of a block copies it into the transaction;
// later reads see the copy. Nothing reaches the disk before commit():
//   1. the bytes about to be overwritten, and the length of every touched
//      file, go to the rollback journal (journal.h), which is synced when
//      every Post is (SyncMode::Durable);
//   2. headers, blocks and units are written in place (the .DB header first:
//      a reader that finds it unchanged after reading met no change in
//      flight), and the files synced when every Post is;
//   3. the journal is emptied.
// An error before commit (a duplicate key, a value the field cannot take, a
// damaged block met on the way) drops the transaction: no byte has changed.
// An error in step 2 puts the written bytes back from the journal at once;
// when even that fails (or the process dies), the journal stays and the next
// writer rolls it back under the write lock.
//
// A writer that keeps the write lock may instead hand the staged changes to
// its group of Posts (group_commit.h), which commits them later, together.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/paradox/blob_file.h"
#include "engine/paradox/block_file.h"
#include "engine/paradox/env.h"
#include "engine/port/file.h"

namespace quorvane::engine::paradox {

// Blocks a Post changed, by number, in the order first changed (a deque:
// adding one leaves references to the others valid).
using ChangedBlocks = std::deque<std::pair<uint32_t, std::string>>;

// Copies of a file's pages inside a transaction (the .MB file's units, which
// no cache holds): those only read, those changed, and what the changed ones
// held before. References stay valid for the transaction's life (the maps
// never move their values).
template <typename Number>
struct StagedPages {
  std::map<Number, std::string> dirty;
  std::map<Number, std::string> clean;
  std::map<Number, std::string> original;  // of each changed page that was in the file

  template <typename Load>
  const std::string& read(Number n, Load load) {
    if (auto it = dirty.find(n); it != dirty.end()) return it->second;
    if (auto it = clean.find(n); it != clean.end()) return it->second;
    return clean.emplace(n, load()).first->second;
  }
  template <typename Load>
  std::string& write(Number n, Load load) {
    if (auto it = dirty.find(n); it != dirty.end()) return it->second;
    std::string before;
    if (auto it = clean.find(n); it != clean.end()) {
      before = std::move(it->second);
      clean.erase(it);
    } else {
      before = load();
    }
    std::string& changed = dirty.emplace(n, before).first->second;
    original.emplace(n, std::move(before));
    return changed;
  }
};

// The blocks of one block file (.DB, .PX, .X*, .Y*) inside a transaction.
// Blocks only read are the file's cached ones, which stay in its cache for
// the life of this object (BlockFile::pin); a changed block is a copy, and
// the cache keeps what it held before until the commit. References to
// changed blocks stay valid for the object's life.
class StagedBlocks final : public BlockSource {
 public:
  explicit StagedBlocks(BlockFile& file);
  ~StagedBlocks();
  StagedBlocks(const StagedBlocks&) = delete;
  StagedBlocks& operator=(const StagedBlocks&) = delete;

  BlockFile& file() { return file_; }
  const std::string& fileName() const { return file_.fileName(); }
  // The header as the transaction would leave it. Searches never change it,
  // so the copy is made at the first change (a header is not small).
  const FileHeader& header() const { return changedHeader_ ? *changedHeader_ : file_.header(); }
  FileHeader& mutableHeader();
  size_t blockSize() const { return header().blockSize(); }
  size_t recordSize() const { return header().recordSize; }
  size_t capacity() const { return (blockSize() - BlockHeader::kSize) / recordSize(); }

  // Block n, decrypted. Throws EngineError(Damaged) for a number outside the
  // file.
  const std::string& read(uint32_t n);
  // Block n for changing (a copy that commit() writes).
  std::string& write(uint32_t n);
  // Block n for changing bytes [from, to) of it and no others. Where the
  // block is pending in the writer's group (GroupCommit), those are changed
  // there, in place, and what they were is kept to be put back unless the
  // transaction reaches the group (keepChangesInPlace): a Post that changes
  // a record or an index entry then copies those bytes, not the block.
  // Elsewhere, write(n).
  std::string& change(uint32_t n, size_t from, size_t to);
  // The changes made in place reached the group: nothing is put back.
  void keepChangesInPlace() {
    inPlace_.clear();
    inPlaceBytes_.clear();
  }
  bool changedInPlace() const { return !inPlace_.empty(); }
  // A zeroed block taken from the free list, or else added at the end of the
  // file; counted as used. The caller links it into the chain.
  uint32_t allocate();
  // Puts a block (already unlinked from the chain) on the free list.
  void release(uint32_t n);

  // The chain of used blocks.
  void linkAfter(uint32_t existing, uint32_t added);
  void linkAtEnd(uint32_t added);
  void unlink(uint32_t n);

  [[noreturn]] void damaged(const std::string& problem) const { file_.damaged(problem); }
  const FileHeader& sourceHeader() const override { return header(); }
  const std::string& sourceBlock(uint32_t n) override { return read(n); }
  [[noreturn]] void sourceDamaged(const std::string& problem) const override { damaged(problem); }

  // What the transaction changed, for its commit or its group: the header
  // (when it changed; true when it differs from the file's in its counts
  // alone) and the blocks.
  const FileHeader* changedHeader() const { return changedHeader_.get(); }
  bool changedCountsOnly() const { return changedHeader_ && headerFrom_ == file_.headerGeneration(); }
  ChangedBlocks& changedBlocks() { return dirty(); }
  // Whether a changed block was in the file before: only a block added at
  // the end lies past the file's count (load() refuses those).
  bool inFile(uint32_t n) const { return n <= file_.header().fileBlocks; }

 private:
  friend class Transaction;
  const std::string& load(uint32_t n);
  // Between two transactions of one writer (TransactionScratch): as a new
  // object, keeping only its allocations (its blocks' buffers, and a copy of
  // the header whose field names and bytes the next copy may keep).
  void suspend();
  void resume();

  // The changed blocks, made at the first change: even an empty deque
  // allocates, and a search stages files it never changes.
  ChangedBlocks& dirty() {
    if (!dirty_) dirty_.emplace();
    return *dirty_;
  }

  // Puts back what was changed in place, the last change first.
  void putBackChangesInPlace() noexcept;

  BlockFile& file_;
  bool active_ = true;
  struct InPlace {
    std::string* block;
    size_t from, length;
    size_t kept;  // where its bytes before are in inPlaceBytes_
  };
  std::vector<InPlace> inPlace_;
  std::string inPlaceBytes_;
  std::unique_ptr<FileHeader> changedHeader_;
  std::unique_ptr<FileHeader> spareHeader_;
  uint64_t headerFrom_ = 0;  // the file's header generation the copy was made at
  std::optional<ChangedBlocks> dirty_;
};

// The 4 KB units of the .MB file inside a transaction.
class StagedBlobs {
 public:
  explicit StagedBlobs(BlobFile& file);
  // As a new object for the next transaction (TransactionScratch).
  void restart();

  BlobFile& file() { return file_; }
  uint64_t units() const { return units_; }
  const std::string& read(uint64_t unit);
  std::string& write(uint64_t unit);
  // Adds `count` zeroed units at the end of the file; returns the first.
  uint64_t grow(uint64_t count);
  // Learns the file's length anew (before the first unit is staged); true
  // when it changed.
  bool refreshLength();
  StagedPages<uint64_t>& pages() { return pages_; }

 private:
  BlobFile& file_;
  uint64_t units_;
  StagedPages<uint64_t> pages_;
};

// The staged views of a writer's files, handed from one Post's transaction
// to the next: a run of Posts makes them once instead of once a Post.
class TransactionScratch {
 private:
  friend class Transaction;
  std::vector<std::unique_ptr<StagedBlocks>> blocks;
  std::unique_ptr<StagedBlobs> blobs;
};

// One write of a commit: bytes at an offset of a file, with the bytes they
// cover there now (for the journal). Both are kept by whoever makes the
// commit until it ends: the blocks of a group, or CommitBytes.
struct CommitWrite {
  port::File* file = nullptr;
  uint16_t fileIndex = 0;
  uint64_t offset = 0;
  std::string_view bytes;
  bool header = false;
  uint64_t sizeBefore = 0;   // the file's length before the commit
  std::string_view before;   // the bytes there now (as read under the write lock)
};
// Bytes made for a commit (disk images, encoded headers, copies of cached
// blocks), kept until it ends; they never move.
using CommitBytes = std::deque<std::string>;

// The writes of a commit, each file's numbered from `index`:
//  - the part of a block or unit that changed (a whole block when the file
//    is encrypted, whose cipher works on whole chunks, or when it is new);
//    `before` empty for one past the file's end;
void addChangedBytes(std::vector<CommitWrite>& writes, port::File& file, uint16_t index, uint64_t offset,
                     std::string_view after, std::string_view before, bool whole, uint64_t sizeBefore);
//  - the bytes of a header's fixed part that differ from those the file
//    holds (the counts and counters near the start); false when none does.
bool addHeaderChange(std::vector<CommitWrite>& writes, port::File& file, uint16_t index, std::string_view header,
                     std::string_view before, uint64_t sizeBefore);

struct CommitResult {
  std::vector<port::File*> files;  // written (the journal aside)
  std::vector<uint64_t> sizes;     // of each file afterwards
  uint64_t sizeOf(port::File& file, uint64_t unchanged) const;
};
// What a writer holding the write lock has at hand of its files as they are
// now (blocks it read or is writing), so that a commit can make writes that
// lie near each other one write, across the bytes between them.
class KnownBytes {
 public:
  virtual ~KnownBytes() = default;
  // Appends bytes [offset, offset + n) of `file` to `out`, as the disk holds
  // them; false (`out` as it was) when some of them are not at hand.
  virtual bool append(port::File& file, uint64_t offset, size_t n, std::string& out) const = 0;
};

// The bytes of a writer's block files it has at hand: the blocks it is
// writing (plain, as `pending` gives them; null: not one of them), and the
// blocks the files' caches hold.
class KnownBlocks final : public KnownBytes {
 public:
  using Pending = std::function<const std::string*(const BlockFile& file, uint32_t block)>;
  KnownBlocks(std::vector<BlockFile*> files, Pending pending) : files_(std::move(files)), pending_(std::move(pending)) {}
  bool append(port::File& file, uint64_t offset, size_t n, std::string& out) const override;

 private:
  std::vector<BlockFile*> files_;
  Pending pending_;
};

// Journals and writes (steps 1 to 3 above); on failure puts back what was
// written and rethrows (the files as before).
//
// In place, the headers are written first (the .DB header, first of the
// writes given, before anything else), then each file's other writes in the
// order of their offsets, those that touch made one, and, where every
// request reaches a file server (port::File::readPieceSize), those with up
// to a quarter of a read piece between them too, when `known` has the bytes
// between: writing a few KB more costs less than a request of its own.
CommitResult commitJournaled(const Env& env, port::File& journal, const std::string& directory,
                             std::vector<CommitWrite>& writes, const KnownBytes* known = nullptr);

class Transaction {
 public:
  // `journal` is the family's journal file (empty), `directory` the table's;
  // both outlive the transaction, and so does `scratch` when given.
  Transaction(const Env& env, port::File& journal, const std::string& directory,
              TransactionScratch* scratch = nullptr);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The staged view of a file (created on first use).
  StagedBlocks& stage(BlockFile& file);
  StagedBlobs& stage(BlobFile& file);
  // The staged views, in the order first staged.
  const std::vector<std::unique_ptr<StagedBlocks>>& stagedFiles() const { return blocks_; }
  StagedBlobs* stagedBlobs() { return blobs_.get(); }

  // Writes everything as described above; afterwards the BlockFile and
  // BlobFile objects know the new headers and lengths. Throws EngineError
  // (and rethrows whatever stopped the writing) with the files as before.
  void commit();
  // The files commit() wrote to (the journal aside).
  const std::vector<port::File*>& writtenFiles() const { return written_; }

 private:
  void gather(std::vector<CommitWrite>& writes, CommitBytes& kept);

  const Env& env_;
  port::File& journal_;
  const std::string& directory_;
  TransactionScratch* scratch_;
  std::vector<std::unique_ptr<StagedBlocks>> blocks_;
  std::unique_ptr<StagedBlobs> blobs_;
  std::vector<port::File*> written_;
};

}  // namespace quorvane::engine::paradox
