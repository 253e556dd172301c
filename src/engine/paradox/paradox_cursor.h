// The Cursor of a Paradox table family.
//
// Reading walks the order of the selected index through "views" (the chain
// of the data file, and the selected index's order) built from the files.
// A Post changes the files, and so may another program: the views are then
// marked stale and rebuilt only when a position is needed (a move, recNo).
// Searching the primary index, editing and posting need no views: the
// current row is then known by its record (and its key), and its position is
// worked out when asked for. So a run of searches and Posts costs a few
// block reads each, however large the table.
//
// Every read sees the family as it was after some Post (or group of Posts)
// of another writer, never between: a Post writes the .DB header before
// anything else, so a read after which that header is still as this cursor
// last saw it under the read lock met no change in flight. A read that finds
// it changed is made again under the read lock, with the files read anew
// and the current row found again by its key. A read served from what this
// cursor keeps in memory needs no such look: that is of one earlier state.
// (A snapshot, and a writer that keeps the write lock, need none at all.)
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/lock_session.h"
#include "engine/paradox/index_order.h"

namespace quorvane::engine::paradox {

class TableWriter;

class ParadoxCursor : public Cursor {
 public:
  ParadoxCursor(std::unique_ptr<Family> family, const std::string& indexName);
  ~ParadoxCursor() override;

  const TableInfo& info() const override { return family_->info(); }
  int64_t recordCount() override { return family_->data().header().recordCount; }
  void selectIndex(const std::string& name) override;
  const std::string& selectedIndex() const override { return indexName_; }
  bool first() override;
  bool next() override;
  bool prior() override;
  bool seek(int64_t position) override;
  int64_t position() override;
  bool hasRow() override { return recordCount() > 0; }
  Value read(int field) override;
  bool findKey(const Key& key) override;

  bool writable() const override { return writer_ != nullptr; }
  void beginEdit() override;
  void beginAppend() override;
  void setValue(int field, const Value& value) override;
  void post() override;
  void cancel() override;
  void flush() override;
  void keepWriteLock(bool keep) override;

  Family& family() { return *family_; }

 private:
  struct Pending;
  // The current row, as a read that met a change in flight puts it back.
  struct Place {
    int64_t position = 0;
    bool positionKnown = true;
    bool haveRecord = false;
    bool recordStale = false;
    std::optional<RowSlot> slot;
    std::string record;
  };
  bool editing() const;
  // Runs `read` (which may be run twice) so that what it reads is of one
  // state of the family (see above). `fresh`: a search or a walk from the
  // start, which looks whether the family changed even when it read nothing.
  template <class Read>
  auto wholly(Read&& read, bool fresh = false) -> decltype(read());
  bool familyUnchanged();
  bool reloadFamily();
  std::unique_ptr<WriteLockGuard> lockForReading();
  void ensureViews();
  // The files changed: the views are stale and the current row is found
  // again by its record (read anew unless `recordCurrent`).
  void filesChanged(bool recordCurrent = false);
  // The views' position of the current row (found again after a change);
  // -1 for an empty table.
  int64_t locate();
  // Moves to `position` of the views and reads its record.
  bool seekTo(int64_t position);
  bool search(const Key& key);
  // Marks the read lock held for a scope (a lock of the same file taken
  // again would be released with the inner scope).
  struct ReadLocked {
    bool& flag;
    bool before;
    ReadLocked(bool& f, bool held) : flag(f), before(f) { flag = flag || held; }
    ~ReadLocked() { flag = before; }
  };
  std::string_view currentRecord();
  RowSlot currentSlot();
  void checkWritable();
  // Before the first change, and after another writer's: a family whose
  // files disagree is never written.
  void checkFamilyBeforeWriting();

  std::unique_ptr<Family> family_;
  std::unique_ptr<TableWriter> writer_;
  std::unique_ptr<ChainOrder> rows_;
  std::unique_ptr<PrimaryKeyLocator> locator_;
  std::unique_ptr<IndexOrder> order_;
  bool viewsStale_ = false;
  bool readLocked_ = false;
  std::string indexName_;
  int selected_ = -1;  // entry of family().secondaries(), -1: primary / stored order

  // The current row: its position (when known) and its record (when read).
  int64_t position_ = 0;
  bool positionKnown_ = true;
  std::string record_;
  bool haveRecord_ = false;
  bool recordStale_ = false;     // the record identifies the row, but its values may have changed
  std::optional<RowSlot> slot_;  // where the record lies in the data file, when known
  Place saved_;                  // the place before a read that may be made again
  std::string found_;            // the record a search found, until it is known to be a match

  std::unique_ptr<Pending> pending_;
};

}  // namespace quorvane::engine::paradox
