// The B-tree of a primary index (.PX) or of a secondary index (.Ynn/.YGn)
// over its sorted data file (.DB or .Xnn/.XGn).
//
// An index record is the key (the leading fields' record bytes) followed by
// three sortable shorts: the child block (level 1: a data block; above: an
// index block), the number of data records below it, and a third word (0).
// Level 1 holds one entry per data block, keyed by that block's first record.
// All blocks of all levels share one chain, which means nothing for the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/block_file.h"

namespace quorvane::engine::paradox {

struct IndexEntry {
  std::string key;
  uint16_t child = 0;
  uint32_t count = 0;
  uint16_t third = 0;
};

constexpr size_t kIndexEntryTrailer = 6;
IndexEntry decodeIndexEntry(std::string_view record);  // key = record minus the trailer
std::string encodeIndexEntry(const IndexEntry& entry);

// One step of a descent: the index block and the entry taken in it.
struct TreeStep {
  uint16_t block = 0;
  int slot = 0;
  IndexEntry entry;
};

class IndexTree {
 public:
  explicit IndexTree(BlockFile& file) : file_(file) {}
  BlockFile& file() { return file_; }

  // Entries of one index block.
  std::vector<IndexEntry> entries(uint32_t block);

  // Orders a key against an entry's key; <0, 0, >0 like memcmp.
  using Compare = std::function<int(std::string_view entryKey)>;

  // Descends from the root: at each level the last entry whose key compares
  // before the search key (`before(entryKey)` is true), or the first entry
  // when there is none. The last step's child is the data block where a scan
  // for the key starts; for an insert it is the block that takes the record.
  // Empty when the tree is empty. Throws EngineError(Damaged) for a tree that
  // loops or leaves the file.
  std::vector<TreeStep> descend(const std::function<bool(std::string_view entryKey)>& before);

 private:
  BlockFile& file_;
};

// Byte-wise comparison of the first `n` bytes of two keys.
int compareKeyPrefix(std::string_view a, std::string_view b, size_t n);

}  // namespace quorvane::engine::paradox
