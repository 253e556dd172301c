// The B-tree of a primary index (.PX) or of a secondary index (.Ynn/.YGn)
// over its sorted data file (.DB or .Xnn/.XGn): its entries, and the one
// way down it that every search and every change of a keyed file takes.
//
// An index record is the key (the leading fields' record bytes) followed by
// three sortable shorts: the child block (level 1: a data block; above: an
// index block), the number of data records below it, and a third word (0).
// Level 1 holds one entry per data block, keyed by that block's first record.
// All blocks of all levels share one chain, which means nothing for the tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/coding.h"
#include "engine/paradox/block_file.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/tree_sort_keys.h"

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
// The same written over the entry at `at` of a block's bytes.
void encodeIndexEntryAt(const IndexEntry& entry, std::string& bytes, size_t at);

// One step of a descent: the index block and the entry taken in it.
struct TreeStep {
  uint32_t block = 0;
  size_t slot = 0;
  bool last = false;  // the slot is the block's last entry
};

// A tree deeper than this is a loop in a damaged file.
constexpr int kMaxTreeLevels = 16;

// Goes down `tree` to the data block where `key` is or would go, comparing
// the first `fields` fields of the keys in `order` (the sorted file's order
// of keys: the table's language driver for text): at each level, by
// bisection, the last entry whose key is before the key (`strict`) or not
// after it, or the first entry when there is none. Returns that data block
// (0 for an empty tree) and, when `path` is given, the steps taken.
// `dataBlocks`: the blocks of the sorted file, to which a level-1 entry must
// point. Throws EngineError(Damaged) for a tree that loops or leaves its
// files.
//
// A search by the leading field alone may give the sort keys of the tree's
// entries that it keeps (`sortKeys`) with that of `key` (`sortKey`): the
// same descent, by bytes.
uint32_t descendTree(BlockSource& tree, uint32_t dataBlocks, const KeyOrder& order, std::string_view key,
                     size_t fields, bool strict, std::vector<TreeStep>* path = nullptr,
                     TreeSortKeys* sortKeys = nullptr, std::string_view sortKey = {});

// The entries of one index block.
std::vector<IndexEntry> indexEntries(BlockSource& tree, uint32_t block);

}  // namespace quorvane::engine::paradox
