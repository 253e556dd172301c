/*
 * Translates index entries between record bytes and fields, and walks a B-tree from its root down
 * to one block of the sorted file. The entry functions and descendTree each work out the place of
 * the key and its trailer for themselves, so a change of layout has to reach them all. No state is
 * kept between calls: header and blocks come from the BlockSource, which is also told of any
 * damage found.
 */
#include "engine/paradox/index_tree.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"

namespace quorvane::engine::paradox {

// The record must hold at least the trailer, because the key's length is found by subtraction: a
// record of 10 bytes gives a key of 4, with the child at 4, the count at 6 and the third word at
// 8.
IndexEntry decodeIndexEntry(std::string_view record) {
  IndexEntry e;
  const size_t keySize = record.size() - kIndexEntryTrailer;
  e.key = std::string(record.substr(0, keySize));
  e.child = sortable16At(record, keySize);
  e.count = sortable16At(record, keySize + 2);
  e.third = sortable16At(record, keySize + 4);
  return e;
}

// Writes in place and never grows `bytes`, which must already reach from `at` over the key and the
// six bytes after it.
void encodeIndexEntryAt(const IndexEntry& entry, std::string& bytes, size_t at) {
  std::memcpy(bytes.data() + at, entry.key.data(), entry.key.size());
  at += entry.key.size();
  for (uint16_t v : {entry.child, static_cast<uint16_t>(entry.count), entry.third}) {
    putSortable16(bytes, at, v);
    at += 2;
  }
}

std::string encodeIndexEntry(const IndexEntry& entry) {
  std::string out(entry.key.size() + kIndexEntryTrailer, '\0');
  encodeIndexEntryAt(entry, out, 0);
  return out;
}

namespace {

int blockEntryCount(BlockSource& tree, const std::string& bytes, uint32_t block) {
  const int count = decodeBlockHeader(bytes).recordCount(tree.sourceHeader().recordSize, bytes.size());
  // A negative count must not get past here: indexEntries casts it to size_t for its reserve.
  if (count < 0) tree.sourceDamaged("block " + std::to_string(block) + " has an impossible record count");
  return count;
}

}  // namespace

std::vector<IndexEntry> indexEntries(BlockSource& tree, uint32_t block) {
  const std::string& bytes = tree.sourceBlock(block);
  const int count = blockEntryCount(tree, bytes, block);
  const size_t size = tree.sourceHeader().recordSize;
  std::vector<IndexEntry> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back(decodeIndexEntry(std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(i) * size, size)));
  return out;
}

uint32_t descendTree(BlockSource& tree, uint32_t dataBlocks, const KeyOrder& order, std::string_view key,
                     size_t fields, bool strict, std::vector<TreeStep>* path, TreeSortKeys* sortKeys,
                     std::string_view sortKey) {
  const FileHeader& h = tree.sourceHeader();
  // Zero is free to mean an empty tree, since the child checks below refuse block 0.
  if (h.indexLevels == 0 || h.indexRoot == 0 || h.recordCount == 0) return 0;
  if (h.indexLevels > kMaxTreeLevels) tree.sourceDamaged("the index has an impossible number of levels");
  const size_t size = h.recordSize;
  const size_t keyLength = size - kIndexEntryTrailer;
  // The size is tested first because keyLength has wrapped to a huge number when the record is
  // shorter than the trailer, and the length test alone would then pass.
  if (size < kIndexEntryTrailer || order.length(fields) > keyLength)
    tree.sourceDamaged("its entries do not hold the key searched");
  if (path) path->reserve(h.indexLevels);
  uint32_t block = h.indexRoot;
  for (int level = h.indexLevels; level >= 1; --level) {
    const std::string& bytes = tree.sourceBlock(block);
    const int count = blockEntryCount(tree, bytes, block);
    if (count == 0) tree.sourceDamaged("index block " + std::to_string(block) + " is empty");
    auto entryKey = [&](int i) {
      return std::string_view(bytes).substr(BlockHeader::kSize + static_cast<size_t>(i) * size, keyLength);
    };
    // The entries before the key (strict) or up to it; the step takes the
    // last of them, or the first entry when there is none.
    int lo = 0, hi = count;
    // With both ends set to the same count, the bisection below has nothing left to do.
    if (sortKeys)
      lo = hi = sortKeys->entriesBefore(block, bytes, tree.sourceVersion(block), count, size, keyLength, sortKey, strict);
    // For entries 10, 20, 20, 30 and key 20, strict ends with lo = 1 and takes slot 0, whose block
    // may already end in rows of key 20; otherwise lo = 3 and slot 2 is taken.
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const int c = order.compare(entryKey(mid), key, fields);
      if (strict ? c < 0 : c <= 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    const size_t slot = lo > 0 ? static_cast<size_t>(lo - 1) : 0;
    if (path) path->push_back({block, slot, slot + 1 == static_cast<size_t>(count)});
    const uint32_t child = sortable16At(bytes, BlockHeader::kSize + slot * size + keyLength);
    if (level > 1 && (child == 0 || child > h.fileBlocks))
      tree.sourceDamaged("index block " + std::to_string(block) + " points outside the file");
    if (level == 1 && (child == 0 || child > dataBlocks))
      tree.sourceDamaged("index block " + std::to_string(block) + " points outside its data file");
    block = child;
  }
  return block;
}

}  // namespace quorvane::engine::paradox
