// Searches of a family's files by key, for a reader and a writer alike: the
// row of a primary key down the .PX, the first row of a leading key, a
// row's entry in a secondary index, and the entry itself as a row gives it.
//
// They read the files as the family's objects hold them (a writer's Posts of
// a group included); the caller makes sure that is one state of the family
// (it holds the read lock, or checks afterwards that nothing changed).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"

namespace quorvane::engine::paradox {

// True when the primary key can be searched down its tree (no text under a
// language driver whose order the engine does not reproduce).
bool primaryKeySearchable(Family& family);
// The row whose primary key is `primaryKey` (its first keySize() bytes).
std::optional<RowSlot> findRow(Family& family, std::string_view primaryKey);
// The first row, in key order, whose leading key fields (those the first
// `length` bytes hold) equal those of `keyBytes` in the key's order.
std::optional<RowSlot> findFirstRow(Family& family, std::string_view keyBytes, size_t length);
// The record at `slot` of the data file.
std::string readRowRecord(Family& family, const RowSlot& slot);

// The bytes of a secondary index's key (its record less the hint).
size_t indexKeyLength(const SecondaryIndex& index);
// The record of a row in a secondary index: its indexed fields (upper-cased
// for a case-insensitive index), then the primary key, then the hint naming
// the row's block.
std::string indexRecord(Family& family, const SecondaryIndex& index, std::string_view row, uint32_t block);
// The entry of a row in a maintained secondary index with a tree (its block
// and slot in the .X file); nullopt when it has none or cannot be searched so.
std::optional<RowSlot> findIndexEntry(Family& family, int secondary, std::string_view row);

}  // namespace quorvane::engine::paradox
