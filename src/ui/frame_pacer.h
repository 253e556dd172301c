// Paints at most once a frame what changes many times a frame. A run moves
// the counter and the viewer's grid tens of thousands of times a second, the
// screen shows some sixty pictures a second: painting each change would cost
// more than the import itself and show nothing more.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

namespace quorvane::ui {

class FramePacer {
 public:
  static constexpr int kFrameMs = 15;

  // True when a frame's time has passed since the last paint and none is
  // scheduled: paint now (the clock starts again).
  bool due();
  // Runs `paint` once the frame's time is over, unless one is scheduled; it
  // runs from the event loop, so it paints what is current by then.
  void paintLater(QObject* context, std::function<void()> paint);

 private:
  QElapsedTimer clock_;
  bool pending_ = false;
};

}  // namespace quorvane::ui
