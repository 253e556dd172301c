#include "ui/main_window.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "data/import_run.h"
#include "data/import_state.h"
#include "data/matching.h"
#include "data/table_access.h"
#include "engine/session.h"
#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/fonts.h"
#include "ui/help_window.h"
#include "ui/messages.h"
#include "ui/password_prompt.h"

namespace quorvane::ui {

namespace {
QFont tahomaBold(int pixels) { return layoutFont("Tahoma", pixels, true); }

QFont systemEx() { return layoutFont("MS SystemEx", 8, true); }
const QString kUnderscores(41, u'_');

// The counter row on the bottom panel as designed: the count, "din" and the
// total, in a raised frame; and the room between the frames of the import
// and close buttons that the row may take when its counts grow.
constexpr int kCountPixels = 15;
constexpr int kCountWidth = 40;
constexpr int kCounterLeft = 186, kDinLeft = 232, kTotalLeft = 263;
constexpr QRect kCounterFrame(181, 40, 127, 23);
constexpr QRect kCounterRoom(131, 40, 223, 23);

template <typename T>
T* place(T* control, int left, int top, int width, int height) {
  control->setGeometry(left, top, width, height);
  return control;
}

QString fromEngine(const std::string& text) { return QString::fromStdString(text); }
std::string toEngine(const QString& text) { return text.toStdString(); }
}  // namespace

TfMain::TfMain() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  // "fMain" is the window's name and caption, never displayed (it has no
  // title bar); what the window system shows for it, on a task bar, is the
  // application's title.
  setObjectName("fMain");
  setWindowTitle(kApplicationTitle);
  setFont(layoutFont("MS Sans Serif", 11));
  setFixedSize(492, 197);
  move(436, 358);
  buildControls();
  // A run keeps the notes table's write lock between its Posts; whenever
  // the program is about to wait for its user (a message, a dialog, the
  // help window during a run), the lock goes, so that others can write.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [] { engine::Session::defaultSession().releaseKeptLocks(); });

  FIRME.setTableType(engine::TableType::Paradox);
  FIRME.setTableName("FIRME");
  FIRME.setIndexName(data::kCompanyNameIndex);
  NART.setTableName("NART.DB");
  NART.setIndexName("Denumire");
  NARTPIC.setTableName("NARTPIC.DB");
  Import.setTableName("Import");
  for (engine::Table* table : {&NART, &FIRME, &Import, &NARTPIC}) table->setPasswordCallback(passwordPrompt(this));

  od.Title = "Alegeti fisierul de unde vreti sa faceti import";
  od.Filters = {{"Fisiere DBF", "*.dbf"}, {"Fisiere DB", "*.db"}};
}

TfMain::~TfMain() = default;

void TfMain::buildControls() {
  using namespace colors;
  Panel1 = place(new Panel(this, kPanelBlue, BevelCut::Raised, BevelCut::Lowered, 2), 0, 0, 492, 197);
  Bevel5 = place(new Bevel(Panel1, BevelCut::Lowered), 454, 11, 24, 46);
  Bevel1 = place(new Bevel(Panel1, BevelCut::Lowered), 13, 14, 142, 23);
  lFile = place(new Label(Panel1, kUnderscores, tahomaBold(11), kWhite, kPanelBlue, Qt::AlignRight), 161, 21, 290, 16);
  lFile->hide();
  pin = place(new FlatButton(Panel1, "?", systemEx(), kSilver, "HELP"), 456, 14, 20, 16);
  lBaza = place(new Label(Panel1, kUnderscores, tahomaBold(11), kWhite, kPanelBlue, Qt::AlignRight), 161, 43, 290, 16);
  lBaza->hide();
  SpeedButton1 = place(new FlatButton(Panel1, "Alege fisierul de import:", tahomaBold(11), kWhite), 13, 14, 142, 23);
  Label2 = place(new Label(Panel1, "Alege baza de date:", tahomaBold(11), kWhite, kPanelBlue), 14, 46, 111, 13);
  bAtas = place(new FlatButton(Panel1, ">", systemEx(), kSilver, "TABLA IMPORT"), 456, 36, 20, 16);
  Bevel6 = place(new Bevel(Panel1, BevelCut::Lowered), 209, 99, 120, 16);
  Label1 = place(new Label(Panel1, "Identificare dupa:", tahomaBold(11), kWhite, kPanelBlue), 215, 100, 100, 13);

  const QRect inside = Panel1->alignRect();
  p2 = place(new Panel(Panel1, kPanelBlue, BevelCut::None, BevelCut::None, 0), inside.left(),
             inside.bottom() + 1 - 70, inside.width(), 70);
  Bevel4 = place(new Bevel(p2, BevelCut::Lowered), 354, 37, 120, 29);
  Bevel3 = place(new Bevel(p2, BevelCut::Lowered), 10, 37, 120, 29);
  Bevel2 = place(new Bevel(p2, BevelCut::Raised), kCounterFrame.left(), kCounterFrame.top(), kCounterFrame.width(),
                 kCounterFrame.height());
  sb2 = place(new FlatButton(p2, "Inchide  X", tahomaBold(13), kGrey, "Inchide aplicatia"), 354, 37, 120, 29);
  lContor = place(new Label(p2, "0000", tahomaBold(kCountPixels), kWhite, kPanelBlue), kCounterLeft, 42, kCountWidth, 18);
  lTot = place(new Label(p2, "0000", tahomaBold(kCountPixels), kWhite, kPanelBlue), kTotalLeft, 42, kCountWidth, 18);
  Label3 = place(new Label(p2, "din", tahomaBold(16), kWhite, kPanelBlue), kDinLeft, 42, 25, 19);
  lContor->setSizedToText(true);
  lTot->setSizedToText(true);
  lContor->onWidthChanged = [this] { layoutCounter(); };
  lTot->onWidthChanged = [this] { layoutCounter(); };
  bImport = place(new FlatButton(p2, kImportCaption, tahomaBold(13), kWhite), 10, 37, 120, 29);
  bImport->setEnabled(false);
  bar = place(new ProgressBar(p2), 10, 2, 464, 31);
  bar->setRange(0, 1000);
  bar->Step = 1;

  dbc1 = place(new DropDownList(Panel1, tahomaBold(13), kWhite, kListNavy, 16), 13, 65, 463, 24);
  ccodIdentif = place(new DropDownList(Panel1, tahomaBold(13), kWhite, kListNavy, 16), 338, 95, 139, 24);
  for (const char* mode : {data::kModeName, data::kModeExternalCode, data::kModeInternalCode, data::kModeArticleCode})
    ccodIdentif->appendItem(mode);
  setTabOrder(dbc1, ccodIdentif);

  for (QWidget* surface : std::initializer_list<QWidget*>{Panel1, lFile, lBaza, Label2, Label1, lContor, Label3, lTot, bar})
    attachDragHandlers(surface, this);

  dbc1->onChange = [this] { guarded([this] { dbc1Change(); }); };
  ccodIdentif->onChange = [this] { guarded([this] { ccodIdentifChange(); }); };
  SpeedButton1->onClick = [this] { guarded([this] { SpeedButton1Click(); }); };
  bImport->onClick = [this] { importButtonClicked(); };
  bAtas->onClick = [this] { guarded([this] { bAtasClick(); }); };
  pin->onClick = [this] { guarded([this] { pinClick(); }); };
  sb2->onClick = [this] { guarded([this] { sb2Click(); }); };
}

// Counts of up to four digits keep the places they were designed with. A
// longer count would run under "din" (which lies on top) or past the frame:
// the three then stand in a row, as far apart as designed, centred on the
// frame's middle, the frame widened around them but never onto the frames of
// "Import date" and "Inchide  X"; counts too long even for that (eight digits
// and more) are drawn in a smaller font, so that every digit shows.
void TfMain::layoutCounter() {
  if (layingOutCounter_) return;  // a font change below resizes the labels again
  layingOutCounter_ = true;
  const int dinWidth = Label3->width();
  const int counterGap = kDinLeft - (kCounterLeft + kCountWidth), totalGap = kTotalLeft - (kDinLeft + dinWidth);
  const int margin = kCounterLeft - kCounterFrame.left();
  const auto rowWidth = [&](const QFont& font) {
    const QFontMetrics metrics(font);
    const int counter = std::max(kCountWidth, metrics.horizontalAdvance(lContor->text()));
    const int total = std::max(kCountWidth, metrics.horizontalAdvance(lTot->text()));
    return counter + counterGap + dinWidth + totalGap + total;
  };
  const int room = kCounterRoom.width() - 2 * margin;
  QFont font = tahomaBold(kCountPixels);
  while (rowWidth(font) > room && font.pixelSize() > 6) font.setPixelSize(font.pixelSize() - 1);
  lContor->setFont(font);
  lTot->setFont(font);

  const int counterWidth = lContor->width(), totalWidth = lTot->width();
  if (counterWidth <= kCountWidth && totalWidth <= kCountWidth) {
    Bevel2->setGeometry(kCounterFrame);
    lContor->move(kCounterLeft, lContor->y());
    Label3->move(kDinLeft, Label3->y());
    lTot->move(kTotalLeft, lTot->y());
  } else {
    const int row = counterWidth + counterGap + dinWidth + totalGap + totalWidth;
    const int frameWidth = row + 2 * margin;
    int left = kCounterFrame.left() - (frameWidth - kCounterFrame.width()) / 2;
    left = std::clamp(left, kCounterRoom.left(), std::max(kCounterRoom.left(), kCounterRoom.right() + 1 - frameWidth));
    Bevel2->setGeometry(left, kCounterFrame.top(), frameWidth, kCounterFrame.height());
    lContor->move(left + margin, lContor->y());
    Label3->move(lContor->x() + counterWidth + counterGap, Label3->y());
    lTot->move(Label3->x() + dinWidth + totalGap, lTot->y());
  }
  layingOutCounter_ = false;
}

// ---- choices ----

void TfMain::FormShow() {
  data::ImportState& s = data::importState();
  s.ImportLoaded = false;
  StopRequested = false;
  s.CompanyDir.clear();
  s.ImportFileName.clear();
  s.AliasRootPath = data::GetAliasPath(data::kRootAlias);
  data::OpenCompanyTable(FIRME, s.AliasRootPath);
  FIRME.first();
  while (!FIRME.eof()) {
    dbc1->appendItem(fromEngine(FIRME.fieldByName("Denumire").asString()));
    FIRME.next();
  }
  dbc1->setSelection(-1);
}

void TfMain::dbc1Change() {
  data::ImportState& s = data::importState();
  bImport->setEnabled(false);
  // A name that has left the table since the list was filled is not
  // reported: the row that was current gives the folder.
  data::FindCompany(FIRME, toEngine(dbc1->currentText()));
  s.CompanyDir = data::CompanyDirOf(FIRME, s.AliasRootPath);
  lBaza->setVisible(true);
  lBaza->setText(fromEngine(s.CompanyDir));
  ccodIdentif->setSelection(0);
  s.IdentMode = data::kModeName;
  if (!s.ImportFileName.empty()) bImport->setEnabled(true);
}

void TfMain::ccodIdentifChange() { data::importState().IdentMode = toEngine(ccodIdentif->currentText()); }

void TfMain::SpeedButton1Click() {
  data::ImportState& s = data::importState();
  fAtas->memo->clear();
  fAtas->hide();
  fAtas->DBG->setEnabled(false);
  bImport->setEnabled(false);
  od.Execute(this);
  s.ImportFileName = toEngine(od.FileName);
  lFile->setVisible(true);
  lFile->setText(od.FileName);
  if (!s.ImportFileName.empty()) {
    try {
      if (!data::AcceptImportFile(Import, s.ImportFileName)) {
        s.ImportLoaded = false;
        ShowMessage(data::kRejectedFileMessage);
      } else {
        DataSource* source = fAtas->DataSource1;
        source->setEnabled(false);
        source->setDataSet(&Import);
        const QString firstField = fromEngine(Import.fieldDefs().front().name);
        fAtas->DBG->importModel()->setFieldName(firstField);
        fAtas->DBG->importModel()->setTitle(firstField);
        source->setEnabled(true);
        lTot->setText(fromEngine(data::FormatCount(Import.recordCount())));
        fAtas->DBG->setEnabled(true);
        s.ImportLoaded = true;
        bAtasClick();
      }
    } catch (...) {
      ShowMessage(data::kRejectedFileMessage);
      s.ImportLoaded = false;
    }
  }
  if (!s.CompanyDir.empty() && !s.ImportFileName.empty()) bImport->setEnabled(true);
}

// ---- the import run ----

void TfMain::importButtonClicked() {
  guarded([this] { bImportClick(); });
  // A close request taken in during the run ends the program now that the
  // run's handler has returned.
  if (terminating() && !running()) close();
}

void TfMain::bImportClick() {
  if (bImport->caption() == kStopCaption) {
    StopRequested = true;
    return;
  }
  bImport->setCaption(kStopCaption);
  StopRequested = false;
  struct RunScope {
    TfMain* window;
    explicit RunScope(TfMain* w) : window(w) { ++window->runDepth_; }
    ~RunScope() {
      --window->runDepth_;
      window->bImport->setCaption(kImportCaption);
    }
  } scope(this);

  data::RunHooks hooks;
  hooks.started = [this](int32_t total) {
    bar->Min = 0;
    bar->setRange(0, total);
    bar->setPosition(0);
  };
  // The bar moves one pixel every few hundred records of a large file; it is
  // painted with the counter, at most once a frame, and so never more than a
  // frame behind it.
  hooks.recordDone = [this] {
    bar->StepIt(false);
    lContor->setLatin1Text(data::FormatCount(bar->position()), false);
    if (counterPacer_.due()) {
      lContor->repaint();
      bar->repaintIfMoved();
    } else {
      counterPacer_.paintLater(this, [this] {
        lContor->update();
        bar->updateIfMoved();
      });
    }
  };
  hooks.processMessages = [] { QCoreApplication::processEvents(); };
  hooks.stopRequested = [this] { return StopRequested; };
  data::RunImport({Import, NART, NARTPIC}, data::importState(), hooks);

  const std::string summary = data::RunSummary(data::importState());
  if (!summary.empty()) ShowMessage(fromEngine(summary));
}

// ---- viewer, help, end ----

QPoint TfMain::dockingPosition() const { return QPoint(x() + width(), y()); }

QPoint placeOnScreen(QPoint place, QSize size, const QRect& area) {
  const auto fit = [](int at, int length, int first, int room) {
    return std::max(first, std::min(at, first + room - length));
  };
  return QPoint(fit(place.x(), size.width(), area.left(), area.width()),
                fit(place.y(), size.height(), area.top(), area.height()));
}

// The window was laid out for a screen of at least 1024 x 768 with room to
// its right for the viewer; on a smaller screen, or a smaller free area,
// its buttons or the viewer would open out of reach.
void TfMain::fitOnScreen() {
  QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QSize withViewer(width() + fAtas->width(), std::max(height(), fAtas->height()));
  move(placeOnScreen(pos(), withViewer, screen->availableGeometry()));
}

void TfMain::bAtasClick() {
  if (fAtas->isVisible()) {
    fAtas->hide();
    return;
  }
  if (!data::importState().ImportLoaded) return;
  fAtas->move(dockingPosition());
  fAtas->memo->setPlainText(noteText(Import.fields(1).asString()));
  fAtas->show();
  fAtas->raise();
}

void TfMain::pinClick() { fHelp->ShowModal(); }

void TfMain::sb2Click() { close(); }

void TfMain::closeEvent(QCloseEvent* event) {
  requestTerminate();
  if (running()) {
    // The run does not look at the request; the program ends when the run's
    // handler has returned.
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

// ---- dragging ----

void TfMain::Panel1MouseDown(Qt::MouseButton button, int32_t x, int32_t y) { dragPress(*this, button, x, y); }

void TfMain::Panel1MouseMove(int32_t x, int32_t y) {
  if (!dragMove(*this, this, x, y)) return;
  if (fAtas->isVisible()) fAtas->move(dockingPosition());
}

void TfMain::Panel1MouseUp(Qt::MouseButton) { dragRelease(*this); }

}  // namespace quorvane::ui
