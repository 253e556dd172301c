// A Post applied to a table family: one change of a row (an edit or an
// insert) staged in a transaction, with everything the family's files must
// agree on after it. No locks and no groups: the caller holds the write
// lock, and commits the transaction or adds it to its group.
//
// What a Post stages:
//  - the row: keyed tables keep their rows in key order (keyed_file.h; a
//    duplicate primary key is refused), an edit that changes the key moves
//    the row; unkeyed tables get rows appended;
//  - blob fields that were set: the new value stored, the old one freed
//    (blob_writer.h);
//  - every maintained secondary index: the row's entry (row_search.h,
//    indexRecord) replaced when it changed, and the hints of rows that a
//    split or a removal moved set right;
//  - the counters and stamps the family's files agree on, so that the
//    relations seen in every family the format's own engine wrote keep
//    holding:
//     - a Post that adds a key or changes one steps .DB 0x2D and .PX 0x2C
//       together (0x2D never below 2: from 255 it steps to 2, and 0x2C by as
//       much), so their difference stays;
//     - every Post steps .DB 0x2E by one; every maintained .X copies it
//       (0x2E) and copies .PX 0x2C (0x2F);
//     - an index whose entries changed steps .X 0x2D and its .Y 0x2C
//       together;
//     - .DB 0x49 is the last autoincrement value handed out; an .X that
//       carried the same value keeps carrying it;
//     - the update time (0x60) of the .DB and of every changed .X: now, in
//       Unix seconds;
//     - the .MB header's modification count: one step per blob written.
//
// Required fields are marked in the table's .VAL file, where the layout of
// that mark is not known; the .VAL is not read, so no Post is refused for a
// required field left blank.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/paradox/blob_writer.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/transaction.h"

namespace quorvane::engine::paradox {

struct RowChange {
  bool insert = false;
  std::string original;      // an edit: the row as Edit read it
  RowSlot originalSlot;      // an edit: where it was (of an unkeyed table: where it is)
  std::string record;        // the new values of the fields set
  std::vector<bool> touched; // an edit: which fields were set
  // Blob fields set, in field order (code-page bytes; nullopt: blank). A
  // row has few of them: a search of a short vector beats a tree's nodes.
  std::vector<std::pair<int, std::optional<std::string>>> blobs;
  std::string rowLock;       // an edit: the identity of its row lock, which a Post that succeeds ends
};

struct PostedRow {
  std::string record;
  RowSlot slot;
};

// Stages `change` in `tx`; throws EngineError (KeyViolation, Damaged, ...)
// with nothing staged that matters (the transaction is then dropped).
// `familyChanged`: another writer wrote since the edited row was read, so
// where Edit found it is not looked at.
PostedRow applyPost(Family& family, Transaction& tx, BlobSpace& blobSpace, const RowChange& change,
                    bool familyChanged);

}  // namespace quorvane::engine::paradox
