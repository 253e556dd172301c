// Large blocks of zeroed memory for the engine's in-memory tables (a search
// table over an index of a million entries takes tens of megabytes).
//
// Fresh memory from the system arrives a page at a time, each page on its
// first touch: a fault apiece, and faults are dear on some virtual machines.
// A large block is therefore asked for in huge pages where the system offers
// them, and a block that will be touched all over (a hash table's slots) can
// be filled in one call instead of page by page. Both are hints: where the
// system refuses them, the memory is the same, only slower to touch.
#pragma once

#include <cstddef>

namespace quorvane::engine::port {

class ZeroedMemory {
 public:
  enum class Touch { AsUsed, AllAtOnce };

  ZeroedMemory() = default;
  // `bytes` zero bytes (none for 0). Throws std::bad_alloc when the system
  // has no memory to give.
  explicit ZeroedMemory(size_t bytes, Touch touch = Touch::AsUsed);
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
