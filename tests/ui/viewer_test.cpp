// The import-table viewer: the toggle, the grid that IS the import table's
// current record, the note box and what refreshes it, and the grid during a
// run.
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "data/import_state.h"
#include "tests/ui/ui_test_support.h"
#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::ScratchDir;
using ui::test::Pointer;
using ui::test::Windows;

namespace {
constexpr int kRecords = 40;

void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center()); }

QString note() { return fAtas->memo->toPlainText(); }
int highlightedRow() { return fAtas->DBG->highlightedRow(); }
int64_t currentRecord() { return fMain->Import.recNo(); }

// Presses and releases `button` on the grid's row (it must be on screen).
void clickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
  ImportGrid* grid = fAtas->DBG;
  const QPoint at = grid->visualRect(grid->model()->index(row, 0)).center();
  QTest::mouseClick(grid->viewport(), button, Qt::NoModifier, at);
}
}  // namespace

class ViewerTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    windows_ = std::make_unique<Windows>();
    ui::test::writeImportDbf(dir_.file("import.dbf"), kRecords);
    fMain->show();
  }
  void cleanup() { windows_.reset(); }

  void toggle() {
    click(fMain->bAtas);  // nothing loaded yet: nothing happens
    QVERIFY(!fAtas->isVisible());
    QCOMPARE(note(), QString("memo"));

    loadImport();
    QVERIFY(fAtas->isVisible());
    QCOMPARE(fAtas->pos(), fMain->dockingPosition());
    QCOMPARE(note(), QString("Nota 1"));
    QCOMPARE(fAtas->DBG->model()->headerData(0, Qt::Horizontal).toString(), QString("COD"));
    QCOMPARE(fAtas->DBG->model()->rowCount(), kRecords);
    QCOMPARE(highlightedRow(), 0);

    click(fMain->bAtas);  // shown: hides it
    QVERIFY(!fAtas->isVisible());
    QVERIFY(!fAtas->DataSource1->enabled());

    // The main window dragged while the viewer is hidden; the table moved.
    Pointer pointer;
    pointer.press(fMain->Panel1, {300, 30});
    pointer.walk({{-120, 45}, {7, -3}});
    pointer.release();
    fMain->Import.moveTo(6);
    QCOMPARE(fAtas->DBG->model()->rowCount(), 0);  // a detached grid shows no records
    QCOMPARE(highlightedRow(), -1);

    click(fMain->bAtas);  // hidden and loaded: shows it at the new docking place
    QVERIFY(fAtas->isVisible());
    QCOMPARE(fAtas->pos(), fMain->dockingPosition());
    QCOMPARE(fMain->pos(), QPoint(436 - 113, 358 + 42));  // the main window itself never moves on showing
    QCOMPARE(note(), QString("Nota 7"));
    QCOMPARE(highlightedRow(), 6);
  }

  // What refreshes the note box and what does not: a left click on a row (the
  // current one too), any key's release; not a right click, not the scroll
  // bar, not the run.
  void noteBoxRefresh() {
    loadImport();
    fAtas->memo->setPlainText("typed by the user");
    clickRow(0);
    QCOMPARE(note(), QString("Nota 1"));

    clickRow(3, Qt::RightButton);
    QCOMPARE(currentRecord(), int64_t(3));
    QCOMPARE(highlightedRow(), 3);
    QCOMPARE(note(), QString("Nota 1"));

    QTest::keyClick(fAtas->DBG, Qt::Key_Shift);  // moves nothing, refreshes all the same
    QCOMPARE(note(), QString("Nota 4"));

    fAtas->DBG->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    QCOMPARE(currentRecord(), int64_t(4));
    QCOMPARE(note(), QString("Nota 4"));
  }

  void keys_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("to");  // -1: the last visible row; -2: the first visible row
    const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    QTest::newRow("down") << 5 << int(Qt::Key_Down) << none << 6;
    QTest::newRow("right") << 5 << int(Qt::Key_Right) << none << 6;
    QTest::newRow("up") << 5 << int(Qt::Key_Up) << none << 4;
    QTest::newRow("left") << 5 << int(Qt::Key_Left) << none << 4;
    QTest::newRow("up at the first") << 0 << int(Qt::Key_Up) << none << 0;
    QTest::newRow("down at the last appends nothing") << kRecords - 1 << int(Qt::Key_Down) << none << kRecords - 1;
    QTest::newRow("tab") << 5 << int(Qt::Key_Tab) << none << 6;
    QTest::newRow("shift tab") << 5 << int(Qt::Key_Backtab) << shift << 4;
    QTest::newRow("home") << 9 << int(Qt::Key_Home) << none << 0;
    QTest::newRow("ctrl end") << 3 << int(Qt::Key_End) << ctrl << kRecords - 1;
    QTest::newRow("page down stops at the last") << kRecords - 3 << int(Qt::Key_PageDown) << none << kRecords - 1;
    QTest::newRow("ctrl down: bottom visible row") << 0 << int(Qt::Key_Down) << ctrl << -1;
    QTest::newRow("ctrl page up: top visible row") << 2 << int(Qt::Key_PageUp) << ctrl << -2;
  }
  void keys() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, to);
    loadImport();
    fMain->Import.moveTo(from);
    ImportGrid* grid = fAtas->DBG;
    grid->setFocus();
    if (to == -1) to = grid->topVisibleRow() + grid->visibleRowCount() - 1;
    if (to == -2) to = grid->topVisibleRow();
    QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(currentRecord(), int64_t(to));
    QCOMPARE(highlightedRow(), to);
    QCOMPARE(note(), QString("Nota %1").arg(to + 1));
    // A page is the rows on screen.
    if (key == Qt::Key_PageDown) QVERIFY(grid->visibleRowCount() > 10);
  }

  // The grid follows a run record by record; a row click during the run
  // moves the record the run goes on from; the run never writes the note box.
  void gridDuringRun() {
    ScratchDir root;
    ui::test::makeDemoRoot(root.path(), 1, kRecords);
    std::vector<int> articles;
    for (int i = 1; i <= kRecords; ++i) articles.push_back(i);
    ui::test::writeArticleImport(dir_.file("articles.dbf"), articles);
    windows_.reset();  // windows that list the company
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    ui::test::pickItem(fMain->dbc1, 0);
    loadImport("articles.dbf");
    QCOMPARE(note(), QString("Nota noua 1"));
    std::vector<std::pair<int, int64_t>> seen;  // highlighted row, current record after each record
    QTimer watcher;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      if (!fMain->running()) return;
      const int done = fMain->lContor->text().toInt();
      if (!seen.empty() && int(seen.size()) == done) return;
      seen.emplace_back(highlightedRow(), currentRecord());
      if (done == 5) {
        fAtas->DBG->scrollTo(fAtas->DBG->model()->index(30, 0));
        clickRow(30);
      }
    });
    watcher.start();
    click(fMain->bImport);
    watcher.stop();
    QVERIFY(windows_->shown.empty());
    // Records 1-5, then 31-40: fifteen in all.
    QCOMPARE(fMain->lContor->text(), QString("0015"));
    QCOMPARE(int(seen.size()), 15);
    for (const auto& [row, record] : seen) QCOMPARE(int64_t(row), record);
    const std::string company = root.file("DEMO");
    const auto stored = [&](int article) {
      return QString::fromStdString(ui::test::storedNote(company, article).value_or("(none)"));
    };
    for (int article : {1, 5, 31, 40}) QCOMPARE(stored(article), QString("Nota noua %1").arg(article));
    for (int article : {6, 30}) QCOMPARE(stored(article), QString("Nota veche %1").arg(article));
    QCOMPARE(stored(7), QString("(none)"));
    QCOMPARE(note(), QString("Nota noua 31"));  // the click's refresh; the run wrote nothing there
    QCOMPARE(highlightedRow(), kRecords - 1);
  }

  void emptyImportTable() {
    ui::test::writeImportDbf(dir_.file("empty.dbf"), 0);
    loadImport("empty.dbf");
    QVERIFY(fAtas->isVisible());
    QCOMPARE(fAtas->DBG->model()->rowCount(), 0);
    QCOMPARE(note(), QString());
    QCOMPARE(fMain->lTot->text(), QString("0000"));
  }

  void viewerClosedByItsOwnButton() {
    loadImport();
    click(fAtas->pin);
    QVERIFY(!fAtas->isVisible());
    QVERIFY(fMain->isVisible());
    QVERIFY(!fAtas->DataSource1->enabled());
  }

 private:
  void loadImport(const char* name = "import.dbf") {
    const QString path = QString::fromStdString(dir_.file(name));
    fMain->od.chooser = [path](const OpenDialog&) { return std::optional<QString>(path); };
    click(fMain->SpeedButton1);
    QVERIFY(windows_->shown.empty());
    QVERIFY(data::importState().ImportLoaded);
  }

  ScratchDir dir_;
  std::unique_ptr<Windows> windows_;
};

QUORVANE_UI_TEST_MAIN(ViewerTest)
#include "viewer_test.moc"
