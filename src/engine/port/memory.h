// Large blocks of zeroed memory: a snapshot's copy of a table file (tens of
// megabytes, read once from end to end), the engine's in-memory tables.
//
// Fresh memory from the system arrives a page at a time, each page on its
// first touch: a fault apiece, and faults are dear on some virtual machines.
// A block asked for in huge pages (Pages::Huge) takes a fault every two
// megabytes instead; where the system refuses them, the memory is the same,
// only slower to touch. (A dump of a million rows spends a third less time in
// the system with its snapshot in huge pages; a search table, touched here
// and there, gains nothing measurable, and takes ordinary pages.)
#pragma once

#include <cstddef>

namespace quorvane::engine::port {

class ZeroedMemory {
 public:
  enum class Pages { Ordinary, Huge };

  ZeroedMemory() = default;
  // `bytes` zero bytes (none for 0). Throws std::bad_alloc when the system
  // has no memory to give.
  explicit ZeroedMemory(size_t bytes, Pages pages = Pages::Ordinary);
  ~ZeroedMemory();
  ZeroedMemory(ZeroedMemory&& other) noexcept;
  ZeroedMemory& operator=(ZeroedMemory&& other) noexcept;
  ZeroedMemory(const ZeroedMemory&) = delete;
  ZeroedMemory& operator=(const ZeroedMemory&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void release();
  char* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // null: data_ came from the heap
  size_t mappingSize_ = 0;
};

}  // namespace quorvane::engine::port
