#include "engine/port/file.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "engine/error.h"
#include "engine/port/fault_injection.h"
#include "tests/support/test_support.h"

namespace quorvane::engine::port {
namespace {

using test::ScratchDir;
using test::writeFile;

TEST(CaseInsensitiveLookup, FindsSiblingsCopiedFromWindows) {
  ScratchDir dir;
  writeFile(dir.file("T.db"), "x");
  writeFile(dir.file("t.MB"), "x");
  FileSystem& fs = defaultFileSystem();
  EXPECT_EQ(findCaseInsensitive(fs, dir.path(), "T.MB"), dir.file("t.MB"));
  EXPECT_EQ(findCaseInsensitive(fs, dir.path(), "t.DB"), dir.file("T.db"));
  EXPECT_EQ(findCaseInsensitive(fs, dir.path(), "T.PX"), std::nullopt);
  EXPECT_EQ(resolveCaseInsensitive(fs, dir.file("T.DB")), dir.file("T.db"));
  EXPECT_EQ(resolveCaseInsensitive(fs, dir.file("NONE.DB")), std::nullopt);
}

TEST(ByteRangeLocks, TwoOpenFilesConflictEvenInOneProcess) {
  ScratchDir dir;
  writeFile(dir.file("t.db"), std::string(100, '\0'));
  FileSystem& fs = defaultFileSystem();
  auto a = fs.open(dir.file("t.db"), OpenMode::ReadWrite);
  auto b = fs.open(dir.file("t.db"), OpenMode::ReadWrite);
  ASSERT_TRUE(a->tryLock(10, 5, LockKind::Exclusive));
  EXPECT_FALSE(b->tryLock(12, 1, LockKind::Shared));
  EXPECT_TRUE(b->tryLock(15, 1, LockKind::Exclusive));
  EXPECT_FALSE(b->tryLock(10, 1, LockKind::Exclusive));
  a->unlock(10, 5);
  EXPECT_TRUE(b->tryLock(10, 1, LockKind::Exclusive));
  ASSERT_TRUE(a->tryLock(50, 1, LockKind::Shared));
  EXPECT_TRUE(b->tryLock(50, 1, LockKind::Shared));
}

// A file opened for writing is read and written through a mapping where it
// can be: every other opener must see each write at once, growth and
// shortening included, and a file cut short by another program must give
// short reads, never a crash.
TEST(WritableFiles, EveryWriteIsSeenAtOnceHoweverTheFileChanges) {
  ScratchDir dir;
  const std::string path = dir.file("t.db");
  writeFile(path, std::string(10000, 'a'));
  FileSystem& fs = defaultFileSystem();
  auto writer = fs.open(path, OpenMode::ReadWrite);
  auto other = fs.open(path, OpenMode::ReadWrite);
  auto reader = fs.open(path, OpenMode::ReadOnly);
  auto read = [](File& f, uint64_t offset, size_t n) {
    std::string bytes(n, '\0');
    bytes.resize(f.readAt(offset, bytes.data(), n));
    return bytes;
  };

  writer->writeAt(5000, "inside", 6);
  EXPECT_EQ(read(*reader, 5000, 6), "inside");
  EXPECT_EQ(read(*other, 4999, 8), "ainsidea");
  writer->writeAt(9998, "grows", 5);  // past the end: the file grows
  EXPECT_EQ(writer->size(), 10003u);
  EXPECT_EQ(read(*other, 9996, 10), "aagrows");
  writer->writeAt(10001, "WS", 2);  // inside the grown part
  EXPECT_EQ(read(*reader, 9998, 5), "groWS");
  other->writeAt(20000, "far", 3);  // grown by another opener
  EXPECT_EQ(read(*writer, 20000, 3), "far");

  other->truncate(100);  // cut short by another opener
  EXPECT_EQ(read(*writer, 5000, 6), "");
  EXPECT_EQ(read(*writer, 90, 20), std::string(10, 'a'));
  writer->writeAt(4000, "back", 4);
  EXPECT_EQ(read(*reader, 4000, 4), "back");
  EXPECT_EQ(reader->size(), 4004u);
  writer->truncate(50);
  EXPECT_EQ(read(*writer, 0, 100), std::string(50, 'a'));
  EXPECT_EQ(test::readFile(path), std::string(50, 'a'));

  // Growing a page at a time, far past what the mapping reaches ahead of
  // the end, and writing each new piece again (then through the mapping).
  uint64_t end = 50;
  for (uint64_t at = 50; at < 700000; at += 4096) {
    writer->writeAt(at, "new", 3);
    ASSERT_EQ(read(*other, at, 3), "new") << at;
    writer->writeAt(at + 1, "EW", 2);
    ASSERT_EQ(read(*reader, at, 3), "nEW") << at;
    end = at + 3;
  }
  EXPECT_EQ(reader->size(), end);
  EXPECT_EQ(read(*writer, end - 3, 10), "nEW");
}

// The search for a record by its first bytes looks at a mapped file where it
// lies: it must find what a copy would, by every length of prefix, and a file
// cut short by another program must give "cut short", never a crash.
// 3000 records of 16 bytes after a 100-byte head: "rec" + 4 digits + 'x' * 9,
// record 2999 also as 2998's twin in its first 8 bytes.
std::string recordsFile() {
  std::string bytes(100, 'h');
  for (int i = 0; i < 3000; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", i == 2999 ? 2998 : i);
    bytes += "rec" + std::string(number) + std::string(9, i == 2999 ? 'y' : 'x');
  }
  return bytes;
}

TEST(RecordSearch, FindsWhatACopyWouldAndSurvivesACutFile) {
  ScratchDir dir;
  const std::string path = dir.file("t.db");
  const std::string bytes = recordsFile();
  writeFile(path, bytes);
  FileSystem& fs = defaultFileSystem();
  auto writable = fs.open(path, OpenMode::ReadWrite);  // mapped
  auto readOnly = fs.open(path, OpenMode::ReadOnly);   // read by system calls
  EXPECT_TRUE(writable->readsInPlace());

  struct Case {
    uint64_t offset;
    size_t count;
    std::string prefix;
    size_t found;
  };
  const std::vector<Case> cases = {
      {100, 3000, "rec0000", 0},
      {100, 3000, "rec2500xxxxxxxxx", 2500},  // the whole record
      {100, 3000, "rec2998y", 2999},         // past its twin
      {100, 3000, "rec2998x", 2998},
      {100, 3000, "re", 0},                  // shorter than a word
      {100, 3000, "", 0},
      {100, 3000, "rec0042x", 42},
      {100 + 16 * 43, 100, "rec0042", 100},  // before the range: none
      {100, 3000, "rec3000", 3000},
      {100, 3000, "rec0001xxxxxxxxxx", 3000},  // longer than a record
      {100, 0, "rec", 0},
  };
  for (File* file : {writable.get(), readOnly.get()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.prefix + " in " + std::to_string(c.count) + (file == readOnly.get() ? " read" : " mapped"));
      EXPECT_EQ(file->findRecord(c.offset, 16, c.count, c.prefix), std::optional<size_t>(c.found));
    }
    EXPECT_EQ(file->findRecord(100, 16, 3001, "none"), std::nullopt);  // past the end
  }
  EXPECT_EQ(findRecordIn(std::string_view(bytes).substr(100), 16, "rec1234"), 1234u);

  fs.open(path, OpenMode::ReadWrite)->truncate(1000);  // cut short by another opener
  for (File* file : {writable.get(), readOnly.get()}) {
    EXPECT_EQ(file->findRecord(100, 16, 3000, "rec2500"), std::nullopt);
    EXPECT_EQ(file->findRecord(100, 16, 50, "rec0049"), std::optional<size_t>(49));
    EXPECT_EQ(file->findRecord(100, 16, 57, "rec0049"), std::nullopt);  // the last one cut
  }
}

// The pass that reads a piece of every block (their headers) reads from the
// mapping where it can: it must read what piece-by-piece reads would, and
// report a file cut short by another program instead of crashing.
TEST(RecordSearch, ReadsEveryPieceOrReportsACutFile) {
  ScratchDir dir;
  const std::string path = dir.file("t.db");
  std::string bytes = recordsFile();
  bytes.resize(60000, 'z');  // pieces more than a page apart, too
  writeFile(path, bytes);
  FileSystem& fs = defaultFileSystem();
  auto writable = fs.open(path, OpenMode::ReadWrite);
  auto readOnly = fs.open(path, OpenMode::ReadOnly);
  struct Case {
    uint64_t offset;
    size_t stride, count, size;
  };
  const std::vector<Case> cases = {{100, 16, 3000, 7}, {0, 8000, 8, 6}, {59994, 1, 6, 1}, {5, 4096, 1, 4096}, {0, 9, 0, 3}};
  for (File* file : {writable.get(), readOnly.get()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + " every " + std::to_string(c.stride));
      std::string expected;
      for (size_t i = 0; i < c.count; ++i) expected += bytes.substr(c.offset + i * c.stride, c.size);
      std::string out(c.count * c.size, '?');
      ASSERT_TRUE(file->readEvery(c.offset, c.stride, c.count, c.size, out.data()));
      EXPECT_EQ(out, expected);
    }
    std::string out(8 * 5006, '?');
    EXPECT_FALSE(file->readEvery(0, 8000, 8, 5006, out.data()));  // the last piece runs past the end
  }
  fs.open(path, OpenMode::ReadWrite)->truncate(12000);  // cut short by another opener
  for (File* file : {writable.get(), readOnly.get()}) {
    std::string out(8 * 6, '?');
    EXPECT_FALSE(file->readEvery(0, 5000, 8, 6, out.data()));
    ASSERT_TRUE(file->readEvery(0, 5000, 3, 6, out.data()));
    EXPECT_EQ(out.substr(0, 18), bytes.substr(0, 6) + bytes.substr(5000, 6) + bytes.substr(10000, 6));
  }
}

TEST(FaultInjection, CrashLeavesHalfAWriteAndDropsTheRest) {
  ScratchDir dir;
  writeFile(dir.file("f"), "abcdefgh");
  FaultInjectingFileSystem fs;
  auto f = fs.open(dir.file("f"), OpenMode::ReadWrite);
  fs.arm(FaultInjectingFileSystem::Fault::Crash, 2);
  f->writeAt(0, "XY", 2);
  EXPECT_THROW(f->writeAt(4, "1234", 4), SimulatedCrash);
  EXPECT_THROW(f->writeAt(6, "zz", 2), SimulatedCrash);
  EXPECT_EQ(test::readFile(dir.file("f")), "XYcd12gh");
  EXPECT_TRUE(fs.crashed());
}

TEST(FaultInjection, IoErrorFailsOneOperation) {
  ScratchDir dir;
  writeFile(dir.file("f"), "abcd");
  FaultInjectingFileSystem fs;
  auto f = fs.open(dir.file("f"), OpenMode::ReadWrite);
  fs.arm(FaultInjectingFileSystem::Fault::IoError, 1);
  EXPECT_THROW(f->writeAt(0, "Z", 1), EngineError);
  f->writeAt(1, "Q", 1);
  EXPECT_EQ(test::readFile(dir.file("f")), "aQcd");
}

}  // namespace
}  // namespace quorvane::engine::port
