// When Posts reach the disk for good: the sync mode the environment chooses,
// and the one sync of everything written (flush, and closing) after Posts
// that were not synced one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/paradox/create.h"
#include "engine/paradox/transaction.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::FieldType;
namespace px = engine::paradox;

TEST(ParadoxDurability, TheSettingChoosesTheSyncMode) {
  struct Case {
    const char* setting;
    engine::SyncMode mode;
  };
  const Case cases[] = {
      {nullptr, engine::SyncMode::ProcessCrashOnly}, {"off", engine::SyncMode::ProcessCrashOnly},
      {"0", engine::SyncMode::ProcessCrashOnly},     {"", engine::SyncMode::ProcessCrashOnly},
      {"on", engine::SyncMode::Durable},             {"full", engine::SyncMode::Durable},
      {"1", engine::SyncMode::Durable},              {"ON ", engine::SyncMode::ProcessCrashOnly},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engine::syncModeFromSetting(c.setting), c.mode) << (c.setting ? c.setting : "(unset)");
}

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    px::TableSpec spec;
    spec.fields = {{"Cod", FieldType::Long}, {"Descriere", FieldType::Memo, 20}};
    spec.keyFieldCount = 1;
    px::createTable(path, spec);
    table.setTableName(path);
    table.setFileSystem(&fs);
    table.open();
  }
  void upsert(int32_t key, const std::string& note) {
    if (table.findKey(engine::Key(key)))
      table.edit();
    else {
      table.append();
      table.fields(0).setAsInteger(key);
    }
    table.fields(1).setAsString(note);
    table.post();
  }
  // The syncs since the last look: every table file written, then the
  // journal (were the journal's emptying durable first, a power loss could
  // leave no journal beside half-written blocks).
  void expectTableFilesThenJournal(const std::set<std::string>& files) {
    ASSERT_FALSE(fs.syncs.empty());
    EXPECT_EQ(fs.syncs.back(), "N.QJL");
    EXPECT_EQ(std::set<std::string>(fs.syncs.begin(), fs.syncs.end() - 1), files);
    fs.syncs.clear();
  }

  ScratchDir dir;
  std::string path = dir.file("N.DB");
  CountingFileSystem fs;
  engine::Table table{"N"};
};

TEST_F(DurabilityTest, UnsyncedPostsAreSyncedOnceByFlushAndByClosing) {
  const SyncModeScope syncing(engine::SyncMode::ProcessCrashOnly);
  upsert(1, "scurt");
  upsert(2, std::string(300, 'm'));  // longer than the leader: into the .MB
  upsert(1, "alta");
  EXPECT_TRUE(fs.syncs.empty());
  table.flush();
  expectTableFilesThenJournal({"N.DB", "N.PX", "N.MB"});
  table.flush();
  EXPECT_TRUE(fs.syncs.empty()) << "nothing written since";
  upsert(1, "iar");
  EXPECT_TRUE(fs.syncs.empty());
  table.close();
  expectTableFilesThenJournal({"N.DB"});
  table.flush();  // closed: nothing to do, no error
  EXPECT_TRUE(fs.syncs.empty());
}

TEST_F(DurabilityTest, SyncedPostsLeaveFlushNothingToDo) {
  const SyncModeScope syncing(engine::SyncMode::Durable);
  upsert(1, std::string(300, 'm'));
  EXPECT_EQ(fs.syncs.front(), "N.QJL");  // the journal first, then the files
  EXPECT_NE(std::find(fs.syncs.begin(), fs.syncs.end(), "N.MB"), fs.syncs.end());
  fs.syncs.clear();
  table.flush();
  table.close();
  EXPECT_TRUE(fs.syncs.empty());
}

}  // namespace
}  // namespace quorvane::test
