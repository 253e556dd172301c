// Where the n-th delivered row of a .DBF lies among its stored records, for
// a viewer that jumps around a table of a million rows: built by one pass
// over the deletion flags, then a position costs a binary search over one
// count per 64 records instead of a scan.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane::engine::dbf {

class LiveRows {
 public:
  // `isLive(i)` for every stored record 0 .. recordCount-1.
  void build(uint64_t recordCount, const std::function<bool(uint64_t)>& isLive);

  uint64_t liveCount() const { return liveCount_; }
  // The stored record of delivered row `position` (< liveCount()).
  uint64_t recordOf(uint64_t position) const;

 private:
  uint64_t liveCount_ = 0;
  bool allLive_ = true;            // then a position is its record number
  std::vector<uint64_t> bits_;     // bit i%64 of word i/64: record i is live
  std::vector<uint64_t> before_;   // live records before each word
};

}  // namespace quorvane::engine::dbf
