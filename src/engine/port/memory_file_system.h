// Files held in memory, behind the file layer's interface: a snapshot of a
// table family taken in one piece (so that a long read of it never meets a
// change another program makes meanwhile), and tests that want files no
// other process can touch.
//
// Paths are plain strings ("DIR/NAME"); a directory exists while it holds a
// file. Locks are granted at once: nobody else can see these files.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/port/file.h"
#include "engine/port/memory.h"

namespace quorvane::engine::port {

class MemoryFileSystem final : public FileSystem {
 public:
  // Puts a file in place (replacing one of that path).
  void add(const std::string& path, std::string_view bytes);
  // A file of `size` zero bytes put in place, for the caller to fill (a
  // file read straight into it, without a copy between).
  char* addZeroed(const std::string& path, size_t size);
  // The bytes of a file; empty when there is none.
  std::string bytesOf(const std::string& path) const;

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  bool writableFile(const std::string& path) override { return exists(path); }
  std::vector<std::string> list(const std::string& directory) override;
  void remove(const std::string& path) override { files_.erase(path); }
  void rename(const std::string& from, const std::string& to) override;
  void syncDirectory(const std::string&) override {}

  // A file's bytes: in large blocks of memory (a snapshot's table file is
  // tens of megabytes, asked for in huge pages where the system has them).
  struct Bytes {
    ZeroedMemory memory;
    size_t size = 0;
    std::string_view view() const { return {memory.data(), size}; }
    void resize(size_t n);
  };

 private:
  std::map<std::string, std::shared_ptr<Bytes>> files_;
};

}  // namespace quorvane::engine::port
