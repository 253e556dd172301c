// The table a search of an index whose order is not reproduced here looks
// keys up in: each distinct key (a byte string) and the first position it
// was added with.
//
// Built in one pass over an index of up to millions of entries, so it holds
// each key with its position and length in one arena, and the slots in one
// open-addressing array (linear probing, at most half full): no allocation
// per key. A table that large does not fit a processor's caches, so a lookup
// is made to touch as few places as it can: one slot, and the key's place in
// the arena only where the hashes agree.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/port/memory.h"

namespace quorvane::engine::paradox {

class KeyTable {
 public:
  // The expected sizes only spare regrowing (and copying) the table.
  explicit KeyTable(size_t expectedKeys = 0, size_t expectedKeyBytes = 0);

  // A key already in the table keeps the position it was first added with.
  void add(std::string_view key, int64_t position) { add(key, position, hashOf(key)); }
  // The same with the key's hash (hashOf) worked out before, so that a
  // build can announce the keys it adds next (prefetch): their slots, each
  // likely a cache miss, are then fetched together instead of one by one.
  void add(std::string_view key, int64_t position, uint64_t hash);
  static uint64_t hashOf(std::string_view key);
  void prefetch(uint64_t hash) const;
  // The key's position; -1 when it is not in the table.
  int64_t find(std::string_view key) const;
  size_t size() const { return keys_; }

 private:
  struct Slot {
    uint32_t tag;    // high bits of the key's hash
    uint32_t place;  // 1 + the offset of the key's entry in arena_; 0: the slot is free
  };
  // The slot holding `key`, or the free slot where it would go.
  size_t slotFor(std::string_view key, uint64_t hash) const;
  void grow();
  const Slot* slots() const { return reinterpret_cast<const Slot*>(slots_.data()); }
  Slot* slots() { return reinterpret_cast<Slot*>(slots_.data()); }
  void appendToArena(const void* bytes, size_t n);

  // Entries one after another: the position (8 bytes), the key's length
  // (4 bytes), the key's bytes; the first arenaUsed_ bytes are taken.
  port::ZeroedMemory arena_;
  size_t arenaUsed_ = 0;
  port::ZeroedMemory slots_;  // all-zero bytes are free slots
  size_t mask_ = 0;
  size_t keys_ = 0;
};

}  // namespace quorvane::engine::paradox
