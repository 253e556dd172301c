// The write lock kept between Posts: other writers and readers of the same
// process still get in at once, and the keeping writer then reads what they
// wrote before it writes again.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/lock_session.h"
#include "engine/schema.h"
#include "engine/session.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

void upsert(engine::Table& table, int key, const std::string& note) {
  editOrAppend(table, key);
  table.fields(1).setAsString("k" + std::to_string(key));
  table.fields(2).setAsString(note);
  table.post();
}

// The notes table at `path`, open; with the write lock kept between Posts
// when `keep`.
void openNotes(engine::Table& table, const std::string& path, bool keep) {
  table.setTableName(path);
  table.open();
  table.keepWriteLock(keep);
}

TEST(ParadoxKeptLock, IsHeldBetweenPostsUntilLetGo) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  engine::Table table("NOTE");
  openNotes(table, path, true);
  upsert(table, 1, "one");
  EXPECT_FALSE(tableWriteLockFree(path));
  // Another table of the process opens the family and reads at once.
  {
    engine::Table reader("NOTE");
    openNotes(reader, path, false);
    ASSERT_TRUE(reader.findKey(engine::Key(1)));
    EXPECT_EQ(reader.fields(2).asString(), "one");
  }
  // An idle program lets it go...
  engine::Session::defaultSession().releaseKeptLocks();
  EXPECT_TRUE(tableWriteLockFree(path));
  // ...and takes it again at its next Post; a run's end lets it go for good.
  upsert(table, 2, "two");
  EXPECT_FALSE(tableWriteLockFree(path));
  table.keepWriteLock(false);
  EXPECT_TRUE(tableWriteLockFree(path));
  upsert(table, 3, "three");
  EXPECT_TRUE(tableWriteLockFree(path));
}

TEST(ParadoxKeptLock, AnotherTableOfTheProcessWritesAndTheKeeperSeesIt) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  engine::Table keeper("NOTE");
  openNotes(keeper, path, true);
  engine::Table other("NOTE");
  openNotes(other, path, false);
  // Interleaved: each Post of `other` has to take the lock that `keeper`
  // keeps (through another open file, so it would otherwise wait in vain),
  // and each Post of `keeper` after it must build on what `other` wrote:
  // a block split by one and cached stale by the other would lose rows.
  std::map<int, std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const int key = (i * 37) % 211;
    const std::string note = "n" + std::to_string(i) + std::string(static_cast<size_t>(i % 7) * 40, 'x');
    upsert(i % 3 == 0 ? other : keeper, key, note);
    expected[key] = note;
    // Reads through the other table see every Post at once.
    engine::Table& reader = i % 3 == 0 ? keeper : other;
    ASSERT_TRUE(reader.findKey(engine::Key(key))) << i;
    EXPECT_EQ(reader.fields(2).asString(), note) << i;
  }
  keeper.close();
  other.close();
  engine::Table table("NOTE");
  openNotes(table, path, false);
  EXPECT_EQ(table.recordCount(), static_cast<int32_t>(expected.size()));
  for (const auto& [key, note] : expected) {
    ASSERT_TRUE(table.findKey(engine::Key(key))) << key;
    EXPECT_EQ(table.fields(2).asString(), note) << key;
  }
  table.close();
  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
}

// A writer that keeps the lock writes its Posts in groups, each a whole
// state of the family on disk, and all of them before the lock goes; the row
// locks of its Edits go with their group.
TEST(ParadoxKeptLock, PostsReachTheFilesInGroupsAndAllBeforeTheLockGoes) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  // A session of the keeper's own counts its commits; its clock stands
  // still, so that no group is written for its age, only when it is full.
  engine::Session session("");
  engine::port::ManualClock clock;
  engine::Table keeper("NOTE");
  keeper.setSession(&session);
  keeper.setClock(&clock);
  openNotes(keeper, path, true);
  std::map<int, std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const int key = (i * 37) % 151;
    const std::string note = "n" + std::to_string(i) + std::string(static_cast<size_t>(i % 5) * 700, 'x');
    upsert(keeper, key, note);
    expected[key] = note;
    if (i % 50 == 0) {
      EXPECT_EQ(independentCheck(path), "ok\n") << i;
    }
  }
  // Far fewer writes than Posts.
  EXPECT_LT(session.ioCounters().commits, 300u / 4);
  EXPECT_GT(session.ioCounters().commits, 0u);
  keeper.keepWriteLock(false);
  EXPECT_TRUE(tableWriteLockFree(path));
  EXPECT_EQ(independentCheck(path), "ok\n");
  engine::Table other("NOTE");
  openNotes(other, path, false);
  EXPECT_EQ(other.recordCount(), static_cast<int32_t>(expected.size()));
  for (const auto& [key, note] : expected) {
    ASSERT_TRUE(other.findKey(engine::Key(key))) << key;
    EXPECT_EQ(other.fields(2).asString(), note) << key;
    // Every row the keeper edited is free to edit again.
    other.edit();
    other.cancel();
  }
}

// A Post that fails after it changed a block its group already holds (here:
// an index that lacks the entry of the row being edited, found once the row
// itself is changed) leaves the group's blocks as they were: the rows posted
// before it reach the file when the lock goes, and nothing of the failed one.
TEST(ParadoxKeptLock, APostThatFailsLeavesTheGroupsBlocksAsTheyWere) {
  ScratchDir dir;
  const std::string path = dir.file("T.DB");
  engine::TableSpec spec;
  spec.fields = {{"Cod", engine::FieldType::Long}, {"Nume", engine::FieldType::Alpha, 20},
                 {"Text", engine::FieldType::Alpha, 20}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Nume", {"Nume"}, false}};
  spec.blockSizeKb = 1;
  engine::createTable(path, engine::TableType::Paradox, spec);
  {
    engine::Table t("T");
    t.setTableName(path);
    t.open();
    for (int32_t cod = 1; cod <= 10; ++cod) {
      t.append();
      t.fields(0).setAsInteger(cod);
      t.fields(1).setAsString("r000" + std::to_string(cod % 10));
      t.fields(2).setAsString("t" + std::to_string(cod));
      t.post();
    }
  }
  // Row 5's entry in the index names another text (one that keeps the
  // index in order).
  int patched = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".X") == std::string::npos) continue;
    std::string bytes = readFile(dir.file(name));
    const size_t at = bytes.find(std::string("r0005\0", 6));
    ASSERT_NE(at, std::string::npos) << name;
    bytes[at + 5] = 'z';
    writeFile(dir.file(name), bytes);
    ++patched;
  }
  ASSERT_EQ(patched, 1);

  engine::port::ManualClock clock;  // no group is written for its age
  engine::Table keeper("T");
  keeper.setClock(&clock);
  keeper.setTableName(path);
  keeper.open();
  keeper.keepWriteLock(true);
  auto editText = [&](int32_t cod, const std::string& text) {
    ASSERT_TRUE(keeper.findKey(engine::Key(cod)));
    keeper.edit();
    keeper.fields(2).setAsString(text);
    keeper.post();
  };
  editText(3, "changed");  // its block now waits in the group
  try {
    editText(5, "lost");
    FAIL() << "the edit of a row the index lacks was posted";
  } catch (const engine::EngineError& e) {
    EXPECT_NE(std::string(e.what()).find("index out of date"), std::string::npos) << e.what();
  }
  keeper.cancel();
  keeper.keepWriteLock(false);
  keeper.close();

  engine::Table reader("T");
  reader.setTableName(path);
  reader.open();
  for (const auto& [cod, text] : std::map<int32_t, std::string>{{3, "changed"}, {5, "t5"}, {4, "t4"}, {6, "t6"}}) {
    ASSERT_TRUE(reader.findKey(engine::Key(cod)));
    EXPECT_EQ(reader.fields(2).asString(), text) << cod;
  }
}

// A writer that keeps the write lock edits rows without a lock call for each
// (it holds the edit gate), yet no Edit of another program's gets past it:
// another writer waits for the gate and gets it while the keeper goes on;
// rows that another holds stay locked to the keeper; and an Edit the keeper
// has under way when it lets go holds its row lock for real.
TEST(ParadoxKeptLock, TheEditGateKeepsEveryOtherEditOut) {
  namespace px = engine::paradox;
  using engine::port::LockKind;
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  // The keeper's time moves only as the test moves it: its waits for locks
  // the other side holds run out at once.
  engine::port::ManualClock clock;
  engine::Table keeper("NOTE");
  keeper.setClock(&clock);
  openNotes(keeper, path, true);
  for (int key = 1; key <= 10; ++key) upsert(keeper, key, "v1");
  // The other side speaks the protocol on an open file of its own, as
  // another process would.
  auto other = engine::port::defaultFileSystem().open(path, engine::port::OpenMode::ReadWrite);
  const uint64_t rows = px::kRowLockBase, rowsLength = px::kLockAreaEnd - px::kRowLockBase;
  EXPECT_FALSE(other->tryLock(px::kEditGateOffset, 1, LockKind::Shared));

  // Waiting for the gate, with the waiting mark set: the keeper lets go at
  // its next Post and goes on posting, with row locks of its own.
  std::atomic<bool> gotGate{false}, stop{false};
  std::thread waiter([&] {
    const bool marked = other->tryLock(px::kWaitingOffset, 1, LockKind::Shared);
    // Until the keeper lets go (the main thread gives up after a while).
    while (!(gotGate = other->tryLock(px::kEditGateOffset, 1, LockKind::Shared)) && !stop)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (marked) other->unlock(px::kWaitingOffset, 1);
  });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int i = 0; !gotGate && std::chrono::steady_clock::now() < giveUp; ++i) {
    clock.advance(px::kWaiterLookInterval);  // the keeper looks for waiters at every Post
    upsert(keeper, 1 + i % 10, "v2");
  }
  stop = true;
  waiter.join();
  ASSERT_TRUE(gotGate);
  upsert(keeper, 5, "v3");

  // Every row held by the other side (longer than the keeper waits): the
  // keeper's Edits are refused, its appends go on.
  keeper.keepWriteLock(false);  // its last group written, its row locks gone
  keeper.keepWriteLock(true);
  ASSERT_TRUE(other->tryLock(rows, rowsLength, LockKind::Exclusive));
  ASSERT_TRUE(keeper.findKey(engine::Key(3)));
  std::string message;
  try {
    keeper.edit();
  } catch (const engine::EngineError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("the row is locked by another user"), std::string::npos) << message;
  upsert(keeper, 11, "new");
  other->unlock(px::kEditGateOffset, 1);
  other->unlock(rows, rowsLength);
  upsert(keeper, 3, "v4");

  // The keeper holds the gate again from its next taking of the lock; its
  // Edit under way as it lets go keeps its row.
  engine::Session::defaultSession().releaseKeptLocks();
  upsert(keeper, 4, "v4");
  EXPECT_FALSE(other->tryLock(px::kEditGateOffset, 1, LockKind::Shared));
  ASSERT_TRUE(keeper.findKey(engine::Key(6)));
  keeper.edit();
  engine::Session::defaultSession().releaseKeptLocks();  // as an idle program does
  ASSERT_TRUE(other->tryLock(px::kEditGateOffset, 1, LockKind::Shared));
  EXPECT_FALSE(other->tryLock(rows, rowsLength, LockKind::Exclusive));
  keeper.fields(2).setAsString("v5");
  keeper.post();
  keeper.keepWriteLock(false);
  EXPECT_TRUE(other->tryLock(rows, rowsLength, LockKind::Exclusive));
  other->unlock(px::kWriteLockOffset, px::kLockAreaEnd - px::kWriteLockOffset);

  keeper.close();
  const std::map<int, std::string> expected{{3, "v4"}, {4, "v4"}, {5, "v3"}, {6, "v5"}, {11, "new"}};
  engine::Table table("NOTE");
  openNotes(table, path, false);
  EXPECT_EQ(table.recordCount(), 11);
  for (const auto& [key, note] : expected) {
    ASSERT_TRUE(table.findKey(engine::Key(key))) << key;
    EXPECT_EQ(table.fields(2).asString(), note) << key;
  }
  table.close();
  EXPECT_EQ(independentCheck(path), "ok\n");
}

// Another process opens and reads the family while a writer keeps the lock
// and goes on posting: the writer lets it in (it would otherwise wait until
// its patience ran out and fail).
TEST(ParadoxKeptLock, AnotherProcessOpensWhileAWriterKeepsPosting) {
  ScratchDir dir;
  const std::string path = makeNotes(dir.path());
  engine::Table table("NOTE");
  openNotes(table, path, true);
  upsert(table, 1, "one");
  const std::string out = dir.file("dump.txt");
  const std::string command = std::string(QUORVANE_CLI_PATH) + " dump " + path + " > " + out;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int key = 2; waitpid(child, &status, WNOHANG) == 0; ++key) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
    upsert(table, 2 + key % 500, "note " + std::to_string(key));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(readFile(out).find("one"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::test
