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

// Blocks a Post changed, by number, in the order first changed (a deque:
// adding one leaves references to the others valid).
using ChangedBlocks = std::deque<std::pair<uint32_t, std::string>>;

// A block of the chain as a walk over block headers finds it.
struct ChainLink {
  uint16_t block = 0;
  uint32_t records = 0;
};

class BlockFile {
 public:
  // Reads and decodes the header. The key decrypts blocks (0 = plain).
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
  // of range and impossible counts (EngineError(Damaged)). `expectedBlocks`
  // bounds the walk (the header's used-block count, if plausible).
  std::vector<ChainLink> walkChain();

  // Offset of block n in the file.
  uint64_t blockOffset(uint32_t n) const { return header_.headerSize + uint64_t(n - 1) * blockSize(); }

  // The writer's side. Blocks and headers reach the disk only through a
  // Post's transaction (transaction.h); these keep this object in step.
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

  // Posts of a writer that keeps the write lock reach the file in groups
  // (table_writer.h). Until its group is written, a Post's header and blocks
  // live here, where every reader of this object sees them, beside what the
  // file still holds (for the journal of the group's write); they are never
  // dropped to make room, nor by clearCache().
  struct Unwritten {
    std::string now;                    // plain
    std::optional<std::string> before;  // plain, as the file holds it; none for a block past its end
  };
  // Takes a Post's changed blocks (plain; emptied) and its header (null when
  // unchanged) as not yet written.
  void adoptUnwritten(std::unique_ptr<FileHeader> header, ChangedBlocks& blocks);
  bool hasUnwritten() const { return headerOnDisk_ != nullptr; }
  const std::map<uint32_t, Unwritten>& unwritten() const { return unwritten_; }
  // The header and length the file holds (differing while Posts are unwritten).
  const FileHeader& headerOnDisk() const { return headerOnDisk_ ? *headerOnDisk_ : header_; }
  uint64_t sizeOnDisk() const { return headerOnDisk_ ? sizeOnDisk_ : fileSize_; }
  // After the group's write: the file holds it all (its length now `fileSize`).
  void unwrittenWritten(uint64_t fileSize);
  // After a failed write, which left the file as before the group: the group
  // is forgotten and everything read anew.
  void dropUnwritten();

  // A copy of the header for a Post to change, and its return once the Post
  // is done with it: a header holds the field names and its raw bytes, and a
  // returned copy's buffers serve the next Post's copy.
  std::unique_ptr<FileHeader> copyOfHeader();
  void returnHeaderCopy(std::unique_ptr<FileHeader> copy);
  // A copy of a block's bytes for a Post to change, made in the buffer of a
  // dropped block when there is one (a group's written blocks leave theirs).
  std::string copyOf(std::string_view plain);

  // Bytes of block n that the file holds (a last block may be short).
  size_t availableBytes(uint32_t n) const;
  void clearCache();
  void forget(uint32_t n);
  // While pinned (a count), the cache drops no block to make room, so that
  // references to cached blocks stay valid; the last unpin trims it back.
  void pin() { ++pins_; }
  void unpin();
  void remember(uint32_t n, std::string plain);
  // How many blocks the cache keeps (16 unless set): the blocks of an index
  // tree are read by every search and worth keeping more of.
  void setCacheBlocks(size_t blocks) { cacheBlocks_ = std::max<size_t>(blocks, 1); }
  [[noreturn]] void damaged(const std::string& problem) const;
  // Counts every read that reaches the file (not the cache) in `counter`:
  // a reader learns so whether what it read may be of a change in flight.
  void countReadsIn(uint64_t* counter) { reads_ = counter; }

 private:
  void noteRead() {
    if (reads_) ++*reads_;
  }
  uint64_t* reads_ = nullptr;
  void readHeader();
  // True when block n is best read whole through block(): it is cached,
  // unwritten or encrypted, or the file is not read in place.
  bool readWhole(uint32_t n) const;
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
  void keepBuffer(std::string buffer);

  size_t cacheBlocks_ = 16;
  int pins_ = 0;
  std::list<std::pair<uint32_t, std::string>> cache_;  // most recent first
  std::vector<std::string> spare_;
  std::unordered_map<uint32_t, std::list<std::pair<uint32_t, std::string>>::iterator> cacheIndex_;

  std::map<uint32_t, Unwritten> unwritten_;
  std::unique_ptr<FileHeader> headerOnDisk_;
  std::unique_ptr<FileHeader> spareHeader_;
  // The spare's field names and raw bytes are those of header_ (a group's
  // Posts change the counts alone): its next copy copies the counts alone.
  bool spareSharesRest_ = false;
  uint64_t sizeOnDisk_ = 0;
};

}  // namespace quorvane::engine::paradox
