/*
 * Maps 0-based row positions to block slots and back, and serves record bytes through those slots.
 * The constructor walks the chain once and fills the running counts and the block lookup, which
 * later calls only read. slotAt turns a position into a slot, positionOf goes back through linkOf,
 * and the record methods fetch the block from the file.
 */
#include "engine/paradox/chain_order.h"

#include <algorithm>

namespace quorvane::engine::paradox {

ChainOrder::ChainOrder(BlockFile& file) : file_(file), chain_(file.walkChain()) {
  startOf_.reserve(chain_.size());
  uint32_t highest = 0;
  for (const ChainLink& link : chain_) highest = std::max<uint32_t>(highest, link.block);
  // Block numbers index this table directly, so it must reach the highest one; an empty chain
  // leaves it empty.
  chainIndex_.assign(chain_.empty() ? 0 : highest + 1, 0);
  for (size_t i = 0; i < chain_.size(); ++i) {
    startOf_.push_back(total_);
    chainIndex_[chain_[i].block] = static_cast<uint32_t>(i + 1);
    total_ += chain_[i].records;
  }
}

RowSlot ChainOrder::slotAt(int64_t position) const {
  // The last block whose first position is <= position, skipping empty blocks.
  auto it = std::upper_bound(startOf_.begin(), startOf_.end(), position);
  // The position must lie in 0..size()-1. Counts 3, 0, 5 give starts 0, 3, 3, so position 3 picks
  // the third block, index 0.
  size_t i = static_cast<size_t>(it - startOf_.begin()) - 1;
  while (chain_[i].records == 0) ++i;  // cannot run off: position < total_
  return {chain_[i].block, static_cast<uint32_t>(position - startOf_[i])};
}

const ChainLink* ChainOrder::linkOf(uint32_t block) const {
  if (block >= chainIndex_.size() || chainIndex_[block] == 0) return nullptr;
  return &chain_[chainIndex_[block] - 1];
}

int64_t ChainOrder::positionOf(const RowSlot& slot) const {
  const ChainLink* link = linkOf(slot.block);
  if (!link || slot.index >= link->records) return -1;
  // `link` points into chain_, so its distance from the start is also its place in startOf_.
  return startOf_[static_cast<size_t>(link - chain_.data())] + slot.index;
}

std::string_view ChainOrder::record(const RowSlot& slot) {
  const std::string& data = file_.block(slot.block);
  return std::string_view(data).substr(BlockHeader::kSize + slot.index * file_.recordSize(), file_.recordSize());
}

std::string_view ChainOrder::recordsOf(uint32_t block) {
  const uint32_t count = recordsIn(block);
  if (count == 0) return {};
  const std::string& data = file_.block(block);
  return std::string_view(data).substr(BlockHeader::kSize, count * file_.recordSize());
}

std::optional<uint32_t> ChainOrder::findInBlock(uint32_t block, std::string_view prefix) {
  const uint32_t count = recordsIn(block);
  if (count == 0) return std::nullopt;
  return file_.findRecord(block, count, prefix);
}

uint32_t ChainOrder::nextBlock(uint32_t block) const {
  const ChainLink* link = linkOf(block);
  if (!link || link + 1 == chain_.data() + chain_.size()) return 0;
  return link[1].block;
}

uint32_t ChainOrder::recordsIn(uint32_t block) const {
  const ChainLink* link = linkOf(block);
  return link ? link->records : 0;
}

}  // namespace quorvane::engine::paradox
