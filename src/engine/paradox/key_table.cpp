#include "engine/paradox/key_table.h"

#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace quorvane::engine::paradox {

namespace {

uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

size_t slotCountFor(size_t keys) {
  size_t count = 16;
  while (count < keys * 2) count *= 2;
  return count;
}

}  // namespace

KeyTable::KeyTable(size_t expectedKeys, size_t expectedKeyBytes) {
  arena_.reserve(expectedKeyBytes);
  entries_.reserve(expectedKeys);
  slots_.assign(slotCountFor(expectedKeys), Slot{0, 0});
  mask_ = slots_.size() - 1;
}

size_t KeyTable::slotFor(std::string_view key, uint64_t hash) const {
  const uint32_t tag = tagOf(hash);
  for (size_t i = static_cast<size_t>(hash) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0) return i;
    if (slot.tag != tag) continue;
    const Entry& e = entries_[slot.entry - 1];
    if (e.length == key.size() && std::memcmp(arena_.data() + e.offset, key.data(), key.size()) == 0) return i;
  }
}

void KeyTable::add(std::string_view key, int64_t position) {
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  const uint64_t hash = hashOf(key);
  Slot& slot = slots_[slotFor(key, hash)];
  if (slot.entry != 0) return;
  if (entries_.size() >= std::numeric_limits<uint32_t>::max()) throw std::length_error("too many keys");
  entries_.push_back({arena_.size(), key.size(), position});
  arena_.append(key);
  slot = {tagOf(hash), static_cast<uint32_t>(entries_.size())};
}

int64_t KeyTable::find(std::string_view key) const {
  const Slot& slot = slots_[slotFor(key, hashOf(key))];
  return slot.entry == 0 ? -1 : entries_[slot.entry - 1].position;
}

void KeyTable::grow() {
  std::vector<Slot> old(slotCountFor((entries_.size() + 1) * 2), Slot{0, 0});
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.entry == 0) continue;
    const Entry& e = entries_[s.entry - 1];
    const std::string_view key(arena_.data() + e.offset, e.length);
    slots_[slotFor(key, hashOf(key))] = s;
  }
}

}  // namespace quorvane::engine::paradox
