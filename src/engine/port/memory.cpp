#include "engine/port/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace quorvane::engine::port {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a block comes from the heap: too small for a huge page, and
// its few pages cost little.
constexpr size_t kMappedFrom = size_t{1} << 20;

}  // namespace

ZeroedMemory::ZeroedMemory(size_t bytes, Pages pages) : size_(bytes) {
  if (bytes == 0) return;
  if (pages == Pages::Ordinary || bytes < kMappedFrom) {
    data_ = static_cast<char*>(std::calloc(bytes, 1));
    if (!data_) throw std::bad_alloc();
    return;
  }
  // A huge page must start on a huge-page boundary: map one more, use the
  // aligned part.
  const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* at = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  mapping_ = at;
  mappingSize_ = length + kHugePage;
  const auto start = (reinterpret_cast<uintptr_t>(at) + kHugePage - 1) / kHugePage * kHugePage;
  data_ = reinterpret_cast<char*>(start);
#ifdef MADV_HUGEPAGE
  ::madvise(data_, length, MADV_HUGEPAGE);
#endif
}

ZeroedMemory::~ZeroedMemory() { release(); }

ZeroedMemory::ZeroedMemory(ZeroedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)) {}

ZeroedMemory& ZeroedMemory::operator=(ZeroedMemory&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingSize_ = std::exchange(other.mappingSize_, 0);
  }
  return *this;
}

void ZeroedMemory::release() {
  if (mapping_)
    ::munmap(mapping_, mappingSize_);
  else
    std::free(data_);
  data_ = nullptr;
  mapping_ = nullptr;
  size_ = mappingSize_ = 0;
}

}  // namespace quorvane::engine::port
