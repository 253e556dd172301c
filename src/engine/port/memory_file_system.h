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

#include "engine/port/file.h"

namespace quorvane::engine::port {

class MemoryFileSystem final : public FileSystem {
 public:
  // Puts a file in place (replacing one of that path).
  void add(const std::string& path, std::string bytes);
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

 private:
  std::map<std::string, std::shared_ptr<std::string>> files_;
};

}  // namespace quorvane::engine::port
