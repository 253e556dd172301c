// Files held in memory, behind the file layer's interface: a snapshot of a
// table family taken in one piece (so that a long read of it never meets a
// change another program makes meanwhile), and tests and fuzzing, which make,
// damage, write and compare families without touching a disk.
//
// It behaves as the engine expects of the real one (file.h):
//  - a file is a node shared by every File opened on it; removing or renaming
//    a name leaves open Files working on the node they opened;
//  - directories are the folders named by the files' paths, plus those made
//    with makeDirectory;
//  - byte-range locks are those of open file descriptions: they belong to the
//    File that took them, so two Files of one process conflict (a reader and
//    a writer of one process meet as two programs do), and they go when the
//    File closes;
//  - a file may not grow past the capacity (setCapacity): such a write or
//    truncation fails with EngineError(Io), as on a full disk, and a damaged
//    header or journal asking for a file of many gigabytes costs no memory.
// A file or folder marked read-only (setWritable) refuses to be opened for
// writing and says so through writableFile(), as one the user may not write.
//
// Not for use from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/port/file.h"
#include "engine/port/memory.h"

namespace quorvane::engine::port {

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // Puts a file in place (replacing the bytes of one of that path; its
  // folders appear with it).
  void add(const std::string& path, std::string_view bytes);
  // A file of `size` zero bytes put in place, for the caller to fill (a
  // file read straight into it, without a copy between).
  char* addZeroed(const std::string& path, size_t size);
  // The bytes of a file; empty when there is none.
  std::string bytesOf(const std::string& path) const;
  // Every file, by path.
  std::map<std::string, std::string> files() const;
  void makeDirectory(const std::string& path);
  // A file or folder that may not be written (false) or may again (true).
  void setWritable(const std::string& path, bool writable);
  // The longest a file may grow (bytes) by writes through a File; no limit
  // unless set.
  void setCapacity(uint64_t bytes);

  std::unique_ptr<File> open(const std::string& path, OpenMode mode) override;
  bool exists(const std::string& path) override;
  bool isDirectory(const std::string& path) override;
  bool writableFile(const std::string& path) override;
  std::vector<std::string> list(const std::string& directory) override;
  void remove(const std::string& path) override;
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
  struct Node;
  struct Shared;

 private:
  // Shared with the Files opened, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorvane::engine::port
