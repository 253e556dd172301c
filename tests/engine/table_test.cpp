// The dataset behaviour of the table component, over a small in-memory
// cursor (FakeCursor) so that it is tested apart from any file format.
#include "engine/table.h"

#include <gtest/gtest.h>

#include "engine/error.h"

#include <vector>

namespace quorvane::engine {
namespace {

// Rows of one integer field in memory; what the table asked of it is logged.
class FakeCursor : public Cursor {
 public:
  // The log belongs to the test and is held by reference, so it must outlive the cursor. Tests
  // that hand the cursor to a Table declare the log before the table, which makes it the last of
  // the two to be destroyed.
  explicit FakeCursor(std::vector<int> rows, std::vector<std::string>* log) : rows_(std::move(rows)), log_(*log) {
    info_.fields.push_back(FieldDef{});
    info_.fields.back().name = "Cod";
  }
  bool failFirst = false;

  const TableInfo& info() const override { return info_; }
  int64_t recordCount() override { return static_cast<int64_t>(rows_.size()); }
  void selectIndex(const std::string& name) override { index_ = name; at_ = 0; }
  const std::string& selectedIndex() const override { return index_; }
  // The failure is thrown before the position changes. It stands in for a damaged file whose
  // header could be opened but whose first block cannot be reached.
  bool first() override {
    if (failFirst) throw EngineError("T.DB: the first block lies outside the file", ErrorKind::Damaged);
    at_ = 0;
    return !rows_.empty();
  }
  // The position moves only if there is a row to move to. With three rows and at_ at 2, the test 3
  // < 3 fails, so the cursor stays on the last row and returns false.
  bool next() override { return at_ + 1 < rows_.size() && (++at_, true); }
  bool prior() override { return at_ > 0 && (--at_, true); }
  // The sign is checked before the cast, as a negative position would otherwise become a huge
  // size_t.
  bool seek(int64_t p) override { return p >= 0 && static_cast<size_t>(p) < rows_.size() && (at_ = static_cast<size_t>(p), true); }
  int64_t position() override { return rows_.empty() ? -1 : static_cast<int64_t>(at_); }
  // During an edit the pending value hides the stored one, so a reader sees its own change before
  // the post. The field number is ignored because there is one field.
  Value read(int) override { return Value::integer(editing_ ? pending_ : rows_[at_]); }
  bool findKey(const Key& key) override {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i] == std::get<int32_t>(key)) return at_ = i, true;
    return false;
  }
  bool writable() const override { return true; }
  // Needs a current row, as rows_ is indexed unchecked. The log records the value before the edit,
  // which tells the tests which row was opened.
  void beginEdit() override { editing_ = true; pending_ = rows_[at_]; log_.push_back("edit " + std::to_string(rows_[at_])); }
  void setValue(int, const Value& v) override { pending_ = static_cast<int>(v.int64()); }
  // The pending value goes to whatever row at_ names now, so the table has to post before it moves
  // the cursor, or the change would land on another row.
  void post() override {
    log_.push_back("post " + std::to_string(pending_));
    rows_[at_] = pending_;
    editing_ = false;
  }
  void cancel() override {
    log_.push_back("cancel");
    editing_ = false;
  }

 private:
  std::vector<int> rows_;
  std::vector<std::string>& log_;
  TableInfo info_;
  std::string index_;
  size_t at_ = 0;
  bool editing_ = false;
  int pending_ = 0;
};

TEST(TableComponent, ClosedTableOperationsFailWithTheComponentName) {
  Table t("NART");
  EXPECT_TRUE(t.eof());
  EXPECT_FALSE(t.active());
  const std::string closed = "NART: Cannot perform this operation on a closed dataset";
  // A missing error is reported without ending the test, so the operations after it are still
  // tried.
  auto expectClosed = [&](auto&& operation) {
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(std::string(e.what()), closed);
      EXPECT_EQ(e.kind(), ErrorKind::Closed);
    }
  };
  expectClosed([&] { t.first(); });
  expectClosed([&] { t.next(); });
  expectClosed([&] { t.recordCount(); });
  expectClosed([&] { t.findKey(Key(std::string("x"))); });
  expectClosed([&] { t.fields(0); });
  expectClosed([&] { t.fieldByName("Cod"); });
  expectClosed([&] { t.edit(); });
  expectClosed([&] { t.append(); });
  // A closed table only records the index name.
  t.setIndexName("CodExtern");
  EXPECT_EQ(t.indexName(), "CodExtern");
  t.close();  // nothing happens
}

TEST(TableComponent, FailedOpenLeavesItClosedWithTheNewName) {
  Table t("Import");
  t.setTableName("/nonexistent-dir/none.db");
  EXPECT_THROW(t.open(), EngineError);
  EXPECT_FALSE(t.active());
  EXPECT_EQ(t.tableName(), "/nonexistent-dir/none.db");
}

TEST(TableComponent, AnOpenThatCannotStandOnTheFirstRowLeavesItClosed) {
  std::vector<std::string> log;
  auto cursor = std::make_unique<FakeCursor>(std::vector<int>{1, 2}, &log);
  // Set while the test still owns the cursor; after the move into open it can no longer be reached
  // from here.
  cursor->failFirst = true;
  Table t("NARTPIC");
  EXPECT_THROW(t.open(std::move(cursor)), EngineError);
  EXPECT_FALSE(t.active());
  EXPECT_FALSE(t.canModify());
  EXPECT_THROW(t.edit(), EngineError);
}

// Starts on the middle row of three, so that both next and prior have a row to go to. Each case
// gets a fresh table and log, as a post changes the rows.
TEST(TableComponent, MovingToAnotherRowPostsAChangedRowAndDropsAnUnchangedOne) {
  struct Move {
    const char* name;
    void (*move)(Table&);
  };
  const Move moves[] = {
      {"next", [](Table& t) { t.next(); }},
      {"prior", [](Table& t) { t.prior(); }},
      {"first", [](Table& t) { t.first(); }},
      {"findKey", [](Table& t) { t.findKey(Key(int32_t{3})); }},
      {"moveTo", [](Table& t) { t.moveTo(2); }},
      {"index change", [](Table& t) { t.setIndexName("Other"); }},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.name);
    for (const bool changed : {true, false}) {
      std::vector<std::string> log;
      Table t("NARTPIC");
      t.open(std::make_unique<FakeCursor>(std::vector<int>{1, 2, 3}, &log));
      t.next();
      t.edit();
      if (changed) t.fields(0).setAsInteger(20);
      m.move(t);
      EXPECT_EQ(t.state(), DatasetState::Browse);
      // Comparing the whole log also catches a second post, or a cancel that follows a post.
      EXPECT_EQ(log, (changed ? std::vector<std::string>{"edit 2", "post 20"} : std::vector<std::string>{"edit 2", "cancel"}));
    }
  }
}

}  // namespace
}  // namespace quorvane::engine
