// The share mount that the tests and the share benchmark run on: it must
// count every request where it happened, pass locks on between processes
// and let them go with the file that took them, and the engine must use it
// as it uses a network share (a system call for every read and write).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "engine/port/file.h"
#include "tests/support/test_support.h"

namespace quorvane::test {
namespace {

constexpr unsigned long kFuseMagic = 0x65735546;

bool onShareMount() {
  struct statfs fs;
  return ::statfs(scratchRoot().c_str(), &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kFuseMagic;
}

#define REQUIRE_SHARE_MOUNT() \
  if (!onShareMount()) GTEST_SKIP() << "the scratch folder " << scratchRoot() << " is not a share mount"

std::string control() { return scratchRoot() + "/.share_mount"; }

// The counts of one file ("reads" -> 2, ...), by its path within the mount;
// empty when the mount has counted nothing on it.
std::map<std::string, uint64_t> countsOf(const std::string& path) {
  // Cut as text: a path function would look the name up, and count.
  const std::string relative = path.substr(scratchRoot().size() + 1);
  std::istringstream lines(readFile(control()));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string tag, name;
    words >> tag >> name;
    if (tag != "file" || name != relative) continue;
    std::map<std::string, uint64_t> counts;
    std::string key;
    uint64_t value;
    while (words >> key >> value) counts[key] = value;
    return counts;
  }
  return {};
}

std::map<std::string, uint64_t> since(const std::map<std::string, uint64_t>& before,
                                      const std::map<std::string, uint64_t>& after) {
  std::map<std::string, uint64_t> d;
  for (const auto& [key, value] : after) d[key] = value - (before.count(key) ? before.at(key) : 0);
  return d;
}

int ofdLock(int fd, short type, off_t start, off_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// The kernel tells the mount that a file was closed after the close has
// returned: what that lets go of is let go a moment later.
template <class Condition>
bool soon(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Each system call on a file of the mount is one request of its kind,
// counted for that file; the control file stays out of listings and of the
// counts, and a reset clears them.
TEST(ShareMount, CountsEachCallAsOneRequestOfItsKindForItsFile) {
  REQUIRE_SHARE_MOUNT();
  ScratchDir dir;
  const std::string path = dir.file("counted.bin");
  writeFile(path, std::string(8192, 'x'));

  const auto before = countsOf(path);
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char buffer[100];
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 0), 100);
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 4096), 100);
  ASSERT_EQ(::pread(fd, buffer, sizeof buffer, 8000), 100);
  ASSERT_EQ(::pwrite(fd, buffer, 10, 20), 10);
  ASSERT_EQ(::fdatasync(fd), 0);
  ASSERT_EQ(ofdLock(fd, F_WRLCK, 0, 1), 0);
  ASSERT_EQ(ofdLock(fd, F_UNLCK, 0, 1), 0);
  ::close(fd);
  auto d = since(before, countsOf(path));
  EXPECT_EQ(d["reads"], 3u);
  EXPECT_EQ(d["read-bytes"], 300u);
  EXPECT_EQ(d["writes"], 1u);
  EXPECT_EQ(d["written-bytes"], 10u);
  EXPECT_EQ(d["syncs"], 1u);
  EXPECT_EQ(d["locks"], 2u);
  EXPECT_EQ(d["opens"], 1u);

  // A name that is not there is asked for too.
  struct stat st;
  EXPECT_NE(::stat(dir.file("missing.db").c_str(), &st), 0);
  EXPECT_EQ(countsOf(dir.file("missing.db"))["lookups"], 1u);

  for (const auto& entry : std::filesystem::directory_iterator(scratchRoot()))
    EXPECT_NE(entry.path().filename(), ".share_mount");
  EXPECT_EQ(readFile(control()).find(".share_mount"), std::string::npos);

  writeFile(control(), "reset\n");
  EXPECT_TRUE(countsOf(path).empty());
}

// The engine writes and reads a file on the mount by system calls, each a
// request, as on a network share: nothing is mapped.
TEST(ShareMount, TheEngineReadsAndWritesThereByCalls) {
  REQUIRE_SHARE_MOUNT();
  ScratchDir dir;
  const std::string path = dir.file("t.db");
  writeFile(path, std::string(16384, 'a'));
  auto& fs = engine::port::defaultFileSystem();
  const auto before = countsOf(path);
  auto file = fs.open(path, engine::port::OpenMode::ReadWrite);
  EXPECT_FALSE(file->readsInPlace());
  file->writeAt(100, "bcd", 3);
  file->writeAt(9000, "efg", 3);
  char bytes[3];
  ASSERT_EQ(file->readAt(100, bytes, 3), 3u);
  EXPECT_EQ(std::string(bytes, 3), "bcd");
  ASSERT_EQ(file->readAt(9000, bytes, 3), 3u);
  EXPECT_EQ(std::string(bytes, 3), "efg");
  ASSERT_TRUE(file->tryLock(0, 1, engine::port::LockKind::Exclusive));
  file->unlock(0, 1);
  auto d = since(before, countsOf(path));
  EXPECT_EQ(d["writes"], 2u);
  EXPECT_EQ(d["reads"], 2u);
  EXPECT_EQ(d["locks"], 2u);
}

// A lock taken through the mount holds against another process and against
// another open file of this one, and goes with the open file that took it,
// also when its process ends without unlocking.
TEST(ShareMount, LocksHoldBetweenProcessesAndGoWithTheirFile) {
  REQUIRE_SHARE_MOUNT();
  ScratchDir dir;
  const std::string path = dir.file("locked.db");
  writeFile(path, std::string(100, '\0'));

  // The exit status of a child that tries the lock: 0 taken, 1 refused.
  auto otherProcessTakes = [&](short type, off_t start) {
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(path.c_str(), O_RDWR);
      ::_exit(fd >= 0 && ofdLock(fd, type, start, 1) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };

  int a = ::open(path.c_str(), O_RDWR);
  int b = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(ofdLock(a, F_WRLCK, 10, 5), 0);
  EXPECT_EQ(ofdLock(b, F_RDLCK, 12, 1), EAGAIN);
  EXPECT_FALSE(otherProcessTakes(F_RDLCK, 12));
  EXPECT_TRUE(otherProcessTakes(F_WRLCK, 20));
  EXPECT_EQ(ofdLock(a, F_WRLCK, 12, 1), 0) << "an open file's own lock never stands in its way";

  struct flock probe;
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_start = 14;
  probe.l_len = 1;
  ASSERT_EQ(::fcntl(b, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK);
  EXPECT_EQ(probe.l_start, 10);

  ::close(a);
  EXPECT_TRUE(soon([&] { return ofdLock(b, F_WRLCK, 10, 5) == 0; }));
  ::close(b);
  // The mount hears of the close a moment later. (Looked at through a file
  // that lets its lock go before it closes: a close's own is late too.)
  ASSERT_TRUE(soon([&] {
    const int probe = ::open(path.c_str(), O_RDWR);
    const bool taken = probe >= 0 && ofdLock(probe, F_WRLCK, 0, 100) == 0;
    if (taken) ofdLock(probe, F_UNLCK, 0, 100);
    if (probe >= 0) ::close(probe);
    return taken;
  }));

  // A process that ends holding a lock leaves nothing behind.
  pid_t holder = ::fork();
  if (holder == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    ::_exit(fd >= 0 && ofdLock(fd, F_WRLCK, 0, 100) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(soon([&] { return otherProcessTakes(F_WRLCK, 50); }));
}

// A close reaches the mount after the process has gone on, perhaps after it
// opened the file again and locked it through the new open file, which the
// kernel then names as the same lock owner as the closed one (their place in
// its memory): the late close must take the closed file's locks with it (a
// killed writer's), and none of the new file's, or a writer gets in beside a
// reader that holds the lock.
TEST(ShareMount, AFileClosedLateLetsGoOfNoLockOfAFileOpenedSince) {
  REQUIRE_SHARE_MOUNT();
  ScratchDir dir;
  const std::string path = dir.file("reopened.db");
  writeFile(path, std::string(100, '\0'));
  const std::string relative = path.substr(scratchRoot().size() + 1);
  writeFile(control(), "late-close-us 20000 " + relative + "\n");
  ASSERT_TRUE(soon([&] { return countsOf(path)["closed"] == 1; }));  // the write above
  int grantedBesideTheReader = 0, leftAfterItsClose = 0;
  for (int round = 0; round < 20; ++round) {
    const uint64_t closed = countsOf(path)["closed"];
    int first = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_EQ(ofdLock(first, F_RDLCK, 0, 1), 0);
    ASSERT_EQ(ofdLock(first, F_UNLCK, 0, 1), 0);
    ASSERT_EQ(ofdLock(first, F_WRLCK, 1, 1), 0);  // held at the close
    ::close(first);
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(ofdLock(reader, F_RDLCK, 0, 1), 0);
    ASSERT_TRUE(soon([&] { return countsOf(path)["closed"] > closed; }));
    int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    if (ofdLock(writer, F_WRLCK, 0, 1) == 0) ++grantedBesideTheReader;
    if (ofdLock(writer, F_WRLCK, 1, 1) != 0) ++leftAfterItsClose;
    ::close(writer);
    ::close(reader);
    // The three closes of the round are handled before the next begins.
    ASSERT_TRUE(soon([&] { return countsOf(path)["closed"] == closed + 3; }));
  }
  writeFile(control(), "late-close-us 0\n");
  EXPECT_EQ(grantedBesideTheReader, 0);
  EXPECT_EQ(leftAfterItsClose, 0);
}

}  // namespace
}  // namespace quorvane::test
