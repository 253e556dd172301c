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
