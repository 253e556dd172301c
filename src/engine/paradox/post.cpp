/*
 * Turns one row change into staged edits of the family's files. The row's final bytes are settled
 * first: the current row is merged with the fields set, then autoincrement values and blob
 * references are filled in. Placing the row then gives its slot and the other rows that moved.
 * Index entries name the block of their row, so they are built after that, and the flags of
 * changed indexes feed the stamping at the end.
 */
#include "engine/paradox/post.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "engine/error.h"
#include "engine/paradox/keyed_file.h"
#include "engine/paradox/row_search.h"

namespace quorvane::engine::paradox {

namespace {

// 255 goes to 2 instead of wrapping to 0.
uint8_t stepAtLeastTwo(uint8_t value) { return value == 255 ? 2 : static_cast<uint8_t>(value + 1); }

uint32_t unixNow() { return static_cast<uint32_t>(std::time(nullptr)); }

std::string_view fieldBytes(std::string_view record, const FieldLayout& f) {
  return record.substr(static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
}

// The counters and stamps of the family's files after a Post (post.h).
void stamp(Family& family, Transaction& tx, bool keysChanged, const std::vector<bool>& indexChanged,
           uint32_t autoIncBefore) {
  FileHeader& db = tx.stage(family.data()).mutableHeader();
  if (keysChanged) {
    const uint8_t before = db.changeCount1;
    db.changeCount1 = stepAtLeastTwo(db.changeCount1);
    if (BlockFile* px = family.primaryIndex()) {
      FileHeader& p = tx.stage(*px).mutableHeader();
      // Adds the same step modulo 256. When the .DB count goes from 255 to 2 the difference is
      // -253, which is 3 in a byte, so a .PX count of 10 becomes 13.
      p.indexChangeCount = static_cast<uint8_t>(p.indexChangeCount + (db.changeCount1 - before));
    }
  }
  db.changeCount2 = static_cast<uint8_t>(db.changeCount2 + 1);
  if (db.hasDataHeader()) db.fileUpdateTime = unixNow();
  // Read after the step above, so that the indexes copy the new count; a family without a primary
  // index gives 0.
  const uint8_t primaryCount = family.primaryIndex() ? tx.stage(*family.primaryIndex()).header().indexChangeCount : 0;
  auto& secondaries = family.secondaries();
  for (size_t i = 0; i < secondaries.size(); ++i) {
    FileHeader& x = tx.stage(*secondaries[i].data).mutableHeader();
    x.primaryChangeCopy = primaryCount;
    x.changeCount2 = db.changeCount2;
    // With a counter going from 7 to 8, an index that held 7 now gets 8, while one that held 0
    // stays at 0.
    if (x.autoInc == autoIncBefore) x.autoInc = db.autoInc;
    if (!indexChanged[i]) continue;
    x.changeCount1 = static_cast<uint8_t>(x.changeCount1 + 1);
    if (x.hasDataHeader()) x.fileUpdateTime = db.fileUpdateTime ? db.fileUpdateTime : unixNow();
    FileHeader& y = tx.stage(*secondaries[i].tree).mutableHeader();
    y.indexChangeCount = static_cast<uint8_t>(y.indexChangeCount + 1);
  }
}

}  // namespace

PostedRow applyPost(Family& family, Transaction& tx, BlobSpace& blobSpace, const RowChange& change,
                    bool familyChanged) {
  StagedBlocks& db = tx.stage(family.data());
  const auto& layout = family.layout();
  const bool keyed = family.keyFieldCount() > 0;
  const size_t keySize = family.keySize();
  // Stays empty for an unkeyed table, so each use below must be on a keyed path.
  std::optional<KeyedFile> primary;
  // The first change of a file of text keys in a dictionary order checks
  // on its way that the file is in that order (keyed_file.h).
  if (keyed)
    primary.emplace(db, tx.stage(*family.primaryIndex()), keySize, family.primaryOrder(),
                    &family.primaryOrderConfirmed());

  // The row as it is now (an edit), and the row to write.
  std::string current;
  RowSlot currentSlot;
  if (!change.insert) {
    if (keyed) {
      const std::string_view key = std::string_view(change.original).substr(0, keySize);
      // Where Edit found the row, unless another program wrote since.
      std::optional<RowSlot> found;
      const RowSlot& seen = change.originalSlot;
      // The remembered slot is a shortcut past the search. Block and index are checked against the
      // file as it is now before the record is read, and the key must match; otherwise the row is
      // searched for by key.
      if (!familyChanged && seen.block != 0 && seen.block <= db.header().fileBlocks) {
        const std::string& block = db.read(seen.block);
        const int count = blockRecordCount(block, db.recordSize(), db, seen.block);
        if (seen.index < static_cast<uint32_t>(count) && primary->record(seen).substr(0, keySize) == key) found = seen;
      }
      if (!found) found = primary->find(key);
      if (!found) throw tableError(family.tableFileName(), "the row being edited no longer exists (another program deleted it)");
      currentSlot = *found;
      // A copy, because the old bytes are needed after the row is overwritten or moved: they name
      // the blobs to free and the old index entries.
      current = std::string(primary->record(currentSlot));
    } else {
      currentSlot = change.originalSlot;
      current = readRowRecord(family, currentSlot);
    }
  }
  // An edit starts from the row as it is now, not as Edit read it, so another writer's values in
  // untouched fields survive. Blob fields are left out here, since their references are written
  // further down.
  std::string row = change.insert ? change.record : current;
  if (!change.insert)
    for (size_t f = 0; f < layout.size(); ++f)
      if (change.touched[f] && !isBlobType(layout[f].type))
        row.replace(static_cast<size_t>(layout[f].offset), static_cast<size_t>(layout[f].size),
                    fieldBytes(change.record, layout[f]));

  const uint32_t autoIncBefore = db.header().autoInc;
  for (const auto& f : layout) {
    if (f.type != FieldType::Autoinc) continue;
    const std::string_view bytes = fieldBytes(row, f);
    // All zero bytes mean blank, and an insert then takes the next number: a counter of 41 gives
    // 42. A value of 100 given by the caller raises the counter to 100, so the next blank gets
    // 101; a lower value leaves it alone.
    if (change.insert && allZero(bytes)) {
      if (db.header().autoInc >= 0x7FFFFFFFu)
        throw tableError(family.tableFileName(), "the autoincrement field has run out of values", ErrorKind::Conversion);
      ++db.mutableHeader().autoInc;
      row.replace(static_cast<size_t>(f.offset), 4, encodeSortableInteger(db.header().autoInc, 4));
    } else if (!allZero(bytes)) {
      const int64_t v = decodeSortableInteger(bytes);
      if (v > 0 && static_cast<uint64_t>(v) > db.header().autoInc) db.mutableHeader().autoInc = static_cast<uint32_t>(v);
    }
  }

  if (!change.blobs.empty()) {
    BlobWriter blobs(tx.stage(*family.blobs()), blobSpace);
    for (const auto& [field, value] : change.blobs) {
      const FieldLayout& f = layout[static_cast<size_t>(field)];
      // The reference comes from the current row, so the blob freed is the one the table holds
      // now. A field set to blank frees its old blob too and gets an empty reference.
      if (!change.insert) blobs.release(decodeBlobRef(fieldBytes(current, f)));
      const size_t leader = static_cast<size_t>(f.size) - 10;
      const BlobRef ref = value ? blobs.store(*value, leader) : BlobRef{};
      encodeBlobRefAt(ref, row, static_cast<size_t>(f.offset), static_cast<size_t>(f.size));
    }
  }

  // The row itself.
  std::vector<KeyedFile::Moved> moved;
  RowSlot slot;
  if (keyed) {
    // The key is taken after the autoincrement step, which may have filled a key field. It is a
    // view into the row, whose bytes must not change while it is in use.
    const std::string_view newKey = std::string_view(row).substr(0, keySize);
    if (change.insert) {
      slot = primary->insert(row, &moved);
    } else if (newKey == std::string_view(current).substr(0, keySize)) {
      primary->overwrite(currentSlot, row);
      slot = currentSlot;
    } else if (family.primaryOrder().compare(newKey, std::string_view(current).substr(0, keySize)) == 0) {
      // Other bytes that the driver counts as the same key: the row goes
      // out and back in, with its new bytes in every entry that carries them.
      primary->remove(std::string_view(current).substr(0, keySize), &moved);
      primary->insert(row, &moved);
      slot = *primary->find(newKey);
    } else {
      // Inserting first lets a duplicate key be refused while the old row is still in place. The
      // removal may shift the new row, so its slot is looked up again afterwards.
      primary->insert(row, &moved);
      primary->remove(std::string_view(current).substr(0, keySize), &moved);
      slot = *primary->find(newKey);
    }
    // Only rows other than this one need their hints set right below: not
    // the row as it is now, nor as it was, which a split may have moved
    // before it was removed.
    const std::string_view oldKey =
        change.insert ? std::string_view() : std::string_view(current).substr(0, keySize);
    // A leftover move under the old key would send the index loop looking for an entry it may
    // already have replaced, and be reported as damage.
    std::erase_if(moved, [&](const KeyedFile::Moved& m) {
      const std::string_view key = std::string_view(m.record).substr(0, keySize);
      return key == newKey || (!change.insert && key == oldKey);
    });
  } else if (change.insert) {
    FileHeader& h = db.mutableHeader();
    uint32_t block = h.lastBlock;
    int count = 0;
    if (block != 0) count = blockRecordCount(db.read(block), db.recordSize(), db, block);
    // Rows go at the end of the last block, and a new block is linked in when there is none or it
    // is full.
    if (block == 0 || static_cast<size_t>(count) >= db.capacity()) {
      const uint32_t added = db.allocate();
      if (block == 0)
        db.linkAtEnd(added);
      else
        db.linkAfter(block, added);
      block = added;
      count = 0;
    }
    std::string& bytes = db.write(block);
    // Slots count from 0, so with 3 rows of 100 bytes the new one starts 300 bytes after the block
    // header and gets index 3.
    bytes.replace(BlockHeader::kSize + static_cast<size_t>(count) * db.recordSize(), row.size(), row);
    BlockHeader bh = decodeBlockHeader(bytes);
    bh.lastRecordOffset = BlockHeader::offsetForCount(count + 1, db.recordSize());
    encodeBlockHeader(bh, bytes);
    ++h.recordCount;
    slot = {block, static_cast<uint32_t>(count)};
  } else {
    std::string& bytes = db.write(currentSlot.block);
    bytes.replace(BlockHeader::kSize + currentSlot.index * db.recordSize(), row.size(), row);
    slot = currentSlot;
  }

  // Every maintained secondary index.
  auto& secondaries = family.secondaries();
  std::vector<bool> indexChanged(secondaries.size(), false);
  for (size_t i = 0; i < secondaries.size(); ++i) {
    SecondaryIndex& index = secondaries[i];
    const size_t keyLength = indexKeyLength(index);
    KeyedFile x(tx.stage(*index.data), tx.stage(*index.tree), keyLength, *index.order, &index.orderConfirmed);
    const std::string entry = indexRecord(family, index, row, slot.block);
    const std::string_view entryKey = std::string_view(entry).substr(0, keyLength);
    if (change.insert) {
      x.insert(entry, nullptr);
      indexChanged[i] = true;
    } else {
      // Found by its key part alone, so a block hint that differs does not matter here.
      const std::string old = indexRecord(family, index, current, currentSlot.block);
      const std::string_view oldKey = std::string_view(old).substr(0, keyLength);
      const auto at = x.find(oldKey);
      // The row's entry as the row is now: an index that lacks it does not
      // describe the table, and an entry added beside a stale one would
      // name the row twice.
      if (!at) index.data->damaged("index out of date: it has no entry for a row being changed, so the table is not written");
      // Keys are compared as bytes, so two that the index order counts as equal can still differ.
      // Removing the old entry first keeps the insert from meeting it as a duplicate.
      if (oldKey != entryKey) {
        x.remove(oldKey, nullptr);
        x.insert(entry, nullptr);
        // The same key with other bytes behind it, such as a new block hint after the row moved,
        // is overwritten in place. An identical entry leaves the flag unset, so the index's own
        // counters do not step.
        indexChanged[i] = true;
      } else if (x.record(*at) != entry) {
        x.overwrite(*at, entry);
        indexChanged[i] = true;
      }
    }
    // These rows kept their values and changed blocks, so their entries are found under the same
    // key and just rewritten.
    for (const auto& m : moved) {
      const std::string fixed = indexRecord(family, index, m.record, m.block);
      const auto at = x.find(std::string_view(fixed).substr(0, keyLength));
      if (!at) index.data->damaged("a row of the table has no entry in the index");
      if (x.record(*at) != fixed) {
        x.overwrite(*at, fixed);
        indexChanged[i] = true;
      }
    }
  }

  // Any insert counts, even into an unkeyed table; an edit of an unkeyed table does not.
  const bool keysChanged = change.insert || (keyed && std::string_view(row).substr(0, keySize) !=
                                                          std::string_view(current).substr(0, keySize));
  stamp(family, tx, keysChanged, indexChanged, autoIncBefore);
  return {std::move(row), slot};
}

}  // namespace quorvane::engine::paradox
