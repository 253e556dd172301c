#include "engine/port/clock.h"

#include <time.h>

namespace quorvane::engine::port {

CoarseClock::time_point CoarseClock::now() noexcept {
  timespec t{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) clock_gettime(CLOCK_MONOTONIC, &t);
  return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}

}  // namespace quorvane::engine::port
