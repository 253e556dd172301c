#include "engine/port/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "engine/error.h"

namespace quorvane::engine::port {

namespace {

EngineError ioError(const std::string& path, const std::string& what, int err) {
  return tableError(fileNameOf(path), what + ": " + std::strerror(err),
                    err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path, bool writable) : fd_(fd), path_(std::move(path)), writable_(writable) {}
  ~PosixFile() override { ::close(fd_); }

  size_t readAt(uint64_t offset, void* buffer, size_t n) override {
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

  void writeAt(uint64_t offset, const void* buffer, size_t n) override {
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
  }

  uint64_t size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw ioError(path_, "cannot stat", errno);
    return static_cast<uint64_t>(st.st_size);
  }

  void truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw ioError(path_, "cannot truncate", errno);
  }

  void sync() override {
    if (::fdatasync(fd_) != 0) throw ioError(path_, "cannot sync", errno);
  }

  bool tryLock(uint64_t offset, uint64_t length, LockKind kind) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw ioError(path_, "cannot lock", errno);
  }

  bool lock(uint64_t offset, uint64_t length, LockKind kind, std::chrono::milliseconds timeout) override {
    // OFD locks have no timed wait; poll with a short back-off.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      if (tryLock(offset, length, kind)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
  }

  void unlock(uint64_t offset, uint64_t length) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) throw ioError(path_, "cannot unlock", errno);
  }

  const std::string& path() const override { return path_; }
  bool writable() const override { return writable_; }

 private:
  int fd_;
  std::string path_;
  bool writable_;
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
