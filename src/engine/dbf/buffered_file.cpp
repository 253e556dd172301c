/*
 * Serves reads out of one window, refilled from the file when the wanted bytes are not wholly
 * inside it; readOn leaves the refill to read.
 */
#include "engine/dbf/buffered_file.h"

#include <algorithm>

namespace quorvane::engine::dbf {

// file_ is declared before size_, so it already owns the file when the size is asked, once for the
// object's life.
BufferedFile::BufferedFile(std::unique_ptr<port::File> file, size_t windowSize)
    : file_(std::move(file)), size_(file_->size()), window_(std::max<size_t>(windowSize, 1)) {}

std::string_view BufferedFile::read(uint64_t offset, size_t length, bool backward) {
  if (offset >= size_) return {};
  length = static_cast<size_t>(std::min<uint64_t>(length, size_ - offset));
  if (offset >= windowStart_ && offset + length <= windowStart_ + windowLength_)
    return std::string_view(window_.data() + (offset - windowStart_), length);
  if (length > window_.size()) {
    large_.resize(length);
    // The second resize drops what a short read left unfilled; the window stays as it was.
    large_.resize(file_->readAt(offset, large_.data(), length));
    return large_;
  }
  uint64_t start = offset;
  if (backward) {
    const uint64_t end = offset + length;
    // With a 4096-byte window, 100 bytes at 10000 give start 6004; near the file's start it is 0.
    start = end > window_.size() ? end - window_.size() : 0;
  }
  windowStart_ = start;
  windowLength_ = file_->readAt(start, window_.data(), static_cast<size_t>(std::min<uint64_t>(window_.size(), size_ - start)));
  // A short read can end before offset; 0 then avoids unsigned wraparound.
  const uint64_t available = windowStart_ + windowLength_ > offset ? windowStart_ + windowLength_ - offset : 0;
  return std::string_view(window_.data() + (offset - windowStart_), static_cast<size_t>(std::min<uint64_t>(length, available)));
}

std::string_view BufferedFile::readOn(uint64_t offset) {
  if (offset < windowStart_ || offset >= windowStart_ + windowLength_) return read(offset, window_.size());
  return std::string_view(window_.data() + (offset - windowStart_), windowStart_ + windowLength_ - offset);
}

}  // namespace quorvane::engine::dbf
