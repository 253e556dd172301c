/*
 * Counts the entries of an index block that come before a searched key by bisecting over sort keys
 * instead of comparing texts. A search first goes through startSearch, which fixes the order and
 * makes the sort key the caller then passes to entriesBefore for each block. The entries' own keys
 * come from a cache by block number, rebuilt when a block's bytes differ.
 */
#include "engine/paradox/tree_sort_keys.h"

#include <algorithm>

#include "engine/paradox/block_file.h"
#include "engine/paradox/collation.h"

namespace quorvane::engine::paradox {

bool TreeSortKeys::worthFor(const KeyOrder& order) {
  return order.dictionaryText() && !order.fields().empty() && order.fields()[0].type == FieldType::Alpha;
}

void TreeSortKeys::startSearch(const KeyOrder& order, std::string_view key, std::string& out) {
  // Orders are told apart by address, so another KeyOrder object drops every kept key even if it
  // sorts alike.
  if (&order != order_) {
    forgetAll();
    order_ = &order;
  }
  out.clear();
  order.appendSortKey(out, key, 1);
}

void TreeSortKeys::forgetAll() {
  byBlock_.clear();
  keptBytes_ = 0;
}

const TreeSortKeys::BlockKeys& TreeSortKeys::keysOf(uint32_t block, std::string_view bytes, uint64_t version,
                                                     int count, size_t entrySize, size_t keyLength) {
  if (block < byBlock_.size() && byBlock_[block]) {
    BlockKeys& kept = *byBlock_[block];
    // Version 0 means unknown and must never match, so such a block falls through to the
    // comparison of its bytes.
    if (version != 0 && kept.version == version) return kept;
    if (kept.bytes == bytes) {
      kept.version = version;
      return kept;
    }
  }
  // Tested before adding, so the total may pass the limit by one block's keys; references returned
  // earlier die here.
  if (keptBytes_ > kKeptBytes) forgetAll();
  if (block >= byBlock_.size()) byBlock_.resize(block + 1);
  if (!byBlock_[block]) byBlock_[block] = std::make_unique<BlockKeys>();
  BlockKeys& kept = *byBlock_[block];
  keptBytes_ -= std::min(keptBytes_, kept.bytes.size() + kept.keys.size());
  kept.bytes.assign(bytes);
  kept.version = version;
  kept.keys.clear();
  kept.ends.clear();
  for (int i = 0; i < count; ++i) {
    order_->appendSortKey(kept.keys, bytes.substr(BlockHeader::kSize + static_cast<size_t>(i) * entrySize, keyLength), 1);
    kept.ends.push_back(static_cast<uint32_t>(kept.keys.size()));
  }
  keptBytes_ += kept.bytes.size() + kept.keys.size();
  return kept;
}

int TreeSortKeys::entriesBefore(uint32_t block, std::string_view bytes, uint64_t version, int count,
                                size_t entrySize, size_t keyLength, std::string_view sortKey, bool strict) {
  const BlockKeys& kept = keysOf(block, bytes, version, count, entrySize, keyLength);
  const std::string_view keys = kept.keys;
  int lo = 0, hi = count;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    // With ends {3, 7}, entry 1 occupies bytes 3 to 7.
    const uint32_t begin = mid == 0 ? 0 : kept.ends[static_cast<size_t>(mid - 1)];
    const int c = keys.substr(begin, kept.ends[static_cast<size_t>(mid)] - begin).compare(sortKey);
    // For keys a, b, b, c and sort key b, strict gives 1 and otherwise 3.
    if (strict ? c < 0 : c <= 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

}  // namespace quorvane::engine::paradox
