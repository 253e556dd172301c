// The rows of a table in the order of one of its indexes, and the search of
// that index by its leading field.
//
// The primary order (and the stored order of an unkeyed table) is the chain
// of the .DB file. A secondary order is the chain of the .Xnn/.XGn file, each
// of whose records names its row by the primary key and a hint block.
//
// Searching: where the engine knows the order of the index's leading field
// (numbers and dates always; text under every language driver it
// reproduces, folded by the driver for a case-insensitive index), the tree
// is descended comparing keys in that order: a few block reads a search.
// Where it does not (a driver whose order is not reproduced here, or a
// descending index), the first search builds a hash table of the leading
// field with one pass over the index's file, and every search after that is
// one lookup: the right answer whatever the collation. The table also keeps
// what each entry says of its row, so that the row a search found is read
// from the data file alone. Searches through the tree for keys in no order
// of the index (each down to a leaf of its own) turn to such a table too,
// once there were enough of them to pay for it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/index_tree.h"
#include "engine/paradox/key_table.h"

namespace quorvane::engine::paradox {

// Finds a row of the data file by its primary-key bytes (the first keySize()
// bytes of a record), trying a hint block first.
class PrimaryKeyLocator {
 public:
  PrimaryKeyLocator(Family& family, ChainOrder& rows) : family_(family), rows_(rows) {}
  std::optional<RowSlot> find(std::string_view keyBytes, uint32_t hintBlock);

 private:
  std::optional<RowSlot> scanFrom(uint32_t block, std::string_view keyBytes, size_t maxBlocks);
  Family& family_;
  ChainOrder& rows_;
  std::unique_ptr<KeyTable> all_;  // built once when needed; a RowSlot packed in each position
};

// What a case-insensitive index compares of its leading Alpha field, under a
// language driver the engine does not reproduce: the text up to the first
// NUL, decoded and upper-cased (foldCase). The first
// search of such an index folds every one of its keys, so with a single-byte
// code page whose every byte is one character the folding is a table of the
// 256 byte values, each mapped to the first one that folds to the same
// letter: the bytes it gives are equal exactly where the folded texts are.
class CaseFolder {
 public:
  explicit CaseFolder(const CodePage& codePage);
  // Appends the folded form of `fieldBytes` (as bytes, or as UTF-8 text) to
  // `out`: compare it only with what the same folder gives.
  void append(std::string& out, std::string_view fieldBytes) const;

 private:
  CodePage codePage_;
  bool byByte_ = false;
  std::array<char, 256> sameFolding_{};
};

// A secondary index is trusted only as far as it agrees with its table:
//  - a maintained index whose entries are not as many as the rows, or whose
//    copy of the primary index's change count differs from it, is out of
//    date: a search or a walk through it is refused (EngineError(Damaged),
//    "index out of date", naming its file);
//  - a search lands only on a row whose leading field equals the key as the
//    index compares it: an entry that leads elsewhere (an index put back from
//    before a row changed) is refused the same way;
//  - a non-maintained index is left out of date by every writer and brought
//    up to date by its engine when used: where its entries are not as many
//    as the rows, or lead to a row that does not match, its order is built
//    from the table itself (one pass over the rows, sorted by the indexed
//    fields as the index compares them).
class IndexOrder {
 public:
  // secondary: an entry of family.secondaries(), or -1 for the primary /
  // stored order. `rows` is the family's data-file order, shared.
  IndexOrder(Family& family, ChainOrder& rows, PrimaryKeyLocator& locator, int secondary);

  int64_t size() const { return rebuilt_ ? static_cast<int64_t>(rebuilt_->size()) : order_->size(); }
  // The data-file record of the row at `position`.
  std::string_view record(int64_t position);
  // The same copied into `out` (without a copy of its block where the data
  // file is read in place).
  void readRecord(int64_t position, std::string& out);
  // Position of the first row whose leading index field equals `key`
  // (converted by that field's rules); -1 when there is none. The row's
  // record goes to `record` when given. Throws EngineError(Conversion) for a
  // key the field cannot take.
  int64_t find(const Key& key, std::string* record = nullptr);
  bool searchesByTree() const;
  // Position of an entry of this order's own file (the .DB for the primary
  // order, the .X file for a secondary one); -1 when it is not there.
  int64_t positionOfEntry(const RowSlot& slot) const { return rebuilt_ ? -1 : order_->positionOf(slot); }

 private:
  // Throws when a maintained index cannot be used (see above).
  void refuseIfOutOfDate() const;
  [[noreturn]] void outOfDate(const std::string& why) const;
  // The order of a non-maintained index, made from the table's rows.
  void rebuildFromTable();
  // The indexed fields of a record as the index compares them, each ended by
  // a NUL: byte order of these is the index's order (where the driver's
  // order of text is that of its bytes).
  void sortKeyInto(std::string& out, std::string_view record, int fields) const;
  int64_t findInRebuilt(const std::string& keyBytes);
  int64_t findInTree(const std::string& keyBytes);
  // The order of this index's sorted file (.DB or .X).
  const KeyOrder& keyOrder() const;
  int64_t findInTable(const std::string& keyBytes, size_t keyLength);
  // True when the searches through the tree so far tell that a table of the
  // keys (findInTable) now costs less than the searches still to come.
  bool tableNowCheaper(size_t keyLength) const;
  static constexpr uint64_t kDescentsPerEntry = 8;
  // What a table of the keys may take at most: past it, searches stay with
  // the tree.
  static constexpr uint64_t kTableBytesPerEntry = 24;
  static constexpr uint64_t kTableBudget = uint64_t{256} << 20;
  // The bytes of a leading field the hash table compares (folded for a
  // case-insensitive index), into `out`.
  void normalizeInto(std::string& out, std::string_view leading) const;
  // What an index entry says of its row, as bytes of the entry: its hint
  // block's field, then its row number's (unkeyed table) or its primary-key
  // fields. The hash table keeps these for every entry, so that reading the
  // row found by a search does not read the index file again.
  void rowReferenceInto(std::string& out, std::string_view indexRecord) const;
  RowSlot rowOf(std::string_view reference);

  Family& family_;
  ChainOrder& rows_;
  PrimaryKeyLocator& locator_;
  SecondaryIndex* secondary_ = nullptr;
  std::unique_ptr<ChainOrder> ownOrder_;  // the X file's order
  ChainOrder* order_ = nullptr;
  BlockFile* tree_ = nullptr;  // the order's tree (.PX or .Y), when it has one
  int leadingField_ = 0;
  std::unique_ptr<CaseFolder> folder_;  // for a case-insensitive index on an Alpha field, unknown driver
  std::optional<KeyOrder> tableOrder_;  // of the indexed fields as a row holds them, known driver
  std::unique_ptr<KeyTable> table_;
  std::string references_;  // with table_: the row reference of each position, referenceSize_ bytes each
  std::string outOfDate_;   // why a maintained index cannot be used; empty when it can
  std::unique_ptr<std::vector<std::pair<std::string, RowSlot>>> rebuilt_;  // sort key and row, in order
  std::vector<int> referenceFields_;  // of the X record
  size_t referenceSize_ = 0;
  std::string scratch_;
  std::string foldedKey_;  // the key searched, upper-cased as a case-insensitive index holds its texts
  TreeSortKeys treeSortKeys_;  // of the tree's entries, for searches by text
  std::string searchSortKey_;  // the key searched, as a sort key
  std::string rowKey_, searchedKey_;  // a found row's key and the key searched, as the index compares them
  // The leaf block of the last search through the tree.
  uint32_t lastLeaf_ = 0;
  // The leaf where searches in key order run (two in a row ended there), and
  // how many misses it still survives: keys in order with a stray one among
  // them (an article of another name between those of one) keep it.
  uint32_t finger_ = 0;
  int fingerTrust_ = 0;
  uint32_t fingerIndex_ = 0;  // the record of finger_ where a search there ended last
  uint64_t treeSearches_ = 0;  // searches through the tree
  uint64_t descents_ = 0;      // those that went down it
};

// The bytes a search for `key` compares with the record bytes of `field`,
// converted by that field's rules (EngineError(Conversion) when it cannot
// take the value).
std::string searchKeyBytes(Family& family, int field, const Key& key);


}  // namespace quorvane::engine::paradox
