/*
 * Turns key bytes into row positions and positions back into record bytes. Each search wraps the
 * data file and its tree in StagedBlocks, which pin both files for the length of the call, and
 * lets KeyedFile descend. Secondary lookups first rebuild the index record from the row, then
 * search by that record without its trailing hint.
 */
#include "engine/paradox/row_search.h"

#include "engine/error.h"
#include "engine/paradox/keyed_file.h"

namespace quorvane::engine::paradox {

namespace {

std::string_view fieldBytes(std::string_view record, const FieldLayout& f) {
  return record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
}

}  // namespace

bool primaryKeySearchable(Family& family) {
  if (family.keyFieldCount() == 0 || !family.primaryIndex()) return false;
  return family.primaryOrder().known(static_cast<size_t>(family.keyFieldCount()));
}

// The primary index is dereferenced unchecked, so the family must have one; primaryKeySearchable
// tests this.
std::optional<RowSlot> findRow(Family& family, std::string_view primaryKey) {
  StagedBlocks db(family.data());
  StagedBlocks px(*family.primaryIndex());
  return KeyedFile(db, px, family.keySize(), family.primaryOrder()).find(primaryKey);
}

std::optional<RowSlot> findFirstRow(Family& family, std::string_view keyBytes, size_t length) {
  // The leading key fields the bytes cover (at least the first).
  const auto& fields = family.primaryOrder().fields();
  // With cumulative key lengths 4, 14 and 16, a length of 14 covers two fields; a length of 3
  // still covers one, so the size check below matters.
  size_t covered = 1;
  while (covered < fields.size() && family.primaryOrder().length(covered + 1) <= length) ++covered;
  if (family.primaryOrder().length(covered) > keyBytes.size())
    throw tableError(family.tableFileName(), "a search key is shorter than the field it searches");
  StagedBlocks db(family.data());
  StagedBlocks px(*family.primaryIndex());
  return KeyedFile(db, px, family.keySize(), family.primaryOrder()).findPrefix(keyBytes, covered, &family.primaryLeafHint());
}

std::string readRowRecord(Family& family, const RowSlot& slot) {
  BlockFile& db = family.data();
  const std::string& block = db.block(slot.block);
  const int count = decodeBlockHeader(block).recordCount(db.recordSize(), db.blockSize());
  // Slot indexes count from 0: with 5 records, 4 is the last accepted.
  if (count < 0 || slot.index >= static_cast<uint32_t>(count))
    throw tableError(family.tableFileName(), "the row is no longer where it was (another program changed the table)");
  return block.substr(BlockHeader::kSize + slot.index * db.recordSize(), db.recordSize());
}

size_t indexKeyLength(const SecondaryIndex& index) {
  return index.data->header().recordSize - static_cast<size_t>(index.layout.back().size);
}

std::string indexRecord(Family& family, const SecondaryIndex& index, std::string_view row, uint32_t block) {
  const auto& layout = family.layout();
  std::string x;
  x.reserve(index.data->header().recordSize);
  for (int i = 0; i < index.indexedFields; ++i) {
    const FieldLayout& f = layout[static_cast<size_t>(index.def.fields[static_cast<size_t>(i)])];
    std::string bytes(fieldBytes(row, f));
    if (index.def.caseInsensitive && f.type == FieldType::Alpha) {
      // The unsigned cast keeps bytes above 127 from becoming negative indexes.
      const std::string& upper = family.upperCaseBytes();
      for (char& c : bytes) c = upper[static_cast<unsigned char>(c)];
    }
    x += bytes;
  }
  // A key field already among the indexed ones is not stored twice: indexing fields 0 and 3 under
  // key 0, 1 gives 0, 3, 1, then the hint.
  for (int j = 0; j < family.keyFieldCount(); ++j)
    if (index.primaryKeyFromX[static_cast<size_t>(j)] >= index.indexedFields) x += fieldBytes(row, layout[static_cast<size_t>(j)]);
  // Block 40000 wraps to -25536, keeping the same 16 bits.
  x += encodeSortableInteger(static_cast<int16_t>(block), 2);
  if (x.size() != index.data->header().recordSize)
    index.data->damaged("its record size does not match the fields it indexes");
  return x;
}

std::optional<RowSlot> findIndexEntry(Family& family, int secondary, std::string_view row) {
  SecondaryIndex& index = family.secondaries()[static_cast<size_t>(secondary)];
  if (!index.tree || !index.def.maintained) return std::nullopt;
  StagedBlocks x(*index.data);
  StagedBlocks y(*index.tree);
  const size_t keyLength = indexKeyLength(index);
  // The block passed as 0 lands only in the hint, which substr cuts off. The temporary record
  // lives until find returns.
  return KeyedFile(x, y, keyLength, *index.order)
      .find(std::string_view(indexRecord(family, index, row, 0)).substr(0, keyLength));
}

}  // namespace quorvane::engine::paradox
