/*
 * Writes reports straight to file descriptors and answers where paths lead. createOutput and
 * standardOutput both make the process ignore SIGPIPE, then wrap a descriptor in FdOutput, which
 * closes it only if it owns it.
 */
#include "engine/port/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "engine/error.h"
#include "engine/port/file.h"

namespace quorvane::engine::port {

namespace {

// A closed pipe would otherwise end the process between two Posts of a run
// instead of failing the write that met it.
void keepBrokenPipesFromKilling() { ::signal(SIGPIPE, SIG_IGN); }

class FdOutput final : public OutputStream {
 public:
  FdOutput(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  ~FdOutput() override {
    if (owned_) ::close(fd_);
  }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // May take only part of the bytes: if 4096 of 10000 go out, the loop continues with the
      // other 5904.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // A signal came before anything was written, so the same bytes are tried again.
        if (errno == EINTR) continue;
        throw tableError(name_, std::string("cannot write: ") + std::strerror(errno), ErrorKind::Io);
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  const std::string& name() const override { return name_; }

 private:
  int fd_;
  std::string name_;
  bool owned_;
};

}  // namespace

std::unique_ptr<OutputStream> createOutput(const std::string& path) {
  const std::string& name = path;
  // An existing file is emptied here, before the first write. The umask narrows 0666, and
  // O_CLOEXEC keeps the descriptor out of programs the process executes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    throw tableError(name, std::string("cannot be written: ") + std::strerror(errno),
                     errno == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  keepBrokenPipesFromKilling();
  return std::make_unique<FdOutput>(fd, name, true);
}

std::unique_ptr<OutputStream> standardOutput() {
  keepBrokenPipesFromKilling();
  return std::make_unique<FdOutput>(STDOUT_FILENO, "standard output", false);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // A path that cannot be examined equals nothing, not even itself.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string resolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  // realpath fails for a file not yet made, so its folder is resolved instead: "out/r.txt", with
  // "out" a link to "/data", gives "/data/r.txt".
  const std::string directory = directoryOf(path);
  if (!::realpath(directory.empty() ? "." : directory.c_str(), resolved)) return {};
  return joinPath(resolved, fileNameOf(path));
}

}  // namespace quorvane::engine::port
