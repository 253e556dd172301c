// A clock for "have a few milliseconds passed?", asked at every row a writer
// posts. It is the system's coarse monotonic clock: it moves in ticks of a
// few milliseconds, and a reading costs a few nanoseconds where a precise one
// costs tens on a virtual machine (whose clock source is a shared page, not
// the processor's counter). An interval measured with it is right to within
// one tick.
#pragma once

#include <chrono>

namespace quorvane::engine::port {

struct CoarseClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CoarseClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

}  // namespace quorvane::engine::port
