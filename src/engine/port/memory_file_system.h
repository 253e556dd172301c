// A file system held in memory, for tests and fuzzing: a table family can be
// made, damaged, written and compared without touching a disk.
//
// It behaves as the engine expects of the real one (file.h):
//  - a file is a node shared by every File opened on it; removing or renaming
//    a name leaves open Files working on the node they opened;
//  - directories are the folders named by the files' paths, plus those made
//    with makeDirectory;
//  - byte-range locks are those of open file descriptions: they belong to the
//    File that took them, so two Files of one process conflict, and they go
//    when the File closes; lock() waits for the holder to let go, up to its
//    timeout, and is woken as soon as it does;
//  - a file may not grow past the capacity (setCapacity): such a write or
//    truncation fails with EngineError(Io), as a full disk would, and a
//    damaged header or journal asking for a file of many gigabytes costs no
//    memory.
// A file or folder marked read-only (setWritable) refuses to be opened for
// writing and says so through writableFile(), as one the user may not write.
//
// All of it is safe to use from several threads.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/port/file.h"

namespace quorvane::engine::port {

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Creates or replaces the file at `path` with `bytes` (its folders appear
  // with it).
  void setFile(const std::string& path, std::string bytes);
  // The bytes of the file at `path`; nullopt when there is none.
  std::optional<std::string> file(const std::string& path) const;
  // Every file, by path.
  std::map<std::string, std::string> files() const;
  void makeDirectory(const std::string& path);
  // A file or folder that may not be written (false) or may again (true).
  void setWritable(const std::string& path, bool writable);
  // The longest a file may grow (bytes); 1 GiB unless set.
  void setCapacity(uint64_t bytes);

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  bool writableFile(const std::string& path) override;
  std::vector<std::string> list(const std::string& directory) override;
  void remove(const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  void syncDirectory(const std::string&) override {}

  struct Node;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::engine::port
