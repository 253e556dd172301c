#include "ui/frame_pacer.h"

#include <QTimer>

namespace quorvane::ui {

bool FramePacer::due() {
  if (pending_) return false;
  if (clock_.isValid() && clock_.elapsed() < kFrameMs) return false;
  clock_.restart();
  return true;
}

void FramePacer::paintLater(QObject* context, std::function<void()> paint) {
  if (pending_) return;
  pending_ = true;
  const qint64 waited = clock_.isValid() ? clock_.elapsed() : kFrameMs;
  const int wait = waited >= kFrameMs ? 0 : int(kFrameMs - waited);
  QTimer::singleShot(wait, context, [this, paint = std::move(paint)] {
    pending_ = false;
    clock_.restart();
    paint();
  });
}

}  // namespace quorvane::ui
