/*
 * Indexes the live records as one bit each plus a running count per 64-bit word, which recordOf
 * searches and then refines within a single word.
 */
#include "engine/dbf/live_rows.h"

#include <algorithm>
#include <bit>

namespace quorvane::engine::dbf {

void LiveRows::build(uint64_t recordCount, const std::function<bool(uint64_t)>& isLive) {
  bits_.assign((recordCount + 63) / 64, 0);
  liveCount_ = 0;
  for (uint64_t i = 0; i < recordCount; ++i) {
    if (!isLive(i)) continue;
    bits_[i / 64] |= uint64_t{1} << (i % 64);
    ++liveCount_;
  }
  allLive_ = liveCount_ == recordCount;
  // With nothing deleted, recordOf returns the position itself, so both vectors can be freed.
  if (allLive_) {
    bits_.clear();
    bits_.shrink_to_fit();
    before_.clear();
    return;
  }
  before_.resize(bits_.size());
  uint64_t seen = 0;
  for (size_t w = 0; w < bits_.size(); ++w) {
    before_[w] = seen;
    seen += static_cast<uint64_t>(std::popcount(bits_[w]));
  }
}

uint64_t LiveRows::recordOf(uint64_t position) const {
  if (allLive_) return position;
  // The last word with at most `position` live records before it holds it.
  const size_t word = static_cast<size_t>(std::upper_bound(before_.begin(), before_.end(), position) - before_.begin()) - 1;
  uint64_t bits = bits_[word];
  // Each step clears the lowest set bit: for bits 10110 and one skip, 10100 remains, whose lowest
  // set bit is record 2 of the word.
  for (uint64_t skip = position - before_[word]; skip > 0; --skip) bits &= bits - 1;
  return word * 64 + static_cast<uint64_t>(std::countr_zero(bits));
}

}  // namespace quorvane::engine::dbf
