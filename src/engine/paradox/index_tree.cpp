#include "engine/paradox/index_tree.h"

#include <algorithm>
#include <cstring>

#include "engine/error.h"
#include "engine/paradox/field_codec.h"

namespace quorvane::engine::paradox {

IndexEntry decodeIndexEntry(std::string_view record) {
  IndexEntry e;
  const size_t keySize = record.size() - kIndexEntryTrailer;
  e.key = std::string(record.substr(0, keySize));
  e.child = static_cast<uint16_t>(decodeSortableInteger(record.substr(keySize, 2)));
  e.count = static_cast<uint16_t>(decodeSortableInteger(record.substr(keySize + 2, 2)));
  e.third = static_cast<uint16_t>(decodeSortableInteger(record.substr(keySize + 4, 2)));
  return e;
}

std::string encodeIndexEntry(const IndexEntry& entry) {
  std::string out = entry.key;
  out.resize(entry.key.size() + kIndexEntryTrailer);
  size_t at = entry.key.size();
  for (uint16_t v : {entry.child, static_cast<uint16_t>(entry.count), entry.third}) {
    out[at] = static_cast<char>((v >> 8) ^ 0x80);  // big-endian, the top bit flipped
    out[at + 1] = static_cast<char>(v & 0xFF);
    at += 2;
  }
  return out;
}

int compareKeyPrefix(std::string_view a, std::string_view b, size_t n) {
  const size_t m = std::min({n, a.size(), b.size()});
  const int c = std::memcmp(a.data(), b.data(), m);
  if (c != 0 || m == n) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::vector<IndexEntry> IndexTree::entries(uint32_t block) {
  const uint32_t count = file_.recordsIn(block);
  const std::string& data = file_.block(block);
  std::vector<IndexEntry> out;
  out.reserve(count);
  const size_t size = file_.recordSize();
  for (uint32_t i = 0; i < count; ++i)
    out.push_back(decodeIndexEntry(std::string_view(data).substr(BlockHeader::kSize + i * size, size)));
  return out;
}

std::vector<TreeStep> IndexTree::descend(const std::function<bool(std::string_view)>& before) {
  std::vector<TreeStep> path;
  const FileHeader& h = file_.header();
  if (h.recordCount == 0 || h.indexRoot == 0 || h.indexLevels == 0) return path;
  uint32_t block = h.indexRoot;
  for (int level = h.indexLevels; level >= 1; --level) {
    std::vector<IndexEntry> list = entries(block);
    if (list.empty()) file_.damaged("index block " + std::to_string(block) + " is empty");
    size_t slot = 0;
    for (size_t i = 1; i < list.size() && before(list[i].key); ++i) slot = i;
    path.push_back({static_cast<uint16_t>(block), static_cast<int>(slot), list[slot]});
    block = list[slot].child;
    if (level > 1 && (block == 0 || block > file_.blocksInFile()))
      file_.damaged("index block " + std::to_string(path.back().block) + " points outside the file");
  }
  return path;
}

}  // namespace quorvane::engine::paradox
