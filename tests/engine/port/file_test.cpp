#include "engine/port/file.h"

#include <gtest/gtest.h>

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
  EXPECT_FALSE(b->lock(10, 1, LockKind::Exclusive, std::chrono::milliseconds(30)));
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
