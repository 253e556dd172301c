#include "ui/dragging.h"

#include <QMouseEvent>
#include <QObject>
#include <QWidget>

namespace quorvane::ui {

namespace {
class DragFilter : public QObject {
 public:
  DragFilter(QWidget* control, DragHandlers* handlers) : QObject(control), handlers_(handlers) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* control = static_cast<QWidget*>(watched);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = clientPoint(control, mouse);
        handlers_->Panel1MouseDown(mouse->button(), at.x(), at.y());
        return true;
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = clientPoint(control, mouse);
        handlers_->Panel1MouseMove(at.x(), at.y());
        return true;
      }
      case QEvent::MouseButtonRelease:
        handlers_->Panel1MouseUp(static_cast<QMouseEvent*>(event)->button());
        return true;
      default:
        return false;
    }
  }

 private:
  static QPoint clientPoint(QWidget* control, QMouseEvent* mouse) {
    return control->mapFromGlobal(mouse->globalPosition().toPoint());
  }
  DragHandlers* handlers_;
};
}  // namespace

void attachDragHandlers(QWidget* control, DragHandlers* handlers) {
  control->installEventFilter(new DragFilter(control, handlers));
}

void dragPress(DragState& state, Qt::MouseButton button, int32_t x, int32_t y) {
  if (button != Qt::LeftButton) return;
  state.Dragging = true;
  state.DragStartY = y;
  state.DragStartX = x;
}

bool dragMove(DragState& state, QWidget* window, int32_t x, int32_t y) {
  if (!state.Dragging) return false;
  window->move(window->x() + x - state.DragStartX, window->y() + y - state.DragStartY);
  return true;
}

void dragRelease(DragState& state) { state.Dragging = false; }

}  // namespace quorvane::ui
