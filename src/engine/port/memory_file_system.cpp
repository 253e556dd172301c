#include "engine/port/memory_file_system.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"

namespace quorvane::engine::port {

namespace {

class MemoryFile final : public File {
 public:
  MemoryFile(std::string path, std::shared_ptr<MemoryFileSystem::Bytes> bytes, bool writable)
      : path_(std::move(path)), bytes_(std::move(bytes)), writable_(writable) {}

  size_t readAt(uint64_t offset, void* buffer, size_t n) override {
    if (offset >= bytes_->size) return 0;
    n = std::min<size_t>(n, bytes_->size - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes_->memory.data() + offset, n);
    return n;
  }
  void writeAt(uint64_t offset, const void* buffer, size_t n) override {
    if (!writable_) throw tableError(fileNameOf(path_), "the file was opened for reading only", ErrorKind::ReadOnly);
    if (bytes_->size < offset + n) bytes_->resize(static_cast<size_t>(offset + n));
    std::memcpy(bytes_->memory.data() + offset, buffer, n);
  }
  // Reads are copies out of memory: a reader gains nothing by keeping
  // copies of its own.
  bool readsInPlace() const override { return true; }
  uint64_t size() override { return bytes_->size; }
  void truncate(uint64_t size) override { bytes_->resize(static_cast<size_t>(size)); }
  void sync() override {}
  bool tryLock(uint64_t, uint64_t, LockKind) override { return true; }
  void unlock(uint64_t, uint64_t) override {}
  bool lockedByOther(uint64_t, uint64_t, LockKind) override { return false; }
  const std::string& path() const override { return path_; }
  bool writable() const override { return writable_; }

 private:
  std::string path_;
  std::shared_ptr<MemoryFileSystem::Bytes> bytes_;
  bool writable_;
};

}  // namespace

void MemoryFileSystem::Bytes::resize(size_t n) {
  if (n > memory.size()) {
    ZeroedMemory larger(std::max(n, memory.size() * 2), ZeroedMemory::Pages::Huge);
    if (size) std::memcpy(larger.data(), memory.data(), size);
    memory = std::move(larger);
  } else if (n < size) {
    std::memset(memory.data() + n, 0, size - n);  // what a later growth shows is zero
  }
  size = n;
}

void MemoryFileSystem::add(const std::string& path, std::string_view bytes) {
  std::memcpy(addZeroed(path, bytes.size()), bytes.data(), bytes.size());
}

char* MemoryFileSystem::addZeroed(const std::string& path, size_t size) {
  auto bytes = std::make_shared<Bytes>();
  bytes->resize(size);
  files_[path] = bytes;
  return bytes->memory.data();
}

std::string MemoryFileSystem::bytesOf(const std::string& path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? std::string() : std::string(it->second->view());
}

std::unique_ptr<File> MemoryFileSystem::open(const std::string& path, OpenMode mode) {
  auto it = files_.find(path);
  if (it == files_.end()) {
    if (mode != OpenMode::CreateReadWrite && mode != OpenMode::CreateNew)
      throw tableError(fileNameOf(path), "no such file", ErrorKind::NotFound);
    it = files_.emplace(path, std::make_shared<Bytes>()).first;
  } else if (mode == OpenMode::CreateNew) {
    throw tableError(fileNameOf(path), "the file exists already", ErrorKind::Io);
  }
  return std::make_unique<MemoryFile>(path, it->second, mode != OpenMode::ReadOnly);
}

bool MemoryFileSystem::exists(const std::string& path) { return files_.count(path) > 0 || isDirectory(path); }

bool MemoryFileSystem::isDirectory(const std::string& path) {
  const std::string prefix = path.empty() || path == "." ? std::string() : path + "/";
  return std::any_of(files_.begin(), files_.end(), [&](const auto& f) {
    return f.first.compare(0, prefix.size(), prefix) == 0 && f.first.find('/', prefix.size()) == std::string::npos;
  });
}

std::vector<std::string> MemoryFileSystem::list(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& [path, bytes] : files_)
    if ((directoryOf(path).empty() ? "." : directoryOf(path)) == (directory.empty() ? "." : directory))
      names.push_back(fileNameOf(path));
  return names;
}

void MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  const auto it = files_.find(from);
  if (it == files_.end()) throw tableError(fileNameOf(from), "no such file", ErrorKind::NotFound);
  files_[to] = it->second;
  files_.erase(from);
}

}  // namespace quorvane::engine::port
