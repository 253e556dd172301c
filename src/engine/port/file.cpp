#include "engine/port/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/error.h"

namespace quorvane::engine::port {

namespace {

EngineError ioError(const std::string& path, const std::string& what, int err) {
  return tableError(fileNameOf(path), what + ": " + std::strerror(err),
                    err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

// A copy to or from a file's mapping meets SIGBUS where another program has
// cut the file shorter since it was mapped. While a copy is under way its
// thread's guard catches that, and the copy reports failure instead.
// Volatile: the compiler knows memcpy does not read it, and would otherwise
// drop the store made before the copy.
thread_local sigjmp_buf* volatile tCopyGuard = nullptr;
struct sigaction gPreviousBusAction;

void onBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = tCopyGuard) {
    tCopyGuard = nullptr;
    siglongjmp(*guard, 1);
  }
  // Not a copy of ours: whatever the program had before.
  const struct sigaction& previous = gPreviousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) return previous.sa_sigaction(signal, info, context);
  if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
    return previous.sa_handler(signal);
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void installBusGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;  // left by a jump, never returned from
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPreviousBusAction);
  });
}

// False when the mapped pages are gone.
bool guardedCopy(void* to, const void* from, size_t n) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  tCopyGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopyGuard = nullptr;
  return true;
}

// Runs `access` over mapped bytes under the same guard as a copy: false
// when the mapped pages are gone. The jump out of `access` skips its
// frames: it must own nothing that needs destroying.
template <class Access>
bool guarded(Access&& access) {
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) return false;
  tCopyGuard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  access();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopyGuard = nullptr;
  return true;
}

// Pieces far apart (a block header every few pages) each wait for memory:
// the pieces a few places ahead are asked for meanwhile.
void gather(const char* from, size_t stride, size_t count, size_t size, char* out) {
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(from + (i + kAhead) * stride);
    std::memcpy(out + i * size, from + i * stride, size);
  }
}

// True for the file systems of local disks and memory, where a page written
// through a mapping is the page every opener reads. On a network share
// (SMB, NFS) other machines see such a page only when it is written back,
// long after the Post returned, and perhaps in pieces: there every write
// must be a system call.
bool mapsCoherently(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// A file opened for writing on a local disk is mapped (shared) as far as it
// reaches: a Post reads and writes a few small pieces of several files, and
// each piece is then a copy in memory instead of a system call. What is
// written into the mapping is in the operating system's cache at once, as a
// write would put it: other programs read it, and it outlives this process.
// Pieces beyond the mapping (the file grew) go through the system calls, and
// the mapping follows the file's new length.
//
// The first store into a page of a shared mapping costs a fault (the system
// marks the page dirty), dearer than a write call; a page written once is
// mostly written again (headers, the journal, the blocks rows go into), so
// a piece goes through the mapping only into pages this object has written
// before, and through a write call otherwise.
class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, bool writable)
      : fd_(fd), path_(std::move(path)), writable_(writable), mappable_(writable && mapsCoherently(fd)) {
    if (mappable_) {
      installBusGuard();
      mapTo(size());
    }
  }
  ~PosixFile() override {
    mapTo(0);
    ::close(fd_);
  }

  size_t readAt(uint64_t offset, void* buffer, size_t n) override {
    if (n == 0) return 0;
    if (mappable_ && offset + n > mapped_) {
      const uint64_t now = size();
      if (now > mapped_) mapTo(now);
    }
    if (offset + n <= mapped_) {
      if (guardedCopy(buffer, map_ + offset, n)) return n;
      mapTo(0);  // the file was cut: read what is left
    }
    size_t done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < n) {
      ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw ioError(path_, "cannot read", errno);
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }

  std::optional<size_t> findRecord(uint64_t offset, size_t stride, size_t count, std::string_view prefix) override {
    const uint64_t n = uint64_t{stride} * count;
    if (n == 0 || prefix.size() > stride) return File::findRecord(offset, stride, count, prefix);
    if (mappable_ && offset + n > mapped_) {
      const uint64_t now = size();
      if (now > mapped_) mapTo(now);
    }
    if (offset + n <= mapped_) {
      const std::string_view records(map_ + offset, static_cast<size_t>(n));
      size_t found = count;
      if (guarded([&] { found = findRecordIn(records, stride, prefix); })) return found;
      mapTo(0);  // the file was cut: read what is left
    }
    return File::findRecord(offset, stride, count, prefix);
  }

  bool readsInPlace() const override { return mapped_ > 0; }

  bool readEvery(uint64_t offset, size_t stride, size_t count, size_t size, char* out) override {
    if (count == 0 || size == 0) return true;
    const uint64_t end = offset + uint64_t{stride} * (count - 1) + size;
    if (mappable_ && end > mapped_) {
      const uint64_t now = this->size();
      if (now > mapped_) mapTo(now);
    }
    if (end <= mapped_) {
#ifdef MADV_POPULATE_READ
      // Pieces pages apart each cost a fault when first touched (dear on
      // some virtual machines): the pages are mapped in one call instead.
      if (stride >= kPage) {
        const uint64_t first = offset / kPage * kPage;
        ::madvise(map_ + first, static_cast<size_t>(end - first), MADV_POPULATE_READ);
      }
#endif
      const char* from = map_ + offset;
      if (guarded([&] { gather(from, stride, count, size, out); })) return true;
      mapTo(0);  // the file was cut: read what is left
    }
    return File::readEvery(offset, stride, count, size, out);
  }

  void writeAt(uint64_t offset, const void* buffer, size_t n) override {
    if (n == 0) return;
    // Pages written past the end (the file grows) count as written too: a
    // block added at the end is written again by the next Posts.
    const bool again = mappable_ && writtenBefore(offset, n);
    if (mappable_ && offset + n <= mapped_ && (again || prepareForWriting(offset, n))) {
      if (guardedCopy(map_ + offset, buffer, n)) return;
      mapTo(0);
    }
    size_t done = 0;
    auto* in = static_cast<const char*>(buffer);
    while (done < n) {
      ssize_t r = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        throw ioError(path_, "cannot write", errno);
      }
      done += static_cast<size_t>(r);
    }
    if (mappable_ && offset + n > mapped_) {
      mapTo(offset + n);
      // The pages the file grew by are written again soon (the next Posts
      // fill a block added at the end).
      if (offset + n <= mapped_) prepareForWriting(offset, n);
    }
  }

  // Makes the mapping's pages of a piece writable at once, in one call
  // (each page's first store would fault otherwise); false where the system
  // cannot, and the piece is then written by a call instead.
  bool prepareForWriting(uint64_t offset, size_t n) {
#ifdef MADV_POPULATE_WRITE
    if (!populates_) return false;
    const uint64_t first = offset / kPage * kPage, end = (offset + n + kPage - 1) / kPage * kPage;
    if (::madvise(map_ + first, static_cast<size_t>(end - first), MADV_POPULATE_WRITE) == 0) return true;
    if (errno == EINVAL) populates_ = false;  // a kernel before 5.14
    return false;
#else
    (void)offset;
    (void)n;
    return false;
#endif
  }

  // True when every page of the piece was written by this object before;
  // marks them written.
  bool writtenBefore(uint64_t offset, size_t n) {
    const uint64_t first = offset / kPage, last = (offset + n - 1) / kPage;
    if (last >= writtenPages_.size()) writtenPages_.resize(static_cast<size_t>(last + 1), false);
    bool all = true;
    for (uint64_t p = first; p <= last; ++p) {
      if (!writtenPages_[p]) all = false;
      writtenPages_[p] = true;
    }
    return all;
  }

  uint64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw ioError(path_, "cannot stat", errno);
    const auto length = static_cast<uint64_t>(st.st_size);
    // Another opener cut the file (a rollback): the mapping must not reach
    // past its end, where a write into the last page would be lost.
    if (length < mapped_) mapTo(length);
    return length;
  }

  void truncate(uint64_t size) override {
    if (size < mapped_) mapTo(size);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw ioError(path_, "cannot truncate", errno);
  }

  void sync() override {
    // Pages changed through the mapping are the file's dirty pages as any
    // written ones are: the sync covers them.
    if (::fdatasync(fd_) != 0) throw ioError(path_, "cannot sync", errno);
  }

  static struct flock lockRange(short type, uint64_t offset, uint64_t length) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    return fl;
  }
  static short lockType(LockKind kind) { return kind == LockKind::Shared ? F_RDLCK : F_WRLCK; }

  bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
    struct flock fl = lockRange(lockType(kind), offset, length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw ioError(path_, "cannot lock", errno);
  }

  void unlock(uint64_t offset, uint64_t length) override {
    struct flock fl = lockRange(F_UNLCK, offset, length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) throw ioError(path_, "cannot unlock", errno);
  }

  bool lockedByOther(uint64_t offset, uint64_t length, LockKind kind) override {
    struct flock fl = lockRange(lockType(kind), offset, length);
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) throw ioError(path_, "cannot look at the locks of", errno);
    return fl.l_type != F_UNLCK;
  }

  const std::string& path() const override { return path_; }
  bool writable() const override { return writable_; }

 private:
  // Lets the mapping serve the first `length` bytes (none for 0). The
  // mapping itself reaches further than the file: a file that grows a block
  // at a time (a group of Posts adds one) then grows into it without a
  // system call, as pages past the end become the file's once it reaches
  // them. Only the first `length` bytes are ever touched, so the part past
  // the end costs nothing. A mapping that cannot be made leaves the file to
  // the system calls.
  void mapTo(uint64_t length) {
    if (length == mapped_) return;
    if (length > 0 && length <= reserved_) {
      mapped_ = length;
      return;
    }
    void* at = MAP_FAILED;
    const uint64_t reserve = length + std::max<uint64_t>(length / 4, kGrowthReserve);
    if (length > 0 && map_)
      at = ::mremap(map_, reserved_, reserve, MREMAP_MAYMOVE);
    else if (length > 0)
      at = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (at == MAP_FAILED) {
      if (map_) ::munmap(map_, reserved_);
      map_ = nullptr;
      mapped_ = reserved_ = 0;
      return;
    }
    map_ = static_cast<char*>(at);
    mapped_ = length;
    reserved_ = reserve;
  }

  int fd_;
  std::string path_;
  bool writable_;
  bool mappable_;
  char* map_ = nullptr;
  uint64_t mapped_ = 0;    // the bytes the mapping serves, within the file
  uint64_t reserved_ = 0;  // the length of the mapping
  static constexpr uint64_t kGrowthReserve = 256 * 1024;
  static constexpr uint64_t kPage = 4096;
  std::vector<bool> writtenPages_;
  bool populates_ = true;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::ReadOnly: flags |= O_RDONLY; break;
      case OpenMode::ReadWrite: flags |= O_RDWR; break;
      case OpenMode::CreateReadWrite: flags |= O_RDWR | O_CREAT; break;
      case OpenMode::CreateNew: flags |= O_RDWR | O_CREAT | O_EXCL; break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) throw ioError(path, "cannot open", errno);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      throw tableError(fileNameOf(path), "is a directory, not a file", ErrorKind::NotFound);
    }
    return std::make_unique<PosixFile>(fd, path, mode != OpenMode::ReadOnly);
  }

  bool exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  bool isDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool writableFile(const std::string& path) override { return ::access(path.c_str(), W_OK) == 0; }

  std::vector<std::string> list(const std::string& directory) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
  }

  void remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw ioError(path, "cannot remove", errno);
  }

  void rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) throw ioError(from, "cannot rename", errno);
  }

  void syncDirectory(const std::string& directory) override {
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
  }
};

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

size_t findRecordIn(std::string_view records, size_t stride, std::string_view prefix) {
  const size_t count = stride == 0 ? 0 : records.size() / stride;
  if (prefix.size() > stride) return count;
  // A key's first bytes tell most records apart: compared as one word
  // before the rest.
  const size_t head = prefix.size() >= 8 ? 8 : prefix.size() >= 4 ? 4 : 0;
  const auto wordAt = [head](const char* bytes) -> uint64_t {
    if (head == 8) {
      uint64_t word;
      std::memcpy(&word, bytes, 8);
      return word;
    }
    if (head == 4) {
      uint32_t word;
      std::memcpy(&word, bytes, 4);
      return word;
    }
    return 0;
  };
  const uint64_t wanted = wordAt(prefix.data());
  for (size_t i = 0; i < count; ++i) {
    const char* record = records.data() + i * stride;
    if (wordAt(record) == wanted && std::memcmp(record + head, prefix.data() + head, prefix.size() - head) == 0)
      return i;
  }
  return count;
}

std::optional<size_t> File::findRecord(uint64_t offset, size_t stride, size_t count, std::string_view prefix) {
  std::string records(stride * count, '\0');
  if (readAt(offset, records.data(), records.size()) != records.size()) return std::nullopt;
  return findRecordIn(records, stride, prefix);
}

bool File::readEvery(uint64_t offset, size_t stride, size_t count, size_t size, char* out) {
  for (size_t i = 0; i < count; ++i)
    if (readAt(offset + uint64_t{stride} * i, out + i * size, size) != size) return false;
  return true;
}

FileSystem& defaultFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::optional<std::string> findCaseInsensitive(FileSystem& fs, const std::string& directory,
                                               const std::string& name) {
  std::string exact = joinPath(directory, name);
  if (fs.exists(exact)) return exact;
  for (const std::string& entry : fs.list(directory))
    if (equalsIgnoringAsciiCase(entry, name)) return joinPath(directory, entry);
  return std::nullopt;
}

std::optional<std::string> resolveCaseInsensitive(FileSystem& fs, const std::string& path) {
  if (fs.exists(path)) return path;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return findCaseInsensitive(fs, "", path);
  std::string name = path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  // A root "/" stays "/"; a missing parent is itself matched without regard
  // to case (a company folder "demo" for a short name "DEMO").
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  if (!fs.isDirectory(parent)) {
    auto resolvedParent = resolveCaseInsensitive(fs, parent);
    if (!resolvedParent || !fs.isDirectory(*resolvedParent)) return std::nullopt;
    parent = *resolvedParent;
  }
  return findCaseInsensitive(fs, parent, name);
}

}  // namespace quorvane::engine::port
