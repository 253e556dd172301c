// What the table files cost, for benchmarks: blocks (and .MB units) read
// from and written to the files of every family this process opened, headers
// written apart, and Posts committed. Plain process-wide counters: the engine
// runs on one thread.
#pragma once

#include <cstdint>

namespace quorvane::engine::paradox {

struct IoCounters {
  uint64_t blockReads = 0;
  uint64_t blockWrites = 0;
  uint64_t headerWrites = 0;
  uint64_t commits = 0;
};

IoCounters& ioCounters();

}  // namespace quorvane::engine::paradox
