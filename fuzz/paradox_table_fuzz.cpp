// Feeds arbitrary bytes to the Paradox reader as a table file (and, split at
// a marker, as its primary index), reading every row and checking the family.
// Any failure must be an EngineError.
//
// Run: paradox_table_fuzz -max_len=65536 CORPUS_DIR (seed it with the test
// tables' .DB files).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "engine/error.h"
#include "engine/paradox/check.h"
#include "engine/paradox/family.h"
#include "engine/paradox/paradox_cursor.h"
#include "engine/port/file.h"

namespace {

using namespace quorvane::engine;

class MemoryFile : public port::File {
 public:
  MemoryFile(const std::string& path, const std::string& data) : path_(path), data_(data) {}
  size_t readAt(uint64_t offset, void* buffer, size_t n) override {
    if (offset >= data_.size()) return 0;
    n = std::min<size_t>(n, data_.size() - offset);
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
  }
  void writeAt(uint64_t, const void*, size_t) override { throw EngineError("read-only", ErrorKind::ReadOnly); }
  uint64_t size() override { return data_.size(); }
  void truncate(uint64_t) override {}
  void sync() override {}
  bool tryLock(uint64_t, uint64_t, port::LockKind) override { return true; }
  void unlock(uint64_t, uint64_t) override {}
  bool lockedByOther(uint64_t, uint64_t, port::LockKind) override { return false; }
  const std::string& path() const override { return path_; }
  bool writable() const override { return false; }

 private:
  std::string path_;
  const std::string& data_;
};

class MemoryFileSystem : public port::FileSystem {
 public:
  std::map<std::string, std::string> files;
  std::unique_ptr<port::File> open(const std::string& path, port::OpenMode) override {
    auto it = files.find(port::fileNameOf(path));
    if (it == files.end()) throw EngineError(path + ": missing", ErrorKind::NotFound);
    return std::make_unique<MemoryFile>(path, it->second);
  }
  bool exists(const std::string& path) override { return files.count(port::fileNameOf(path)) != 0; }
  bool isDirectory(const std::string&) override { return false; }
  bool writableFile(const std::string&) override { return false; }
  std::vector<std::string> list(const std::string&) override {
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.first);
    return names;
  }
  void remove(const std::string&) override {}
  void rename(const std::string&, const std::string&) override {}
  void syncDirectory(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  MemoryFileSystem fs;
  const size_t split = input.find("#PX#");
  fs.files["T.DB"] = input.substr(0, split);
  if (split != std::string::npos) fs.files["T.PX"] = input.substr(split + 4);
  OpenOptions options;
  options.fileSystem = &fs;
  try {
    paradox::ParadoxCursor cursor(paradox::Family::openWithStoredKey("T.DB", options), "");
    for (bool more = cursor.first(); more; more = cursor.next())
      for (size_t f = 0; f < cursor.info().fields.size(); ++f) cursor.read(static_cast<int>(f)).toDumpText();
    if (cursor.info().keyFieldCount > 0) cursor.findKey(Key(std::string("1")));
  } catch (const EngineError&) {
  }
  try {
    paradox::checkFamily(*paradox::Family::openWithStoredKey("T.DB", options));
  } catch (const EngineError&) {
  }
  return 0;
}
