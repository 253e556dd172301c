// The help window fHelp: how an import file must be built. Shown modally by
// the main window's "?", centred on the desktop the first time and where it
// was left every later time.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include "ui/controls.h"
#include "ui/dragging.h"

class QEventLoop;

namespace quorvane::ui {

// The help text, one entry per line.
extern const char* const kHelpLines[7];

class TfHelp : public QWidget, public DragHandlers, public DragState {
 public:
  explicit TfHelp(QWidget* owner);

  Panel* Panel1;
  Label* Label1;
  Panel* p2;
  FlatButton* sb2;
  QPlainTextEdit* Memo1;
  Label* Label3;
  Bevel* Bevel4;

  // Shows the window modally and returns its modal result when it has been
  // closed. The other windows take no input meanwhile.
  int ShowModal();
  void sb2Click();
  void Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) override;
  void Panel1MouseMove(int32_t x, int32_t y) override;
  void Panel1MouseUp(Qt::MouseButton button) override;

  // The place of the first showing on a desktop of the given size.
  static QPoint firstPlace(const QSize& desktop);

  static constexpr int kCancel = 2;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void endModal(int result);
  bool placed_ = false;
  int modalResult_ = 0;
  QEventLoop* modalLoop_ = nullptr;
};

}  // namespace quorvane::ui
