/*
 * Real time comes from the system's monotonic clock and real sleeps block the calling thread,
 * while the manual clock turns a sleep into an addition to its own time.
 */
#include "engine/port/clock.h"

#include <time.h>

#include <thread>

namespace quorvane::engine::port {

namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override {
    timespec t{};
    // The precise clock stands in where the coarse one cannot be read.
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &t) != 0) clock_gettime(CLOCK_MONOTONIC, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
  void sleepFor(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

void ManualClock::sleepFor(std::chrono::nanoseconds duration) {
  now_ += duration;
  // Whatever the sleeper waits for in another thread gets its turn.
  std::this_thread::yield();
}

}  // namespace quorvane::engine::port
