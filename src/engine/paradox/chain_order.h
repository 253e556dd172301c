// The rows of a sorted or stored file (.DB or .Xnn/.XGn) in chain order, with
// 0-based positions.
//
// The chain is walked once over the block headers (one small read per
// block, never the records); after that a position is found by a binary
// search over the blocks' running counts, so that seeking in a table of a
// million rows costs one block read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/paradox/block_file.h"

namespace quorvane::engine::paradox {

struct RowSlot {
  uint32_t block = 0;
  uint32_t index = 0;  // record number inside the block
};

class ChainOrder {
 public:
  explicit ChainOrder(BlockFile& file);

  BlockFile& file() { return file_; }
  int64_t size() const { return total_; }
  const std::vector<ChainLink>& chain() const { return chain_; }

  RowSlot slotAt(int64_t position) const;
  // Position of a record; -1 when the block is not in the chain or the index
  // is past its records.
  int64_t positionOf(const RowSlot& slot) const;
  // The record's bytes (valid until the next block read of this file).
  std::string_view record(const RowSlot& slot);
  // The same copied into `out`, without a copy of its block where the file
  // is read in place.
  void readRecord(const RowSlot& slot, std::string& out) { file_.readRecord(slot.block, slot.index, out); }
  // The first record of a block of the chain that begins with `prefix`;
  // nullopt when none does (or the block is not in the chain).
  std::optional<uint32_t> findInBlock(uint32_t block, std::string_view prefix);
  // The records of a block of the chain, one after another (none for a block
  // not in it; valid until the next block read of this file).
  std::string_view recordsOf(uint32_t block);
  // The block that follows `block` in the chain; 0 at the end.
  uint32_t nextBlock(uint32_t block) const;
  uint32_t recordsIn(uint32_t block) const;
  bool contains(uint32_t block) const { return linkOf(block) != nullptr; }

 private:
  BlockFile& file_;
  std::vector<ChainLink> chain_;
  std::vector<int64_t> startOf_;  // position of each chain block's first record
  const ChainLink* linkOf(uint32_t block) const;
  // 1 + the place in chain_ of each block number that is in the chain, else 0
  // (block numbers are 16-bit: a small array, looked up by every step of a scan).
  std::vector<uint32_t> chainIndex_;
  int64_t total_ = 0;
};

}  // namespace quorvane::engine::paradox
