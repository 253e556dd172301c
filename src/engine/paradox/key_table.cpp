/*
 * Maps byte-string keys to 64-bit positions by hashing. Adding and finding share one probe, which
 * ends at the key's slot or at the free slot where it belongs. Slots refer to entries by offset,
 * so the arena can move to larger memory without their being touched. Entries are never removed,
 * which lets the slots be rebuilt from the arena alone.
 */
#include "engine/paradox/key_table.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quorvane::engine::paradox {

namespace {

uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// A power of two, so that count - 1 works as a bit mask, and at least twice the keys: 9 keys need
// 18, which gives 32.
size_t slotCountFor(size_t keys) {
  size_t count = 16;
  while (count < keys * 2) count *= 2;
  return count;
}

constexpr size_t kPositionSize = sizeof(int64_t);
constexpr size_t kEntryHead = kPositionSize + sizeof(uint32_t);

int64_t positionAt(const char* entry) {
  int64_t position;
  // Copied out because an entry starts wherever the key before it ended, at any alignment.
  std::memcpy(&position, entry, kPositionSize);
  return position;
}

uint32_t lengthAt(const char* entry) {
  uint32_t length;
  std::memcpy(&length, entry + kPositionSize, sizeof length);
  return length;
}

}  // namespace

// Every slot is probed by the keys added (hashes spread them evenly), so
// the slots are touched all at once; the arena is touched as it fills, and
// an expectation it does not reach costs no memory.
KeyTable::KeyTable(size_t expectedKeys, size_t expectedKeyBytes)
    : arena_(expectedKeyBytes + expectedKeys * kEntryHead),
      slots_(slotCountFor(expectedKeys) * sizeof(Slot)) {
  mask_ = slotCountFor(expectedKeys) - 1;
}

uint64_t KeyTable::hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

void KeyTable::prefetch(uint64_t hash) const { __builtin_prefetch(&slots()[static_cast<size_t>(hash) & mask_]); }

size_t KeyTable::slotFor(std::string_view key, uint64_t hash) const {
  const uint32_t tag = tagOf(hash);
  // Ends because add keeps at least half of the slots free.
  for (size_t i = static_cast<size_t>(hash) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots()[i];
    if (slot.place == 0) return i;
    if (slot.tag != tag) continue;
    const char* entry = arena_.data() + (slot.place - 1);
    // Equal tags do not prove equal keys; comparing lengths first keeps memcmp within the entry.
    if (lengthAt(entry) == key.size() && std::memcmp(entry + kEntryHead, key.data(), key.size()) == 0) return i;
  }
}

void KeyTable::add(std::string_view key, int64_t position, uint64_t hash) {
  // Must precede slotFor, since growing replaces the slots. With 16 slots the ninth key triggers
  // it, and they become 64.
  if ((keys_ + 1) * 2 > mask_ + 1) grow();
  Slot& slot = slots()[slotFor(key, hash)];
  if (slot.place != 0) return;
  // Places are 32-bit: the arena stays below 4 GB.
  const size_t offset = arenaUsed_;
  // Keeps offset + 1 and the length within 32 bits. Entries accepted earlier passed the same test,
  // so the subtraction cannot wrap.
  if (kEntryHead + key.size() > std::numeric_limits<uint32_t>::max() - 1 - offset)
    throw std::length_error("the keys take too much memory");
  const uint32_t length = static_cast<uint32_t>(key.size());
  char head[kEntryHead];
  std::memcpy(head, &position, kPositionSize);
  std::memcpy(head + kPositionSize, &length, sizeof length);
  appendToArena(head, kEntryHead);
  appendToArena(key.data(), key.size());
  slot = {tagOf(hash), static_cast<uint32_t>(offset + 1)};
  ++keys_;
}

void KeyTable::appendToArena(const void* bytes, size_t n) {
  if (arenaUsed_ + n > arena_.size()) {
    port::ZeroedMemory larger(std::max(arena_.size() * 2, arenaUsed_ + n + 4096));
    // Only offsets survive this move; pointers into the old arena do not.
    if (arenaUsed_ > 0) std::memcpy(larger.data(), arena_.data(), arenaUsed_);
    arena_ = std::move(larger);
  }
  if (n > 0) std::memcpy(arena_.data() + arenaUsed_, bytes, n);
  arenaUsed_ += n;
}

int64_t KeyTable::find(std::string_view key) const {
  const Slot& slot = slots()[slotFor(key, hashOf(key))];
  return slot.place == 0 ? -1 : positionAt(arena_.data() + (slot.place - 1));
}

void KeyTable::grow() {
  // The arena holds every key once, in the order added: walked as it lies.
  const size_t count = slotCountFor((keys_ + 1) * 2);
  slots_ = port::ZeroedMemory(count * sizeof(Slot));
  // Set before the loop, because slotFor probes with it.
  mask_ = count - 1;
  for (size_t offset = 0; offset < arenaUsed_;) {
    const char* entry = arena_.data() + offset;
    const std::string_view key(entry + kEntryHead, lengthAt(entry));
    const uint64_t hash = hashOf(key);
    slots()[slotFor(key, hash)] = {tagOf(hash), static_cast<uint32_t>(offset + 1)};
    offset += kEntryHead + key.size();
  }
}

}  // namespace quorvane::engine::paradox
