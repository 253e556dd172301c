// A sorted block file and its tree, changed inside a Post: the .DB of a
// keyed table with its .PX, or a secondary index's .Xnn/.XGn with its
// .Ynn/.YGn. Keys are the first keyLength bytes of a record, compared in
// the file's KeyOrder: text in the order of the table's language driver
// (the caller refuses a driver whose order is not known).
//
// A file of text keys in a dictionary order may have been written under a
// variant of its driver that orders some letters otherwise. Its first
// insert or removal in a session (`orderConfirmed` false) therefore checks
// that every index block it passes on the way down holds its entries in
// this order, as every data block it changes must, and refuses the Post
// (EngineError(Unsupported)) when they do not: a key put where this order
// wants it would be lost to the other engine's searches.
//
// The layout kept is the one the format's own engine keeps:
//  - records in key order inside each block and along the chain;
//  - a full block splits into two halves (the lower half stays), the new
//    block linked right after it; the last block of the chain does not
//    split: it stays full and continues in a new block (so that appending in
//    key order fills blocks completely);
//  - a key past the last record of a full block goes to the front of the
//    next block instead, when that block's entry is in the same level-1
//    index block (inserting keys in order among existing ones then fills
//    blocks rather than halving each one it passes);
//  - level 1 of the tree holds one entry per data block, in chain order,
//    with the block's first key and its record count; a higher entry holds
//    its child's first key and the sum of the child's counts (counts are
//    16-bit and wrap, as the format stores them);
//  - an index block holds at most its capacity less one entry (every tree
//    the format's own engine rebuilt is filled that way); a full one splits
//    like a data block (the rightmost block of a level continues instead when
//    the entry goes to its end), and a root that splits gets a new root;
//  - all index blocks of all levels form one chain: a block from a split is
//    linked after the block it split from, a new root at the end;
//  - blocks that empty go to the free list, except the first data block,
//    which takes over the records of the block after it; new blocks come
//    from the free list before the file grows;
//  - the headers' record, block and entry counts, first, last and free
//    blocks, root and levels follow every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/chain_order.h"
#include "engine/paradox/collation.h"
#include "engine/paradox/index_tree.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

class KeyedFile {
 public:
  // `order`: of the keys' fields. `orderConfirmed`: whether the file's
  // order was found to agree with it in this session, set when a change
  // finds it so; null when there is nothing to confirm.
  KeyedFile(StagedBlocks& data, StagedBlocks& tree, size_t keyLength, const KeyOrder& order,
            bool* orderConfirmed = nullptr);

  size_t keyLength() const { return keyLength_; }
  StagedBlocks& data() { return data_; }

  // The record whose key is `key` (keyLength bytes).
  std::optional<RowSlot> find(std::string_view key);
  // The data block where a search ended, kept for the next one: searches
  // in key order (an import sorted as the articles are) mostly end there.
  struct LeafHint {
    uint32_t block = 0;
    uint64_t epoch = 0;  // the data file's blockEpoch() when it was kept
  };
  // The first record, in key order, whose first `fields` key fields are
  // those of `prefix`; the leading field's search. With a hint, the block
  // it names is looked at first, and it is left naming where this search
  // ended.
  std::optional<RowSlot> findPrefix(std::string_view prefix, size_t fields, LeafHint* hint = nullptr);
  std::string_view record(const RowSlot& slot);

  // A record that an insert or removal moved into another block.
  struct Moved {
    std::string record;
    uint32_t block = 0;
  };
  // Inserts a record whose key the file does not hold yet (checked: a
  // duplicate throws EngineError(KeyViolation)); returns where it went and
  // adds the records that moved to `moved`.
  RowSlot insert(std::string_view record, std::vector<Moved>* moved);
  // Removes the record with this key (EngineError(Damaged) when missing).
  void remove(std::string_view key, std::vector<Moved>* moved);
  // Overwrites a record in place; its key must not change.
  void overwrite(const RowSlot& slot, std::string_view record);

 private:
  // The way down the tree to the data block where `key` (its first
  // `fields` fields) is or would go (descendTree). Empty for an empty table.
  std::vector<TreeStep> descend(std::string_view key, size_t fields, bool strict);
  // That data block alone (0 for an empty table), for a search.
  uint32_t leafFor(std::string_view key, size_t fields, bool strict);
  // The way down for a change: on the first of the session, the index
  // blocks passed are checked to hold their entries in this order.
  std::vector<TreeStep> descendToChange(std::string_view key);
  int compareKeys(std::string_view a, std::string_view b) const { return order_.compare(a, b); }
  // The refusal of a file whose entries `first` and the one after it (of
  // `block`) are not in this order.
  [[noreturn]] void notInOrder(StagedBlocks& file, uint32_t block, int first, const char* what) const;
  std::vector<TreeStep> pathToFirst();
  // Refuses to change a data block whose records are out of key order, or
  // that its level-1 entry (the last step of a descent; none: not looked at)
  // does not describe: a Post there would make a damaged table worse.
  void verifyLeaf(const TreeStep* leaf, uint32_t block, std::string_view bytes, int count);
  uint32_t leafChild(const std::vector<TreeStep>& path);
  void updatePath(const std::vector<TreeStep>& path, std::vector<IndexEntry> replacement);
  std::vector<IndexEntry> entries(uint32_t indexBlock);
  void putEntries(uint32_t indexBlock, const std::vector<IndexEntry>& list);
  IndexEntry entryForData(uint32_t block);
  IndexEntry entryForIndex(uint32_t block);
  std::vector<std::string> records(uint32_t block);
  void putRecords(uint32_t block, const std::vector<std::string>& list);
  size_t maxEntries() const;

  StagedBlocks& data_;
  StagedBlocks& tree_;
  size_t keyLength_;
  const KeyOrder& order_;
  bool* orderConfirmed_;
};

// Records of a block (its header checked against the record size).
int blockRecordCount(const std::string& block, size_t recordSize, StagedBlocks& file, uint32_t n);

}  // namespace quorvane::engine::paradox
