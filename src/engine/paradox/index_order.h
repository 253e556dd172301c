// The rows of a table in the order of one of its indexes, and the search of
// that index by its leading field.
//
// The primary order (and the stored order of an unkeyed table) is the chain
// of the .DB file. A secondary order is the chain of the .Xnn/.XGn file, each
// of whose records names its row by the primary key and a hint block.
//
// Searching: where the index orders its leading field as plain bytes (numbers
// and dates always; text under the 'ascii' drivers, case-sensitive), the tree
// is descended by byte comparison: a few block reads a search. Where it does
// not (a language driver's collation that is not reproduced here, a
// case-insensitive or descending index), the first search builds a hash table
// of the leading field with one pass over the index's file, and every search
// after that is one lookup: the right answer whatever the collation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/cursor.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/index_tree.h"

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
  std::unique_ptr<std::unordered_map<std::string, RowSlot>> all_;  // built once when needed
};

class IndexOrder {
 public:
  // secondary: an entry of family.secondaries(), or -1 for the primary /
  // stored order. `rows` is the family's data-file order, shared.
  IndexOrder(Family& family, ChainOrder& rows, PrimaryKeyLocator& locator, int secondary);

  int64_t size() const { return order_->size(); }
  // The data-file record of the row at `position`.
  std::string_view record(int64_t position);
  // Position of the first row whose leading index field equals `key`
  // (converted by that field's rules); -1 when there is none. Throws
  // EngineError(Conversion) for a key the field cannot take.
  int64_t find(const Key& key);
  bool searchesByTree() const;
  // Position of an entry of this order's own file (the .DB for the primary
  // order, the .X file for a secondary one); -1 when it is not there.
  int64_t positionOfEntry(const RowSlot& slot) const { return order_->positionOf(slot); }

 private:
  int64_t findInTree(const std::string& keyBytes, size_t keyLength);
  int64_t findInTable(const std::string& keyBytes, size_t keyLength);
  std::string normalized(std::string_view leading) const;
  RowSlot rowOf(std::string_view indexRecord);

  Family& family_;
  ChainOrder& rows_;
  PrimaryKeyLocator& locator_;
  SecondaryIndex* secondary_ = nullptr;
  std::unique_ptr<ChainOrder> ownOrder_;  // the X file's order
  ChainOrder* order_ = nullptr;
  std::unique_ptr<IndexTree> tree_;
  int leadingField_ = 0;
  std::unique_ptr<std::unordered_map<std::string, int64_t>> table_;
};

// The bytes a search for `key` compares with the record bytes of `field`,
// converted by that field's rules (EngineError(Conversion) when it cannot
// take the value).
std::string searchKeyBytes(Family& family, int field, const Key& key);

// Upper case of UTF-8 text, by the Unicode rules, for case-insensitive keys.
std::string foldCase(std::string_view utf8);

}  // namespace quorvane::engine::paradox
