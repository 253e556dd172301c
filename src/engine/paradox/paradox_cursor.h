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
// A writable cursor checks before each search and each Edit, under the
// shared side of the write lock, that no other program changed the family
// since it last looked (and drops what it knew when one did).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor.h"
#include "engine/paradox/chain_order.h"
#include "engine/paradox/family.h"
#include "engine/paradox/family_lock.h"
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
  bool editing() const;
  void ensureViews();
  void filesChanged();
  std::unique_ptr<WriteLockGuard> refreshUnderReadLock();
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
  std::optional<RowSlot> slot_;  // where the record lies in the data file, when known

  std::unique_ptr<Pending> pending_;
};

}  // namespace quorvane::engine::paradox
