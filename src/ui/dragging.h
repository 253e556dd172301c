// Moving the borderless windows by their drag surfaces.
//
// Each window has three handlers, Panel1MouseDown/Move/Up, bound to the
// mouse events of its drag surfaces. The press goes to the control under the
// pointer, which keeps the moves and the release while a button is held; the
// handlers get the pointer in that control's client coordinates, taken from
// the window's place at the moment the event is handled, so that a window
// moved by the previous event does not make the next one jump.
#pragma once

#include <Qt>
#include <cstdint>

class QWidget;

namespace quorvane::ui {

class DragHandlers {
 public:
  virtual ~DragHandlers() = default;
  virtual void Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) = 0;
  virtual void Panel1MouseMove(int32_t x, int32_t y) = 0;
  virtual void Panel1MouseUp(Qt::MouseButton button) = 0;
};

// The drag fields every window declares after its controls.
struct DragState {
  bool Dragging = false;
  int32_t DragStartY = 0;
  int32_t DragStartX = 0;
};

// Makes `control` a drag surface of the window whose handlers are given: its
// presses (double-clicks included), moves and releases go to the handlers
// and nowhere else.
void attachDragHandlers(QWidget* control, DragHandlers* handlers);

// The three steps that the main window and the help window share: a left
// press starts, a move shifts `window` by the pointer's motion, any release
// ends. `Move` returns true when it moved the window.
void dragPress(DragState& state, Qt::MouseButton button, int32_t x, int32_t y);
bool dragMove(DragState& state, QWidget* window, int32_t x, int32_t y);
void dragRelease(DragState& state);

}  // namespace quorvane::ui
