// One file of a table family read as the format lays it out: a header, then
// numbered blocks of blockSize bytes, each starting with a 6-byte block
// header (next, previous, offset of the last record). Blocks come decrypted.
//
// The same class serves the data file, the primary index and the secondary
// index files, since they share the layout. Every block number and count is
// checked against the file, so a damaged file gives EngineError(Damaged).
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/paradox/header.h"
#include "engine/port/file.h"
#include "engine/session.h"

namespace quorvane::engine::paradox {

struct BlockHeader {
  uint16_t next = 0;
  uint16_t prev = 0;
  int16_t lastRecordOffset = 0;  // (records - 1) * recordSize; -recordSize when empty

  static constexpr size_t kSize = 6;
  // Records the header says the block holds; -1 when the value is impossible
  // for this record size and block size.
  int recordCount(size_t recordSize, size_t blockSize) const;
  static int16_t offsetForCount(int count, size_t recordSize) {
    return static_cast<int16_t>((count - 1) * static_cast<int>(recordSize));
  }
};

BlockHeader decodeBlockHeader(std::string_view block);
void encodeBlockHeader(const BlockHeader& header, std::string& block);

// A block of the chain as a walk over block headers finds it.
struct ChainLink {
  uint16_t block = 0;
  uint32_t records = 0;
};

// Where the blocks of a file come from: its file, through the file's cache
// (a search), or a Post's staged view of it (a change).
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  virtual const FileHeader& sourceHeader() const = 0;
  virtual const std::string& sourceBlock(uint32_t n) = 0;
  // A number that stays the same exactly while block n's bytes, as the last
  // sourceBlock(n) gave them, do: different for every block that entered a
  // cache, never reused. 0: no such number (the bytes must be compared).
  virtual uint64_t sourceVersion(uint32_t) const { return 0; }
  [[noreturn]] virtual void sourceDamaged(const std::string& problem) const = 0;
};

// Blocks of a file that are to be read as if the file held them, though
// they are not written yet.
class BlockOverlay {
 public:
  virtual ~BlockOverlay() = default;
  // The block's pending bytes (plain); null when it has none.
  virtual const std::string* pendingBlock(uint32_t n) const = 0;
  // The same, for a writer to change in place (StagedBlocks::change).
  virtual std::string* pendingForChange(uint32_t n) const = 0;
};

class BlockFile final : public BlockSource {
 public:
  // Reads and decodes the header; an encrypted file's blocks are decrypted
  // with the key its header stores (setEncryptionKey changes it).
  BlockFile(std::unique_ptr<port::File> file, std::string fileName);

  const FileHeader& header() const { return header_; }
  FileHeader& mutableHeader() { return header_; }
  const std::string& fileName() const { return fileName_; }
  port::File& file() { return *file_; }
  size_t blockSize() const { return header_.blockSize(); }
  size_t recordSize() const { return header_.recordSize; }
  uint64_t fileSize() const { return fileSize_; }
  // Blocks physically present (the smaller of the header's count and what the
  // file's length holds).
  uint32_t blocksInFile() const;
  // Records a block can hold.
  size_t capacity() const { return (blockSize() - BlockHeader::kSize) / recordSize(); }

  void setEncryptionKey(uint32_t key) { key_ = key; clearCache(); }
  uint32_t encryptionKey() const { return key_; }

  // The whole block n (1-based), decrypted; cached (a few blocks).
  const std::string& block(uint32_t n);
  BlockHeader blockHeader(uint32_t n);
  // The first of the first `records` records of block n that begins with
  // `prefix`: its number, or nullopt when none does. Where the file is read
  // in place and the block is not at hand, its records are looked at where
  // they lie: neither copied nor cached.
  std::optional<uint32_t> findRecord(uint32_t n, uint32_t records, std::string_view prefix);
  // Record `index` of block n into `out`; likewise without a copy of the
  // block where the file is read in place.
  void readRecord(uint32_t n, uint32_t index, std::string& out);
  // Records of block n after checking its header against the record size.
  uint32_t recordsIn(uint32_t n);

  // The chain from the header's first block, checked for loops, numbers out
  // of range and impossible counts (EngineError(Damaged)).
  std::vector<ChainLink> walkChain();

  // Offset of block n in the file.
  uint64_t blockOffset(uint32_t n) const { return header_.headerSize + uint64_t(n - 1) * blockSize(); }

  // The writer's side. Blocks and headers reach the disk only through a
  // commit (transaction.h, group_commit.h); these keep this object in step.
  //
  // Re-reads the header and the file's length (another program may have
  // written since) and drops the cached blocks. True when the header or the
  // length differs from what this object knew.
  // `keepBlocks`: a file whose header is unchanged keeps its cached blocks
  // (an index tree, whose every change changes its header's counters).
  bool reload(bool keepBlocks = false);
  // Re-reads the header and the file's length in any case, dropping the
  // cached blocks (after a rollback, which can leave the header as it was
  // and the file shorter).
  void readAnew();
  // True when the header on disk is still the one this object knows (a look
  // at its fixed part; nothing else changes).
  bool headerUnchanged();
  // After a commit: the header and length now on disk, and the blocks
  // written: those given (plain) the cache takes as they are now, those
  // given empty leave it.
  void adoptCommitted(const FileHeader& header, uint64_t fileSize,
                      std::vector<std::pair<uint32_t, std::string>>& written);
  // Block n as the disk holds it (encrypted when the file is).
  std::string diskImage(uint32_t n, std::string plain) const;

  // Blocks posted and not written yet (a group of Posts, group_commit.h)
  // are read through the overlay, as if the file held them; the header
  // then is as the last Post left it, and reload() keeps it (nobody else
  // can have written while a writer holds Posts back). nullptr: none.
  void setOverlay(const BlockOverlay* overlay) { overlay_ = overlay; }
  std::string* pendingForChange(uint32_t n) const { return overlay_ ? overlay_->pendingForChange(n) : nullptr; }
  // A Post's header for the one the file shows (`countsOnly`: it differs in
  // its counts alone, which alone are copied), and a length the file grows to.
  void takeHeader(const FileHeader& header, bool countsOnly);
  void growTo(uint64_t size) { fileSize_ = std::max(fileSize_, size); }
  // Block n as the file holds it, taken out of the cache when it is there.
  std::string takeFromFile(uint32_t n);
  // After the pending blocks were written: the file's length now, and its
  // header's bytes those of its header.
  void pendingWritten(uint64_t fileSize);
  // Increases whenever the header changes in more than its counts: a copy
  // made at the same generation differs from it in its counts alone.
  uint64_t headerGeneration() const { return headerGeneration_; }
  // Increases whenever a block of the file may have stopped being one of its
  // live blocks: another program wrote it (reload, readAnew) or a block was
  // released. A block number kept from before then is only a guess.
  uint64_t blockEpoch() const { return blockEpoch_; }
  void blockReleased() { ++blockEpoch_; }
  // A buffer for a copy of a block, one of a dropped block's when there is
  // one (a group's written blocks leave theirs), and the return of one.
  std::string copyOf(std::string_view plain);
  void keepBuffer(std::string buffer);

  // Bytes of block n that the file holds (a last block may be short).
  size_t availableBytes(uint32_t n) const;
  // Block n (plain) when the cache has it, as the file holds it; else null.
  const std::string* cachedBlock(uint32_t n) const {
    const CachePlace* place = cachePlaces_.find(n);
    return place ? &(*place)->second : nullptr;
  }
  // Each block the cache takes gets a version of its own; while a group is
  // pending (its blocks change in place) no block has one.
  uint64_t sourceVersion(uint32_t n) const override { return overlay_ ? 0 : cachePlaces_.version(n); }
  void clearCache();
  void forget(uint32_t n);
  // While pinned (a count), the cache drops no block to make room, so that
  // references to cached blocks stay valid; the last unpin trims it back.
  void pin() { ++pins_; }
  void unpin();
  void remember(uint32_t n, std::string plain);
  // Whether the records of block n were found in key order since this
  // object last learned that the file changed (a writer keeps the blocks it
  // writes in order; its check of a block it reads is made once).
  bool orderChecked(uint32_t n) const { return n < orderChecked_.size() && orderChecked_[n]; }
  void markOrderChecked(uint32_t n) {
    if (n >= orderChecked_.size()) orderChecked_.resize(n + 1, false);
    orderChecked_[n] = true;
  }
  // How many blocks the cache keeps (16 unless set): the blocks of an index
  // tree are read by every search, and those of a table being written by
  // every Post, and are worth keeping more of. Where every
  // read is a request (port::File::readPieceSize), blocks are read a piece
  // at a time, and kept up to kKeptBytes: a run that searches a table again
  // and again then reads each of its blocks once.
  void setCacheBlocks(size_t blocks) { cacheBlocks_ = std::max<size_t>(blocks, 1); }
  static constexpr size_t kKeptBytes = 128 << 20;
  // True when a block read from the file brings the blocks around it along.
  bool readsInPieces() const { return pieceBlocks() > 1; }
  [[noreturn]] void damaged(const std::string& problem) const;
  const FileHeader& sourceHeader() const override { return header_; }
  const std::string& sourceBlock(uint32_t n) override { return block(n); }
  [[noreturn]] void sourceDamaged(const std::string& problem) const override { damaged(problem); }
  // Counts every read that reaches the file (not the cache) in `io` (its
  // session's, for benchmarks) and in `reads` (its family's: a reader learns
  // so whether what it read may be of a change in flight).
  void countReadsIn(IoCounters* io, uint64_t* reads) {
    io_ = io;
    reads_ = reads;
  }

 private:
  void noteRead() {
    if (io_) ++io_->blockReads;
    if (reads_) ++*reads_;
  }
  IoCounters* io_ = nullptr;
  uint64_t* reads_ = nullptr;
  void readHeader();
  // True when block n is best read whole through block(): it is cached,
  // pending or encrypted, or the file is not read in place.
  bool readWhole(uint32_t n) const;
  bool atHand(uint32_t n) const { return cachePlaces_.find(n) || (overlay_ && overlay_->pendingBlock(n)); }
  // Blocks a piece holds (1: blocks are read one by one), and the blocks
  // the cache keeps.
  uint32_t pieceBlocks() const;
  size_t cacheLimit() const;
  // Reads the blocks first..last that are not at hand from the file, a piece
  // at a time, into the cache; `read` sees each (its number and plain bytes).
  template <class Read>
  void readPieces(uint32_t first, uint32_t last, Read&& read);
  void checkInFile(uint32_t n) const;
  int checkedCount(uint32_t n, const BlockHeader& h) const;

  std::unique_ptr<port::File> file_;
  std::string fileName_;
  FileHeader header_;
  uint64_t fileSize_ = 0;
  uint32_t key_ = 0;

  // The buffer of a dropped block, for the next block read (searches drop
  // and read the same blocks again and again).
  std::string takeBuffer();

  size_t cacheBlocks_ = 16;
  int pins_ = 0;
  using CacheEntries = std::list<std::pair<uint32_t, std::string>>;
  using CachePlace = CacheEntries::iterator;
  // Where each kept block stands in the cache, by its number: block numbers
  // run from 1 up to the file's count, so a table by number is looked up in
  // one step (a Post and a search look up a dozen blocks each).
  class CachePlaces {
   public:
    const CachePlace* find(uint32_t n) const { return version(n) != 0 ? &places_[n] : nullptr; }
    uint64_t version(uint32_t n) const { return n < versions_.size() ? versions_[n] : 0; }
    void set(uint32_t n, CachePlace place) {
      if (n >= places_.size()) {
        places_.resize(n + 1);
        versions_.resize(n + 1, 0);
      }
      places_[n] = place;
      versions_[n] = ++lastVersion_;
    }
    void erase(uint32_t n) {
      if (n < versions_.size()) versions_[n] = 0;
    }

   private:
    std::vector<CachePlace> places_;
    // Of each block kept, the version it was kept at (never reused); 0 for
    // a block not kept.
    std::vector<uint64_t> versions_;
    uint64_t lastVersion_ = 0;
  };
  CacheEntries cache_;  // most recent first
  std::vector<std::string> spare_;
  CachePlaces cachePlaces_;

  const BlockOverlay* overlay_ = nullptr;
  std::vector<bool> orderChecked_;
  uint64_t headerGeneration_ = 0;
  uint64_t blockEpoch_ = 0;
};

}  // namespace quorvane::engine::paradox
