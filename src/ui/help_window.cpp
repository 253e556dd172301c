#include "ui/help_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>

#include "engine/error.h"
#include "ui/fonts.h"
#include "ui/messages.h"

namespace quorvane::ui {

const char* const kHelpLines[7] = {
    "",
    "Structura fisierului de import (DB sau DBF) trebuie sa fie astfel:",
    "",
    "Campul 0: Se umple cu identificatori (Denumire articol, cod extern,",
    "                cod intern sau chiar codul de ordine Cod din NART)",
    "",
    "Campul 1: Un sir de caractere ce vor a fi trecute la observatii.",
};

TfHelp::TfHelp(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
  using namespace colors;
  setWindowTitle("fHelp");
  setFont(layoutFont("MS Sans Serif", 11));
  setFixedSize(349, 195);

  // Panel1's single border is a sunken edge outside its client area; presses
  // on the edge reach no handler.
  auto* edge = new ClientEdge(this);
  edge->setGeometry(0, 0, 349, 195);
  Panel1 = new Panel(edge, kPanelBlue, BevelCut::Raised, BevelCut::None, 1, 1);
  Panel1->setGeometry(ClientEdge::kWidth, ClientEdge::kWidth, 349 - 2 * ClientEdge::kWidth,
                      195 - 2 * ClientEdge::kWidth);
  Label1 = new Label(Panel1, "Putin ajutor nu strica", layoutFont("MS Sans Serif", 13, false, true), kWhite,
                     kPanelBlue);
  Label1->setGeometry(16, 2, 124, 16);
  const QRect inside = Panel1->alignRect();
  p2 = new Panel(Panel1, kPanelBlue, BevelCut::None, BevelCut::None, 0);
  p2->setGeometry(inside.left(), inside.bottom() + 1 - 35, inside.width(), 35);
  sb2 = new FlatButton(p2, "Inchide  X", layoutFont("MS Sans Serif", 19, true), kSilver, "Inchide aplicatia");
  sb2->setGeometry(116, 4, 129, 29);
  Memo1 = new QPlainTextEdit(Panel1);
  Memo1->setGeometry(10, 24, 327, 129);
  Memo1->setFrameShape(QFrame::NoFrame);
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setFont(layoutFont("MS Sans Serif", 11));
  Memo1->document()->setDocumentMargin(1);
  QPalette pal = Memo1->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Base, kHelpTextBlue);
    pal.setColor(group, QPalette::Text, kWhite);
  }
  Memo1->setPalette(pal);
  QStringList lines;
  for (const char* line : kHelpLines) lines << QString::fromLatin1(line);
  Memo1->setPlainText(lines.join(u'\n'));
  Label3 = new Label(Panel1, "ver. 1.290307.432.0", layoutFont("Courier New", 9, true), kWhite, kPanelBlue);
  Label3->setGeometry(239, 7, 95, 12);
  Bevel4 = new Bevel(Panel1, BevelCut::Lowered);
  Bevel4->setGeometry(235, 6, 102, 14);
  setTabOrder(p2, Memo1);

  for (QWidget* surface : std::initializer_list<QWidget*>{Panel1, Label1, Label3, p2, Memo1->viewport()})
    attachDragHandlers(surface, this);
  sb2->onClick = [this] { guarded([this] { sb2Click(); }); };
}

QPoint TfHelp::firstPlace(const QSize& desktop) {
  // Integer division toward zero, as the platform centres a window.
  const int x = (desktop.width() - 349) / 2;
  const int y = (desktop.height() - 195) / 2;
  return QPoint(x < 0 ? 0 : x, y < 0 ? 0 : y);
}

int TfHelp::ShowModal() {
  if (isVisible()) throw engine::EngineError("Cannot make a visible window modal");
  if (!placed_) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    move(firstPlace(screen ? screen->virtualGeometry().size() : QSize(349, 195)));
    placed_ = true;
  }
  QWidget* previouslyActive = QApplication::activeWindow();
  modalResult_ = 0;
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  if (!terminating()) {
    QEventLoop loop;
    modalLoop_ = &loop;
    loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
  }
  hide();
  setWindowModality(Qt::NonModal);
  if (previouslyActive && previouslyActive->isVisible()) previouslyActive->activateWindow();
  return modalResult_;
}

void TfHelp::endModal(int result) {
  modalResult_ = result;
  if (modalLoop_) modalLoop_->quit();
}

void TfHelp::sb2Click() { close(); }

void TfHelp::closeEvent(QCloseEvent* event) {
  // A modal window only ends its showing when asked to close.
  event->ignore();
  if (modalLoop_) endModal(kCancel);
  else hide();
}

void TfHelp::Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) { dragPress(*this, button, x, y); }
void TfHelp::Panel1MouseMove(int32_t x, int32_t y) { dragMove(*this, this, x, y); }
void TfHelp::Panel1MouseUp(Qt::MouseButton) { dragRelease(*this); }

}  // namespace quorvane::ui
