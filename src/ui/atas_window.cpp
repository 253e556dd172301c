/*
 * Builds the viewer in code and keeps its note box in step with the current record of
 * fMain->Import. The grid reads the table through DataSource1, which is enabled when the window is
 * shown and disabled when it is hidden. A click or a key release in the grid makes refreshNote
 * fill the box again. The mouse handlers feed each drag to two drag states, this window's and the
 * main window's, so both move together. fMain must be set before the constructor runs, as it is in
 * createWindows.
 */
#include "ui/atas_window.h"

#include <QShowEvent>

#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/main_window.h"
#include "ui/messages.h"

namespace quorvane::ui {

QString noteText(const std::string& note) {
  QString text = QString::fromStdString(note);
  // The pairs go first: were a lone CR replaced before them, "a\r\nb" would become "a\n\nb" and
  // show a blank line.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

TfAtas::TfAtas(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
  using namespace colors;
  setWindowTitle("fAtas");
  setFont(layoutFont("Tahoma", 11));
  setFixedSize(436, 350);

  Panel1 = new Panel(this, kPanelBlue, BevelCut::Raised, BevelCut::Lowered, 2);
  Panel1->setGeometry(0, 0, 436, 350);
  Bevel1 = new Bevel(Panel1, BevelCut::Lowered);
  Bevel1->setGeometry(9, 9, 107, 16);
  pin = new FlatButton(Panel1, "X", layoutFont("MS SystemEx", 8, true), kSilver, "HELP");
  pin->setGeometry(405, 9, 20, 16);
  Label2 = new Label(Panel1, "Continut import:", layoutFont("Tahoma", 11, true), kWhite, kPanelBlue);
  Label2->setGeometry(12, 10, 92, 13);
  DataSource1 = new DataSource(this);
  DataSource1->setDataSet(&fMain->Import);  // bound from creation; attached while enabled
  Bevel2 = new Bevel(Panel1, BevelCut::Lowered);
  Bevel2->setGeometry(8, 30, 418, 307);
  DBG = new ImportGrid(Panel1, DataSource1);
  DBG->setGeometry(10, 32, 177, 303);
  DBG->importModel()->setTitle("Identificator");
  memo = new QPlainTextEdit(Panel1);
  memo->setGeometry(190, 32, 234, 303);
  memo->setFrameShape(QFrame::NoFrame);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo->setTabChangesFocus(true);
  memo->setFont(layoutFont("Tahoma", 11));
  memo->document()->setDocumentMargin(2);
  QPalette pal = memo->palette();
  pal.setColor(QPalette::Base, kListNavy);
  pal.setColor(QPalette::Text, kWhite);
  memo->setPalette(pal);
  memo->setPlainText("memo");
  setTabOrder(DBG, memo);

  attachDragHandlers(Panel1, this);
  // A Control accepts the presses over it, so without handlers of its own the label would be a
  // spot where no drag starts.
  attachDragHandlers(Label2, this);
  pin->onClick = [this] { guarded([this] { pinClick(); }); };
  DBG->onCellClick = [this] { guarded([this] { DBGCellClick(); }); };
  DBG->onKeyUp = [this] { guarded([this] { DBGKeyUp(); }); };
}

// Reads field 1 from the table itself, at the record it stands on, and not from the grid.
void TfAtas::refreshNote() { memo->setPlainText(noteText(fMain->Import.fields(1).asString())); }

void TfAtas::pinClick() { hide(); }
void TfAtas::DBGCellClick() { refreshNote(); }
void TfAtas::DBGKeyUp() { refreshNote(); }
void TfAtas::FormShow() { DataSource1->setEnabled(true); }
void TfAtas::FormHide() { DataSource1->setEnabled(false); }

void TfAtas::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, for instance on minimising or restoring;
  // skipping them ties the handler to the program's own show and hide calls.
  if (!event->spontaneous()) guarded([this] { FormShow(); });
}

void TfAtas::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) guarded([this] { FormHide(); });
}

void TfAtas::Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) {
  if (button != Qt::LeftButton) return;
  dragPress(*this, button, x, y);
  dragPress(*fMain, button, x, y);
}

void TfAtas::Panel1MouseMove(int32_t x, int32_t y) {
  dragMove(*this, this, x, y);
  // Tested on its own: the main window follows by the same amounts, and the
  // viewer is not put back at its docking place here.
  dragMove(*fMain, fMain, x, y);
}

// Ends both drags whichever button was released, so neither window's drag state outlives the
// other's.
void TfAtas::Panel1MouseUp(Qt::MouseButton) {
  dragRelease(*this);
  dragRelease(*fMain);
}

}  // namespace quorvane::ui
