/*
 * Serves numbered blocks of one file in plain form, from the first of three places that has them:
 * the overlay's pending bytes, the cache, the file. Reads from the file are checked against its
 * known length, decrypted when a key is set, and kept in a list ordered by recent use with a table
 * from block number to list entry. Record lookups and chain walks build on this and skip the copy
 * where the file can be read in place. The decoded header supplies the block size, record size and
 * count used throughout, so it must be loaded before a block is touched.
 */
#include "engine/paradox/block_file.h"

#include <algorithm>
#include <utility>

#include "engine/error.h"
#include "engine/coding.h"
#include "engine/paradox/crypt.h"

namespace quorvane::engine::paradox {

// The stored offset is that of the last record, so the count is one more than the quotient. With
// 100-byte records in a 2048-byte block, 300 gives 4, -100 gives 0, 350 gives -1 because it falls
// inside a record, and 2000 gives -1 because 21 records need 2100 bytes and only 2042 follow the
// block header.
int BlockHeader::recordCount(size_t recordSize, size_t blockSize) const {
  const int size = static_cast<int>(recordSize);
  if (lastRecordOffset == -size) return 0;
  if (lastRecordOffset < 0 || lastRecordOffset % size != 0) return -1;
  const int count = lastRecordOffset / size + 1;
  if (static_cast<size_t>(count) * recordSize > blockSize - kSize) return -1;
  return count;
}

BlockHeader decodeBlockHeader(std::string_view block) {
  BlockHeader h;
  h.next = le16At(block, 0);
  h.prev = le16At(block, 2);
  // The cast restores the sign: an empty block with 100-byte records stores 0xFF9C, which must
  // read as -100 for recordCount to see it as empty.
  h.lastRecordOffset = static_cast<int16_t>(le16At(block, 4));
  return h;
}

void encodeBlockHeader(const BlockHeader& header, std::string& block) {
  putLe16(block, 0, header.next);
  putLe16(block, 2, header.prev);
  putLe16(block, 4, static_cast<uint16_t>(header.lastRecordOffset));
}

BlockFile::BlockFile(std::unique_ptr<port::File> file, std::string fileName)
    : file_(std::move(file)), fileName_(std::move(fileName)) {
  readHeader();
  key_ = header_.encryptionKey;
}

void BlockFile::readHeader() {
  fileSize_ = file_->size();
  // The header is at most 64 KB (its size is a 16-bit field).
  std::string head(static_cast<size_t>(std::min<uint64_t>(fileSize_, 0x10000)), '\0');
  // Cut to what was really read, so that decodeHeader does not take the zero filling for header
  // bytes.
  head.resize(file_->readAt(0, head.data(), head.size()));
  header_ = decodeHeader(head, fileName_);
  ++headerGeneration_;
  // The order checks were made on blocks that may since have been rewritten, so they have to be
  // made again.
  orderChecked_.clear();
  // blocksInFile subtracts the header size from the file size in unsigned arithmetic; a shorter
  // file would wrap to a huge block count.
  if (header_.headerSize > fileSize_) damaged("the file is shorter than its header");
}

bool BlockFile::headerUnchanged() {
  // Every write changes the fixed part of a header (counts, counters, time),
  // and the length follows the block count: the fixed part alone tells.
  const size_t fixed = std::min<size_t>(header_.raw.size(), offset::kDataHeaderEnd);
  char prefix[offset::kDataHeaderEnd];
  // A short read counts as a change, so reload then goes on to read the header anew.
  return file_->readAt(0, prefix, fixed) == fixed && header_.raw.compare(0, fixed, prefix, fixed) == 0;
}

bool BlockFile::reload(bool keepBlocks) {
  // Only the writer that keeps the write lock holds Posts back: nobody else
  // can have written.
  if (overlay_) return false;
  if (headerUnchanged()) {
    if (!keepBlocks) clearCache();
    return false;
  }
  // The cache goes first, while header_ still has the block size its buffers were made for:
  // keepBuffer measures them against it.
  clearCache();
  readHeader();
  ++blockEpoch_;
  return true;
}

void BlockFile::readAnew() {
  clearCache();
  readHeader();
  ++blockEpoch_;
}

void BlockFile::adoptCommitted(const FileHeader& header, uint64_t fileSize,
                               std::vector<std::pair<uint32_t, std::string>>& written) {
  header_ = header;
  // The raw bytes must match what the commit put on disk, or the next headerUnchanged would report
  // a change by another program and cost the cache.
  header_.raw = encodeHeader(header);
  ++headerGeneration_;
  fileSize_ = fileSize;
  for (auto& [n, plain] : written) {
    if (plain.empty())
      forget(n);
    else
      remember(n, std::move(plain));
  }
}

void BlockFile::takeHeader(const FileHeader& header, bool countsOnly) {
  // The header keeps the bytes it was decoded from until it is written:
  // nothing compares them with the file meanwhile.
  if (countsOnly) {
    // Assigning through the base copies the counts and leaves the other fields alone. The
    // generation stays as it is, since it stands for changes beyond the counts.
    static_cast<HeaderCounts&>(header_) = header;
    return;
  }
  header_ = header;
  ++headerGeneration_;
}

// A cached block is moved out, buffer and all, so nothing goes to the spare buffers. Otherwise
// block() reads it into the cache, the caller gets a copy, and forget() hands the cached buffer
// back for reuse.
std::string BlockFile::takeFromFile(uint32_t n) {
  if (const CachePlace* place = cachePlaces_.find(n)) {
    std::string plain = std::move((*place)->second);
    cache_.erase(*place);
    cachePlaces_.erase(n);
    return plain;
  }
  std::string plain = block(n);
  forget(n);
  return plain;
}

void BlockFile::pendingWritten(uint64_t fileSize) {
  // From here on headerUnchanged compares with the file again, so the raw bytes have to catch up
  // with the header that takeHeader left.
  header_.raw = encodeHeader(header_);
  ++headerGeneration_;
  fileSize_ = fileSize;
}

std::string BlockFile::copyOf(std::string_view plain) {
  std::string copy = takeBuffer();
  copy.assign(plain);
  return copy;
}

std::string BlockFile::takeBuffer() {
  if (spare_.empty()) return std::string();
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void BlockFile::keepBuffer(std::string buffer) {
  // Buffers smaller than a block would have to grow on their next use, so they are let go; the
  // limit on their number keeps a large cache clearance from holding on to its memory.
  if (spare_.size() < cacheBlocks_ && buffer.capacity() >= blockSize()) spare_.push_back(std::move(buffer));
}

uint32_t BlockFile::pieceBlocks() const {
  const size_t piece = file_->readPieceSize();
  // A piece is worth reading only if it holds at least two blocks: 65536 bytes with 4096-byte
  // blocks gives 16, while 4096 bytes gives 1, which means block by block.
  return piece >= 2 * blockSize() ? static_cast<uint32_t>(piece / blockSize()) : 1;
}

size_t BlockFile::cacheLimit() const {
  // With 4096-byte blocks, kKeptBytes allows 32768 blocks; a larger setCacheBlocks value still
  // wins.
  return pieceBlocks() > 1 ? std::max(cacheBlocks_, kKeptBytes / blockSize()) : cacheBlocks_;
}

// An older entry for n is dropped first, so a number has one place in the list. The least recently
// used block makes room at the back unless the cache is pinned, in which case the list grows past
// its limit until unpin trims it. References to a dropped block's bytes end here.
void BlockFile::remember(uint32_t n, std::string plain) {
  forget(n);
  if (pins_ == 0 && cache_.size() >= cacheLimit()) {
    cachePlaces_.erase(cache_.back().first);
    keepBuffer(std::move(cache_.back().second));
    cache_.pop_back();
  }
  cache_.emplace_front(n, std::move(plain));
  cachePlaces_.set(n, cache_.begin());
}

void BlockFile::unpin() {
  // Pins nest: trimming waits for the count to reach zero, and an unpin without a pin does
  // nothing.
  if (pins_ == 0 || --pins_ > 0) return;
  while (cache_.size() > cacheLimit()) {
    cachePlaces_.erase(cache_.back().first);
    keepBuffer(std::move(cache_.back().second));
    cache_.pop_back();
  }
}

void BlockFile::forget(uint32_t n) {
  if (const CachePlace* place = cachePlaces_.find(n)) {
    keepBuffer(std::move((*place)->second));
    cache_.erase(*place);
    cachePlaces_.erase(n);
  }
}

std::string BlockFile::diskImage(uint32_t n, std::string plain) const {
  // The block number goes into the encryption, so an image is good only at the place of block n.
  // `plain` is the function's own copy; a key of 0 means no encryption.
  if (key_) encryptBlock(reinterpret_cast<unsigned char*>(plain.data()), plain.size(), key_, n);
  return plain;
}

void BlockFile::damaged(const std::string& problem) const { throw tableError(fileName_, problem, ErrorKind::Damaged); }

// Some writers leave the last block short of its full size when its records
// end early; such a block counts as present when its header is there.
uint32_t BlockFile::blocksInFile() const {
  const uint64_t bytes = fileSize_ - header_.headerSize;
  uint64_t room = bytes / blockSize();
  // With a 2048-byte header, 4096-byte blocks and a file of 10340 bytes, 8292 bytes remain: two
  // full blocks and 100 bytes over, which hold a block header, so three blocks count if the
  // header's own count allows it.
  if (bytes % blockSize() >= BlockHeader::kSize) ++room;
  return static_cast<uint32_t>(std::min<uint64_t>(room, header_.fileBlocks));
}

size_t BlockFile::availableBytes(uint32_t n) const {
  const uint64_t at = blockOffset(n);
  return at >= fileSize_ ? 0 : static_cast<size_t>(std::min<uint64_t>(blockSize(), fileSize_ - at));
}

int BlockFile::checkedCount(uint32_t n, const BlockHeader& h) const {
  const int count = h.recordCount(recordSize(), blockSize());
  if (count < 0) damaged("block " + std::to_string(n) + " has an impossible record count");
  // A short last block may hold fewer records than its header claims: with 100 bytes present and
  // 50-byte records, one record ends at byte 56 and passes, two would end at 106 and fail.
  if (BlockHeader::kSize + static_cast<size_t>(count) * recordSize() > availableBytes(n))
    damaged("block " + std::to_string(n) + " is truncated");
  return count;
}

void BlockFile::clearCache() {
  for (auto& entry : cache_) {
    // Entries are erased by number instead of replacing the whole table, so its version counter
    // runs on and no version is given out twice.
    cachePlaces_.erase(entry.first);
    keepBuffer(std::move(entry.second));
  }
  cache_.clear();
}

// Each pass makes one read. For blocks 1 to 8 with pieces of 4 and blocks 1 and 4 at hand, the
// first read covers 2 to 5 and the second 6 to 8; block 4 is read along with its neighbours, but
// its bytes are passed over in favour of those at hand.
template <class Read>
void BlockFile::readPieces(uint32_t first, uint32_t last, Read&& read) {
  const uint32_t piece = pieceBlocks();
  std::string bytes;
  for (uint32_t from = first; from <= last;) {
    // A piece from the first block not at hand; those at hand at its end
    // are left out of it.
    while (from <= last && atHand(from)) ++from;
    if (from > last) break;
    uint32_t to = std::min(last, from + piece - 1);
    while (to > from && atHand(to)) --to;
    const uint64_t at = blockOffset(from);
    // The last block of the piece may be short in the file, so its length is taken from
    // availableBytes.
    const size_t length = static_cast<size_t>(blockOffset(to) - at) + availableBytes(to);
    bytes.resize(length);
    noteRead();
    if (file_->readAt(at, bytes.data(), length) != length) damaged("block " + std::to_string(to) + " is truncated");
    for (uint32_t n = from; n <= to; ++n) {
      if (atHand(n)) continue;
      std::string plain = takeBuffer();
      const size_t offset = static_cast<size_t>(blockOffset(n) - at);
      plain.assign(bytes, offset, std::min(blockSize(), length - offset));
      // A short block is filled to full size before decryption, which is given the whole block.
      plain.resize(blockSize(), '\0');
      if (key_) decryptBlock(reinterpret_cast<unsigned char*>(plain.data()), plain.size(), key_, n);
      // The callback comes before remember(), which moves the bytes away.
      read(n, plain);
      remember(n, std::move(plain));
    }
    from = to + 1;
  }
}

// Pending bytes come first because they are newer than the cache and the file. The reference holds
// only while the block stays where it was found, so a caller that keeps it across further block
// reads needs pin().
const std::string& BlockFile::block(uint32_t n) {
  if (overlay_)
    if (const std::string* pending = overlay_->pendingBlock(n)) return *pending;
  if (const CachePlace* place = cachePlaces_.find(n)) {
    // Splicing moves the list node without invalidating its iterator, so the place kept in
    // cachePlaces_ stays right.
    cache_.splice(cache_.begin(), cache_, *place);
    return (*place)->second;
  }
  checkInFile(n);
  if (const uint32_t piece = pieceBlocks(); piece > 1) {
    // The piece that holds the block; the block itself is read last, so
    // that it stands first in the cache.
    const uint32_t first = (n - 1) / piece * piece + 1;
    // Pieces start at fixed block numbers: with 16 blocks to a piece, block 20 brings in 17 to 32,
    // or up to the file's last block.
    const uint32_t last = std::min(first + piece - 1, blocksInFile());
    readPieces(first, last, [](uint32_t, const std::string&) {});
    const CachePlace* place = cachePlaces_.find(n);
    if (!place) damaged("block " + std::to_string(n) + " could not be read");
    cache_.splice(cache_.begin(), cache_, *place);
    return (*place)->second;
  }
  noteRead();
  std::string data = takeBuffer();
  data.resize(blockSize());
  const size_t available = availableBytes(n);
  if (file_->readAt(blockOffset(n), data.data(), available) != available)
    damaged("block " + std::to_string(n) + " is truncated");
  // A reused buffer still holds an older block's bytes; past the end of a short block they must be
  // cleared, before decryption.
  std::fill(data.begin() + static_cast<std::ptrdiff_t>(available), data.end(), '\0');
  if (key_) decryptBlock(reinterpret_cast<unsigned char*>(data.data()), data.size(), key_, n);
  remember(n, std::move(data));
  return cache_.front().second;
}

BlockHeader BlockFile::blockHeader(uint32_t n) {
  // Without a key, a cached copy or piece reads, the six header bytes are read alone and nothing
  // enters the cache. An encrypted block has to be decrypted whole first.
  if (key_ || atHand(n) || pieceBlocks() > 1) return decodeBlockHeader(block(n));
  checkInFile(n);
  noteRead();
  char head[BlockHeader::kSize];
  if (file_->readAt(blockOffset(n), head, sizeof head) != sizeof head) damaged("block " + std::to_string(n) + " is truncated");
  return decodeBlockHeader(std::string_view(head, sizeof head));
}

void BlockFile::checkInFile(uint32_t n) const {
  if (n == 0 || n > blocksInFile())
    damaged("block " + std::to_string(n) + " is outside the file (" + std::to_string(blocksInFile()) + " blocks)");
}

bool BlockFile::readWhole(uint32_t n) const {
  return key_ || !file_->readsInPlace() || (overlay_ && overlay_->pendingBlock(n)) || cachePlaces_.find(n);
}

std::optional<uint32_t> BlockFile::findRecord(uint32_t n, uint32_t records, std::string_view prefix) {
  const size_t bytes = static_cast<size_t>(records) * recordSize();
  // The value `records` stands for "not found"; a match has a smaller number.
  size_t found = records;
  if (readWhole(n)) {
    const std::string& data = block(n);
    if (BlockHeader::kSize + bytes > data.size()) damaged("block " + std::to_string(n) + " is truncated");
    found = port::findRecordIn(std::string_view(data).substr(BlockHeader::kSize, bytes), recordSize(), prefix);
  } else {
    checkInFile(n);
    if (BlockHeader::kSize + bytes > availableBytes(n)) damaged("block " + std::to_string(n) + " is truncated");
    noteRead();
    const auto result = file_->findRecord(blockOffset(n) + BlockHeader::kSize, recordSize(), records, prefix);
    if (!result) damaged("block " + std::to_string(n) + " is truncated");
    found = *result;
  }
  if (found >= records) return std::nullopt;
  return static_cast<uint32_t>(found);
}

void BlockFile::readRecord(uint32_t n, uint32_t index, std::string& out) {
  // Records are numbered from 0 here: record 3 of 100 bytes starts at 6 + 300 = 306.
  const size_t at = BlockHeader::kSize + static_cast<size_t>(index) * recordSize();
  if (readWhole(n)) {
    const std::string& data = block(n);
    if (at + recordSize() > data.size()) damaged("block " + std::to_string(n) + " is truncated");
    out.assign(data, at, recordSize());
    return;
  }
  checkInFile(n);
  if (at + recordSize() > availableBytes(n)) damaged("block " + std::to_string(n) + " is truncated");
  noteRead();
  out.resize(recordSize());
  if (file_->readAt(blockOffset(n) + at, out.data(), out.size()) != out.size())
    damaged("block " + std::to_string(n) + " is truncated");
}

uint32_t BlockFile::recordsIn(uint32_t n) { return static_cast<uint32_t>(checkedCount(n, blockHeader(n))); }

// Follows the next numbers from the header's first block until a 0. Headers are gathered in bulk
// beforehand where that saves reads, but the checks for range, loops and counts are made in chain
// order, one block at a time.
std::vector<ChainLink> BlockFile::walkChain() {
  std::vector<ChainLink> chain;
  const uint32_t blocks = blocksInFile();
  if (header_.firstBlock == 0 || header_.fileBlocks == 0) return chain;
  std::vector<bool> seen(blocks + 1, false);
  // Where the file is read in place, the headers of all its blocks are read
  // in one pass (every block is visited, each a few pages from the last);
  // blocks at hand or pending, and encrypted files, are read one by one.
  std::string heads;
  // Where reads are requests, the whole file is read a piece at a time, in
  // the order of its blocks (not the chain's): the blocks are kept, and
  // those at hand already are not read again.
  std::vector<bool> headRead;
  if (!key_ && file_->readsInPlace()) {
    heads.resize(size_t{blocks} * BlockHeader::kSize);
    noteRead();
    // When the bulk read fails, the empty buffer sends the loop below to blockHeader for each
    // block.
    if (!file_->readEvery(blockOffset(1), blockSize(), blocks, BlockHeader::kSize, heads.data())) heads.clear();
  } else if (pieceBlocks() > 1 && blocks > 0) {
    heads.resize(size_t{blocks} * BlockHeader::kSize);
    headRead.assign(blocks + 1, false);
    readPieces(1, blocks, [&](uint32_t n, const std::string& plain) {
      // Headers lie by block number, six bytes apart: that of block 3 starts at byte 12.
      heads.replace(size_t{n - 1} * BlockHeader::kSize, BlockHeader::kSize, plain, 0, BlockHeader::kSize);
      headRead[n] = true;
    });
  }
  uint32_t n = header_.firstBlock;
  while (n != 0) {
    if (n > blocks)
      damaged("the block chain leads to block " + std::to_string(n) + ", outside the file (" + std::to_string(blocks) +
              " blocks)");
    if (seen[n]) damaged("the block chain loops at block " + std::to_string(n));
    seen[n] = true;
    BlockHeader h;
    // After piece reads, blocks without a headRead mark were already at hand and are asked for
    // through blockHeader. After an in-place pass, cached or pending blocks are too, since a
    // pending block's header may differ from the file's.
    if (!headRead.empty() ? !headRead[n] : heads.empty() || readWhole(n)) {
      h = blockHeader(n);
    } else {
      // Piece reads were counted by readPieces; here only headers from the in-place pass add to
      // the count.
      if (io_ && headRead.empty()) ++io_->blockReads;
      h = decodeBlockHeader(std::string_view(heads).substr(size_t{n - 1} * BlockHeader::kSize, BlockHeader::kSize));
    }
    const int count = checkedCount(n, h);
    chain.push_back({static_cast<uint16_t>(n), static_cast<uint32_t>(count)});
    n = h.next;
  }
  return chain;
}

}  // namespace quorvane::engine::paradox
