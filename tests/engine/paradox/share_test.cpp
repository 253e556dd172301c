// Tables on a file share, where every read, write and lock is a request to
// the server: read a piece at a time, kept while nothing says they changed,
// and written a group of Posts at a time in a few requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/port/clock.h"
#include "engine/session.h"
#include "engine/table.h"
#include "tests/engine/paradox/paradox_test_support.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

using engine::Key;

// The rows of a table, or the error that stopped reading them.
std::string readAll(const std::string& path, engine::OpenOptions options) {
  options.readOnly = true;
  try {
    auto cursor = engine::openCursor(path, engine::TableType::Paradox, options);
    return dumpRows(*cursor);
  } catch (const engine::EngineError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(ParadoxOnAShare, EveryTableReadsAsFromALocalDisk) {
  // Real families of every kind (short last blocks, blocks of 1 to 32 KB,
  // damaged ones), and an encrypted copy, whose blocks a piece brings in
  // still encrypted.
  ScratchDir dir;
  std::vector<std::pair<std::string, engine::OpenOptions>> tables;
  for (const std::string& table : paradoxFixtureTables())
    if (table.find("encrypt/") == std::string::npos) tables.emplace_back(fixturePath(table), engine::OpenOptions{});
  tables.emplace_back(makeEncryptedCopy(fixturePath("paradox/paradoxdriver/db"), "CUSTOMER", dir.path(), "Geheim7"),
                      withPassword("Geheim7"));
  for (auto& [path, options] : tables) {
    SCOPED_TRACE(path);
    const std::string local = readAll(path, options);
    ShareLikeFileSystem share;
    options.fileSystem = &share;
    EXPECT_EQ(readAll(path, options), local);
  }
}

// A notes-shaped table of `rows` rows: keys 2, 4, ... with names "Nota 00002".
std::string notesTable(const std::string& dir, int rows) {
  const std::string path = makeNotes(dir);
  engine::Table table("NOTE");
  table.setTableName(path);
  table.open();
  table.keepWriteLock(true);
  for (int i = 1; i <= rows; ++i) {
    table.append();
    table.fields(0).setAsInteger(2 * i);
    table.fields(1).setAsString("Nota " + std::string(5 - std::to_string(2 * i).size(), '0') + std::to_string(2 * i));
    table.fields(2).setAsString("scurt " + std::to_string(i));
    table.post();
  }
  return path;
}

std::string nameOf(int key) {
  const std::string digits = std::to_string(key);
  return "Nota " + std::string(5 - digits.size(), '0') + digits;
}

// The requests that reading the files of a family whole costs, a piece at a
// time, and a few more (headers, locks).
long piecesOf(const std::string& dir, long more) {
  long pieces = more;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    pieces += static_cast<long>((entry.file_size() + 256 * 1024 - 1) / (256 * 1024));
  return pieces;
}

TEST(ParadoxOnAShare, AReaderThatKeepsItsReadsReadsEachBlockOnceAndLooksAgainWhenTold) {
  ScratchDir dir;
  const std::string path = notesTable(dir.path(), 3000);
  std::vector<int> keys;
  for (int i = 1; i <= 3000; ++i) keys.push_back(2 * i);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));

  ShareLikeFileSystem share;
  engine::Table reader("NOTE");
  reader.setFileSystem(&share);
  reader.setTableName(path);
  reader.setIndexName("Nume");
  reader.open();
  reader.keepReads(true);
  // Every row, by its name through the case-insensitive index, in a random
  // order: the table and its index are read once, a piece at a time.
  for (int key : keys) {
    ASSERT_TRUE(reader.findKey(Key(nameOf(key)))) << key;
    ASSERT_EQ(reader.fields(0).asInteger(), key);
  }
  EXPECT_LE(share.requests.all(), piecesOf(dir.path(), 12));
  share.reset();
  for (int key : keys) ASSERT_TRUE(reader.findKey(Key(nameOf(key)))) << key;
  EXPECT_EQ(share.requests.all(), 0);

  // Another program renames a row and adds one. What the reader keeps is the
  // table as it was, whole: the old name still finds its row as it was.
  {
    engine::Table writer("NOTE");
    writer.setTableName(path);
    writer.open();
    ASSERT_TRUE(writer.findKey(Key(int32_t{1000})));
    writer.edit();
    writer.fields(1).setAsString("Redenumit");
    writer.post();
    writer.append();
    writer.fields(0).setAsInteger(7);
    writer.fields(1).setAsString("Nou");
    writer.post();
  }
  ASSERT_TRUE(reader.findKey(Key(nameOf(1000))));
  EXPECT_EQ(reader.fields(1).asString(), nameOf(1000));
  EXPECT_FALSE(reader.findKey(Key(std::string("Nou"))));
  EXPECT_EQ(share.requests.all(), 0);
  // Told to look again, it sees both at its next search.
  reader.keepReads(false);
  ASSERT_TRUE(reader.findKey(Key(std::string("redenumit"))));
  EXPECT_EQ(reader.fields(0).asInteger(), 1000);
  EXPECT_FALSE(reader.findKey(Key(nameOf(1000))));
  ASSERT_TRUE(reader.findKey(Key(std::string("Nou"))));
  EXPECT_EQ(reader.fields(0).asInteger(), 7);
}

void upsert(engine::Table& table, int key, const std::string& note) {
  if (table.findKey(Key(key))) {
    table.edit();
  } else {
    table.append();
    table.fields(0).setAsInteger(key);
    table.fields(1).setAsString(nameOf(key));
  }
  table.fields(2).setAsString(note);
  table.post();
}

TEST(ParadoxOnAShare, AWriterKeepingTheLockReadsEachBlockOnceAndWritesAGroupInAFewRequests) {
  ScratchDir dir;
  const std::string path = notesTable(dir.path(), 3000);
  std::map<int, std::string> expected;
  for (int i = 1; i <= 3000; ++i) expected[2 * i] = "scurt " + std::to_string(i);

  // Groups are cut by their size alone: the keeper's clock stands still.
  ShareLikeFileSystem share;
  engine::port::ManualClock clock;
  engine::Session session("");
  engine::Table keeper("NOTE");
  keeper.setFileSystem(&share);
  keeper.setClock(&clock);
  keeper.setSession(&session);
  keeper.setTableName(path);
  keeper.open();
  keeper.keepWriteLock(true);
  // Edits and appends all over the table, in a random order of keys; every
  // third note too long for the row, in the blob file, whose units the group
  // holds past the file's end until it is written.
  std::mt19937 random(11);
  auto posts = [&](int count, int from) {
    for (int i = 0; i < count; ++i) {
      const int key = 1 + static_cast<int>(random() % 6000);
      const std::string note =
          "nou " + std::to_string(from + i) + (i % 3 == 0 ? std::string(100 + random() % 5000, 'm') : "");
      upsert(keeper, key, note);
      expected[key] = note;
    }
  };
  posts(1000, 0);
  // A fraction of a request a Post: the files read once, each group written
  // in a few requests (the journal, the headers, the blocks near each other
  // in one write), the lock kept.
  EXPECT_LE(share.requests.all(), 1000 / 4);
  EXPECT_LE(share.requests.reads, piecesOf(dir.path(), 12));
  EXPECT_GE(session.ioCounters().commits, 3u);

  // The lock goes and comes back with nobody writing meanwhile: what the
  // keeper read stays, and a look at the .DB header says so.
  keeper.keepWriteLock(false);
  keeper.keepWriteLock(true);
  share.reset();
  posts(10, 1000);
  EXPECT_LE(share.requests.reads, 4);

  // It goes to another writer, who splits blocks and moves rows: the keeper
  // learns of it from the header when it takes the lock again, and builds
  // on what the other wrote.
  keeper.keepWriteLock(false);
  {
    engine::Table other("NOTE");
    other.setTableName(path);
    other.open();
    for (int key = 1; key <= 6000; key += 7) {
      upsert(other, key, "altul " + std::to_string(key));
      expected[key] = "altul " + std::to_string(key);
    }
  }
  keeper.keepWriteLock(true);
  posts(500, 2000);
  keeper.close();

  EXPECT_EQ(joinedLines(engine::checkTable(path, engine::TableType::Paradox, {})), "");
  EXPECT_EQ(independentCheck(path), "ok\n");
  engine::Table table("NOTE");
  table.setTableName(path);
  table.setReadOnly(true);
  table.open();
  EXPECT_EQ(table.recordCount(), static_cast<int32_t>(expected.size()));
  std::map<int, std::string> found;
  for (table.first(); !table.eof(); table.next()) found[table.fields(0).asInteger()] = table.fields(2).asString();
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace quorvane::test
