// Reads of a file through one window of memory, so that walking records or
// memo blocks in file order costs one system call per window, not per value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/port/file.h"

namespace quorvane::engine::dbf {

class BufferedFile {
 public:
  BufferedFile(std::unique_ptr<port::File> file, size_t windowSize);

  uint64_t size() const { return size_; }
  const std::string& path() const { return file_->path(); }

  // The bytes [offset, offset + length), fewer where the file ends first.
  // The view is valid until the next call. `backward` says that the caller
  // is walking towards the start of the file, so the window ends at the
  // bytes asked for instead of beginning there.
  std::string_view read(uint64_t offset, size_t length, bool backward = false);
  // The bytes from `offset` to the end of the window holding it (empty at
  // the end of the file), for scanning forward without knowing how far.
  std::string_view readOn(uint64_t offset);

 private:
  std::unique_ptr<port::File> file_;
  uint64_t size_;
  std::vector<char> window_;
  uint64_t windowStart_ = 0;
  size_t windowLength_ = 0;
  std::string large_;  // for reads longer than the window
};

}  // namespace quorvane::engine::dbf
