// The import-table viewer fAtas: the identifiers of the import table in a
// one-column grid and the note of the current record beside them. It stands
// only at its docking place against the main window's right edge.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <string>

#include "ui/controls.h"
#include "ui/dragging.h"
#include "ui/import_grid.h"

namespace quorvane::ui {

// A note as the note box shows it: one line of the box per line of the text,
// whether the text breaks its lines with CR LF, LF or CR.
QString noteText(const std::string& note);

class TfAtas : public QWidget, public DragHandlers, public DragState {
 public:
  explicit TfAtas(QWidget* owner);

  Panel* Panel1;
  Bevel* Bevel1;
  FlatButton* pin;
  Label* Label2;
  DataSource* DataSource1;
  Bevel* Bevel2;
  ImportGrid* DBG;
  QPlainTextEdit* memo;

  void pinClick();
  void DBGCellClick();
  void DBGKeyUp();
  void FormShow();
  void FormHide();
  void Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) override;
  void Panel1MouseMove(int32_t x, int32_t y) override;
  void Panel1MouseUp(Qt::MouseButton button) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refreshNote();
};

}  // namespace quorvane::ui
