/*
 * Holds the in-memory file system to the behaviour of a real disk, from single calls up to a whole
 * table. The lock test runs one script against both the disk and memory and compares the answers
 * with one list. The test of files and names runs in memory alone and spells out the expected
 * error kinds and messages. The last test passes the file system to the table engine, writes a
 * family of files through it, then checks and reads the family back through the same object.
 */
#include "engine/port/memory_file_system.h"

#include <gtest/gtest.h>

#include "engine/error.h"
#include "engine/open.h"
#include "engine/paradox/create.h"
#include "engine/table.h"
#include "tests/support/test_support.h"

namespace quorvane::engine::port {
namespace {

using test::ScratchDir;

// The same steps on the disk and in memory give the same answers: locks
// belong to the open file, a lock of the same holder over a range replaces
// what it held there (and an unlock in its middle splits it), a length of 0
// reaches past any end, and closing a file lets all its locks go.
TEST(MemoryFileSystem, LocksBehaveAsOnDisk) {
  ScratchDir dir;
  test::writeFile(dir.file("t.db"), std::string(100, '\0'));
  MemoryFileSystem memory;
  memory.add("t.db", std::string(100, '\0'));
  // One answer for each push_back below, in order, so a step added to the script needs its answer
  // at the same position here. The three false entries are b's shared lock on 12, b's exclusive
  // lock on 13 and c's first try at 5.
  const std::vector<bool> expected = {true,  false, true, true, true,  true, true,
                                      false, true,  true, true, false, true, true};
  for (FileSystem* fs : {static_cast<FileSystem*>(&defaultFileSystem()), static_cast<FileSystem*>(&memory)}) {
    const std::string path = fs == &memory ? "t.db" : dir.file("t.db");
    SCOPED_TRACE(fs == &memory ? "in memory" : "on disk");
    auto a = fs->open(path, OpenMode::ReadWrite);
    auto b = fs->open(path, OpenMode::ReadWrite);
    std::vector<bool> answers;
    answers.push_back(a->tryLock(10, 5, LockKind::Exclusive));
    answers.push_back(b->tryLock(12, 1, LockKind::Shared));
    answers.push_back(b->tryLock(15, 1, LockKind::Exclusive));
    answers.push_back(a->tryLock(10, 5, LockKind::Shared));  // the exclusive lock becomes shared
    answers.push_back(b->tryLock(11, 1, LockKind::Shared));
    // a holds 10-14 shared by now, which lets b share byte 11 but still stands against an
    // exclusive lock.
    answers.push_back(b->lockedByOther(10, 1, LockKind::Exclusive));
    a->unlock(12, 1);  // a keeps 10-11 and 13-14
    answers.push_back(b->tryLock(12, 1, LockKind::Exclusive));
    answers.push_back(b->tryLock(13, 1, LockKind::Exclusive));
    answers.push_back(a->tryLock(1000, 0, LockKind::Exclusive));  // to the end and beyond
    answers.push_back(b->lockedByOther(uint64_t{1} << 40, 1, LockKind::Shared));
    a.reset();
    // Succeeds only once a is closed: its locks on 10-11, 13-14 and from 1000 on all lie in this
    // range. The locks b itself holds at 11, 12 and 15 do not stand in its way.
    answers.push_back(b->tryLock(0, 2000, LockKind::Exclusive));
    auto c = fs->open(path, OpenMode::ReadOnly);
    answers.push_back(c->tryLock(5, 1, LockKind::Shared));
    b->unlock(0, 0);
    answers.push_back(c->tryLock(5, 1, LockKind::Shared));
    // c now holds byte 5 shared, which does not conflict with a shared request, so the negated
    // answer is true.
    answers.push_back(!b->lockedByOther(5, 1, LockKind::Shared));
    EXPECT_EQ(answers, expected);
  }
}

TEST(MemoryFileSystem, FilesFoldersAndNamesBehaveAsOnDisk) {
  MemoryFileSystem fs;
  // Adding a file also brings its parent folders into being: /data and /data/firma are never made
  // explicitly.
  fs.add("/data/firma/NART.DB", "nart");
  fs.add("/data/Firme.DB", "firme");
  fs.makeDirectory("/data/empty");
  EXPECT_TRUE(fs.isDirectory("/data"));
  EXPECT_TRUE(fs.isDirectory("/data/firma/"));
  EXPECT_FALSE(fs.isDirectory("/data/Firme.DB"));
  EXPECT_TRUE(fs.exists("/data/Firme.DB"));
  EXPECT_FALSE(fs.exists("/data/firme.db"));
  // Direct children only, files and folders together, in byte order: capitals sort before small
  // letters.
  EXPECT_EQ(fs.list("/data"), (std::vector<std::string>{"Firme.DB", "empty", "firma"}));
  EXPECT_EQ(fs.list("/"), std::vector<std::string>{"data"});
  // The folders on the way are matched without regard to case too, while exists() above wants the
  // exact name.
  EXPECT_EQ(resolveCaseInsensitive(fs, "/DATA/FIRMA/nart.db"), "/data/firma/NART.DB");

  // A step that throws nothing is recorded as a failure. The message must match in full, and it
  // names the file without its folder.
  auto expectError = [](ErrorKind kind, const std::string& message, auto&& step) {
    try {
      step();
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expectError(ErrorKind::NotFound, "NONE.DB: cannot open: No such file or directory",
              [&] { fs.open("/data/NONE.DB", OpenMode::ReadOnly); });
  // This mode may create the file, but not the folder it would lie in.
  expectError(ErrorKind::NotFound, "T.DB: cannot open: No such file or directory",
              [&] { fs.open("/nowhere/T.DB", OpenMode::CreateReadWrite); });
  expectError(ErrorKind::Io, "Firme.DB: cannot open: File exists", [&] { fs.open("/data/Firme.DB", OpenMode::CreateNew); });
  expectError(ErrorKind::NotFound, "firma: is a directory, not a file", [&] { fs.open("/data/firma", OpenMode::ReadOnly); });

  // A name removed or renamed leaves the open file working on its bytes.
  auto open = fs.open("/data/Firme.DB", OpenMode::ReadWrite);
  fs.rename("/data/Firme.DB", "/data/Old.DB");
  // Offset 5 is the end of "firme", so this write also grows the file, to the 6 bytes expected
  // after the removal.
  open->writeAt(5, "!", 1);
  EXPECT_EQ(fs.bytesOf("/data/Old.DB"), std::string("firme!"));
  fs.remove("/data/Old.DB");
  EXPECT_EQ(open->size(), 6u);
  EXPECT_FALSE(fs.exists("/data/Old.DB"));

  // What may not be written says so, and refuses it.
  fs.setWritable("/data/firma/NART.DB", false);
  EXPECT_FALSE(fs.writableFile("/data/firma/NART.DB"));
  EXPECT_TRUE(fs.writableFile("/data/firma"));
  expectError(ErrorKind::Io, "NART.DB: cannot open: Permission denied",
              [&] { fs.open("/data/firma/NART.DB", OpenMode::ReadWrite); });
  auto reading = fs.open("/data/firma/NART.DB", OpenMode::ReadOnly);
  expectError(ErrorKind::ReadOnly, "NART.DB: cannot write: the file was opened for reading only",
              [&] { reading->writeAt(0, "x", 1); });
  fs.setWritable("/data/firma", false);
  expectError(ErrorKind::Io, "NEW.DB: cannot open: Permission denied",
              [&] { fs.open("/data/firma/NEW.DB", OpenMode::CreateNew); });

  // A file cannot grow past the capacity, as on a full disk; it stays as it was.
  fs.setCapacity(1000);
  auto file = fs.open("/data/empty/big", OpenMode::CreateNew);
  // Ends exactly at 1000, which is still allowed. The 4 bytes of NART.DB do not count against this
  // file's limit.
  file->writeAt(990, "0123456789", 10);
  expectError(ErrorKind::Io, "big: cannot write: No space left on device", [&] { file->writeAt(995, "0123456789", 10); });
  // The offset is 2^64 - 3, so offset plus length wraps round to 7: a plain comparison of that sum
  // with the capacity would let the write through.
  expectError(ErrorKind::Io, "big: cannot write: No space left on device",
              [&] { file->writeAt(~uint64_t{0} - 2, "0123456789", 10); });
  expectError(ErrorKind::Io, "big: cannot truncate: File too large", [&] { file->truncate(uint64_t{1} << 40); });
  EXPECT_EQ(file->size(), 1000u);
  file->truncate(4);
  // The first write began at 990, so the bytes before it were never written and read as zeros.
  EXPECT_EQ(fs.bytesOf("/data/empty/big"), std::string(4, '\0'));
}

// The engine keeps a table family in memory as it does on disk.
TEST(MemoryFileSystem, HoldsATableFamilyTheEngineWrites) {
  MemoryFileSystem fs;
  fs.makeDirectory("/firma");
  paradox::TableSpec spec;
  spec.fields = {{"Cod", FieldType::Long}, {"Nume", FieldType::Alpha, 20}, {"Descriere", FieldType::Memo, 20}};
  spec.keyFieldCount = 1;
  spec.indexes = {{"Nume", {"Nume"}, true}};
  spec.blockSizeKb = 1;
  paradox::createTable("/firma/NOTE.DB", spec, &fs);
  Table table("NOTE");
  table.setFileSystem(&fs);
  table.setTableName("/firma/NOTE.DB");
  table.open();
  for (int i = 0; i < 200; ++i) {
    table.append();
    // Keys run down from 200 to 1, so each new row belongs before all the earlier ones, while the
    // names repeat every 17 rows in the secondary index.
    table.fields(0).setAsInteger(200 - i);
    table.fields(1).setAsString("Nota " + std::to_string(i % 17));
    // Lengths run from 0 to 2587, so the memos cover the empty value as well as texts far longer
    // than the field's 20.
    table.fields(2).setAsString(std::string(static_cast<size_t>(i * 13), 'x'));
    table.post();
  }
  table.close();
  EXPECT_EQ(fs.list("/firma"), (std::vector<std::string>{"NOTE.DB", "NOTE.MB", "NOTE.PX", "NOTE.QJL", "NOTE.XG0", "NOTE.YG0"}));
  OpenOptions options;
  options.fileSystem = &fs;
  EXPECT_EQ(checkTable("/firma/NOTE.DB", TableType::Paradox, options), std::vector<std::string>{});
  // The small-letter name must find NOTE.DB, so opening a table ignores case in this file system
  // as well.
  auto cursor = openCursor("/firma/note.db", TableType::Paradox, options);
  ASSERT_TRUE(cursor->findKey(Key(int32_t{150})));
  // Key 150 was written when i was 50, since 200 - 50 = 150, hence a memo of 650 characters.
  EXPECT_EQ(cursor->read(2).toText(), std::string(50 * 13, 'x'));
  EXPECT_EQ(cursor->recordCount(), 200);
}

}  // namespace
}  // namespace quorvane::engine::port
