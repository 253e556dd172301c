// The main window fMain: the choices of company, matching mode and import
// file, the import run with its bar and counter, and the buttons of the
// viewer, the help window and the end of the program. It owns the four
// table components and the open-file dialog that the other windows use.
#pragma once

#include <QWidget>
#include <cstdint>

#include "engine/table.h"
#include "ui/controls.h"
#include "ui/dragging.h"
#include "ui/frame_pacer.h"
#include "ui/open_dialog.h"

namespace quorvane::ui {

inline constexpr const char* kImportCaption = "Import date";
inline constexpr const char* kStopCaption = "Stop";

// The place a window of `size` takes on a screen whose free area is `area`
// when it is to stand at `place`: `place` itself where the window fits there,
// otherwise moved just enough to lie inside the area; a window wider or
// higher than the area starts at its left or top edge.
QPoint placeOnScreen(QPoint place, QSize size, const QRect& area);

class TfMain : public QWidget, public DragHandlers, public DragState {
 public:
  TfMain();
  ~TfMain() override;

  // Controls and components, in the order the window declares them.
  Panel* Panel1;
  Label* lFile;
  Panel* p2;
  FlatButton* sb2;
  FlatButton* pin;
  Label* lBaza;
  engine::Table NART{"NART"};
  engine::Table FIRME{"FIRME"};
  DropDownList* dbc1;
  ProgressBar* bar;
  FlatButton* SpeedButton1;
  OpenDialog od;
  Label* Label2;
  Bevel* Bevel1;
  engine::Table Import{"Import"};
  Label* lContor;
  Label* lTot;
  Label* Label3;
  FlatButton* bAtas;
  FlatButton* bImport;
  Bevel* Bevel2;
  Bevel* Bevel3;
  Bevel* Bevel4;
  Bevel* Bevel5;
  engine::Table NARTPIC{"NARTPIC"};
  Bevel* Bevel6;
  Label* Label1;
  DropDownList* ccodIdentif;
  bool StopRequested = false;

  // Handlers. Each may throw; the control events run them through the
  // exception report.
  void FormShow();
  void dbc1Change();
  void ccodIdentifChange();
  void SpeedButton1Click();
  void bImportClick();
  void bAtasClick();
  void pinClick();
  void sb2Click();
  void Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) override;
  void Panel1MouseMove(int32_t x, int32_t y) override;
  void Panel1MouseUp(Qt::MouseButton button) override;

  // The viewer's place against this window's right edge.
  QPoint dockingPosition() const;
  // Before the window first shows: moves it just enough for it and its
  // docked viewer to fit the free area of its screen, when they do not fit
  // at its place.
  void fitOnScreen();
  // True while an import run is under way in bImportClick.
  bool running() const { return runDepth_ > 0; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void layoutCounter();
  void importButtonClicked();
  int runDepth_ = 0;
  bool layingOutCounter_ = false;
  FramePacer counterPacer_;
};

}  // namespace quorvane::ui
