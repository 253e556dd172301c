// The time by which a writer waits and paces itself: how long it waits for
// another writer's lock, how often it looks whether somebody waits for its
// own, when a group of its Posts is due. Behind an interface, so that a test
// runs a wait out by moving a clock (ManualClock) instead of waiting.
#pragma once

#include <chrono>

namespace quorvane::engine::port {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time; it may move in ticks of a few milliseconds.
  virtual std::chrono::nanoseconds now() = 0;
  virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// The system's coarse monotonic clock: asked at every row a writer posts, it
// costs a few nanoseconds where a precise reading costs tens on a virtual
// machine (whose clock source is a shared page, not the processor's
// counter). An interval measured with it is right to within one tick.
Clock& systemClock();

// A clock that moves only when it is slept on (or advanced): a wait measured
// with it runs out as soon as the waiter has looked often enough, without
// real time passing.
class ManualClock final : public Clock {
 public:
  std::chrono::nanoseconds now() override { return now_; }
  void sleepFor(std::chrono::nanoseconds duration) override;
  void advance(std::chrono::nanoseconds duration) { now_ += duration; }

 private:
  std::chrono::nanoseconds now_{0};
};

}  // namespace quorvane::engine::port
