// The sort keys of the entries of an index tree's blocks, kept for the
// searches of one index: a descent through a tree whose keys are text in a
// language driver's order compares the key searched with about a dozen
// entries, each comparison walking both texts through the driver's table.
// With the sort key of the searched text made once, and those of a block's
// entries made the first time the block is passed, each comparison is one
// of bytes. A block's keys are trusted only while its bytes are those they
// were made from (compared whole at each use: the cost of one comparison of
// texts), so that nothing needs telling when the tree changes, by this
// program or another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

namespace quorvane::engine::paradox {

class KeyOrder;

class TreeSortKeys {
 public:
  // Whether searches in `order` by its leading field gain by sort keys: text
  // in a driver's order (not of bytes).
  static bool worthFor(const KeyOrder& order);

  // Starts a search: the sort key of `key` (laid out as the entries' keys
  // are) by the leading field of `order`; the keys kept are for that order
  // alone.
  void startSearch(const KeyOrder& order, std::string_view key, std::string& out);

  // Of the `count` entries of the index block `block` (its bytes: the block
  // header, then entries of `entrySize` bytes whose keys are the first
  // `keyLength`), the number of those before `sortKey` (`strict`) or not
  // after it: the bisection of descendTree, by bytes.
  // `version`: the block's (BlockSource::sourceVersion), 0 for none.
  int entriesBefore(uint32_t block, std::string_view bytes, uint64_t version, int count, size_t entrySize,
                    size_t keyLength, std::string_view sortKey, bool strict);

 private:
  struct BlockKeys {
    std::string bytes;            // the block as its keys were made from it
    uint64_t version = 0;         // the version of those bytes, when known
    std::string keys;             // the entries' sort keys, one after another
    std::vector<uint32_t> ends;   // where each entry's key ends in `keys`
  };
  const BlockKeys& keysOf(uint32_t block, std::string_view bytes, uint64_t version, int count, size_t entrySize,
                          size_t keyLength);
  void forgetAll();

  // What the kept keys may take (with their blocks) before they are let go
  // all at once: the upper levels of the largest trees, and the whole of most.
  static constexpr size_t kKeptBytes = 8 << 20;
  const KeyOrder* order_ = nullptr;
  std::vector<std::unique_ptr<BlockKeys>> byBlock_;  // by block number (16-bit)
  size_t keptBytes_ = 0;
};

}  // namespace quorvane::engine::paradox
