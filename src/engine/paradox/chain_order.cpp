#include "engine/paradox/chain_order.h"

#include <algorithm>

namespace quorvane::engine::paradox {

ChainOrder::ChainOrder(BlockFile& file) : file_(file), chain_(file.walkChain()) {
  startOf_.reserve(chain_.size());
  chainIndex_.reserve(chain_.size());
  for (size_t i = 0; i < chain_.size(); ++i) {
    startOf_.push_back(total_);
    chainIndex_[chain_[i].block] = i;
    total_ += chain_[i].records;
  }
}

RowSlot ChainOrder::slotAt(int64_t position) const {
  // The last block whose first position is <= position, skipping empty blocks.
  auto it = std::upper_bound(startOf_.begin(), startOf_.end(), position);
  size_t i = static_cast<size_t>(it - startOf_.begin()) - 1;
  while (chain_[i].records == 0) ++i;  // cannot run off: position < total_
  return {chain_[i].block, static_cast<uint32_t>(position - startOf_[i])};
}

int64_t ChainOrder::positionOf(const RowSlot& slot) const {
  auto it = chainIndex_.find(slot.block);
  if (it == chainIndex_.end() || slot.index >= chain_[it->second].records) return -1;
  return startOf_[it->second] + slot.index;
}

std::string_view ChainOrder::record(const RowSlot& slot) {
  const std::string& data = file_.block(slot.block);
  return std::string_view(data).substr(BlockHeader::kSize + slot.index * file_.recordSize(), file_.recordSize());
}

uint32_t ChainOrder::nextBlock(uint32_t block) const {
  auto it = chainIndex_.find(block);
  if (it == chainIndex_.end() || it->second + 1 >= chain_.size()) return 0;
  return chain_[it->second + 1].block;
}

uint32_t ChainOrder::recordsIn(uint32_t block) const {
  auto it = chainIndex_.find(block);
  return it == chainIndex_.end() ? 0 : chain_[it->second].records;
}

}  // namespace quorvane::engine::paradox
