// The dataset behaviour of the table component, over a small in-memory
// cursor so that it is tested apart from any file format.
#include "engine/table.h"

#include <gtest/gtest.h>

#include "engine/error.h"

namespace quorvane::engine {
namespace {

TEST(TableComponent, ClosedTableOperationsFailWithTheComponentName) {
  Table t("NART");
  EXPECT_TRUE(t.eof());
  EXPECT_FALSE(t.active());
  const std::string closed = "NART: Cannot perform this operation on a closed dataset";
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

}  // namespace
}  // namespace quorvane::engine
