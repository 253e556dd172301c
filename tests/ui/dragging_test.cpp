// Dragging the three borderless windows, the viewer docked to the main
// window, and where the help window appears.
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "tests/ui/ui_test_support.h"
#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"

using namespace quorvane;
using namespace quorvane::ui;
using ui::test::Pointer;
using ui::test::Windows;

namespace {
// A path with moves in every direction, as a hand makes them.
const std::vector<QPoint> kPath = {{5, 3}, {12, -4}, {-3, 9}, {30, 20}, {-40, -2}, {1, 1}};
// The steps add up to (5, 27), the net shift a full walk must give a dragged window. kPath has to
// stay defined above this line, since globals in one file are initialised in order.
const QPoint kPathSum = [] {
  QPoint sum;
  for (const QPoint& step : kPath) sum += step;
  return sum;
}();

// Qt Test runs a data function before init(), when the windows of the coming row do not exist yet.
// The rows therefore carry names, and the test looks the widget up here once the windows are
// there. For text boxes and the grid it is the viewport that receives mouse events, so that is
// what is returned.
QWidget* surfaceNamed(const QString& name) {
  const std::pair<const char*, QWidget*> surfaces[] = {
      {"main Panel1", fMain->Panel1},     {"main Label2", fMain->Label2},   {"main Label1", fMain->Label1},
      {"main lContor", fMain->lContor},   {"main lTot", fMain->lTot},       {"main Label3", fMain->Label3},
      {"main bar", fMain->bar},           {"main bAtas", fMain->bAtas},     {"main Bevel5", fMain->Bevel5},
      {"main Bevel2", fMain->Bevel2},     {"main p2", fMain->p2},           {"help Panel1", fHelp->Panel1},
      {"help Label1", fHelp->Label1},     {"help p2", fHelp->p2},           {"help Memo1", fHelp->Memo1->viewport()},
      {"help Bevel4", fHelp->Bevel4},     {"viewer Panel1", fAtas->Panel1}, {"viewer Label2", fAtas->Label2},
      {"viewer DBG", fAtas->DBG->viewport()}, {"viewer memo", fAtas->memo->viewport()},
  };
  for (const auto& [surfaceName, widget] : surfaces)
    if (name == QLatin1String(surfaceName)) return widget;
  // Callers use the result without testing it, so a name in a data row must also stand in the
  // table above.
  return nullptr;
}

// The viewer is moved before it is shown, so it first appears at its docking place.
void showDocked() {
  fMain->show();
  fAtas->move(fMain->dockingPosition());
  fAtas->show();
}
}  // namespace

class DraggingTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs before each test function and each data row, so positions and Dragging flags left by one
  // row cannot reach the next.
  void init() { windows_ = std::make_unique<Windows>(); }
  // Resetting here destroys the old windows before init() builds new ones; the assignment in
  // init() alone would build the new set while the old one still existed.
  void cleanup() { windows_.reset(); }

  // Every drag surface moves its window by the pointer's motion, so the
  // grabbed point stays under the pointer: a label drags as the panel does.
  void dragSurfaceFollowsPointer_data() {
    QTest::addColumn<QString>("surface");
    // The point is in the surface's own coordinates, not the window's.
    QTest::addColumn<QPoint>("grab");
    QTest::newRow("main panel") << "main Panel1" << QPoint(300, 30);
    QTest::newRow("main label at its left") << "main Label2" << QPoint(2, 2);
    QTest::newRow("main label at its right") << "main Label1" << QPoint(90, 10);
    QTest::newRow("main counter") << "main lContor" << QPoint(5, 5);
    QTest::newRow("main total") << "main lTot" << QPoint(20, 10);
    QTest::newRow("main din") << "main Label3" << QPoint(3, 3);
    QTest::newRow("main progress bar") << "main bar" << QPoint(200, 15);
    QTest::newRow("help panel") << "help Panel1" << QPoint(200, 10);
    QTest::newRow("help title") << "help Label1" << QPoint(10, 8);
    QTest::newRow("help bottom panel") << "help p2" << QPoint(20, 10);
    QTest::newRow("help text") << "help Memo1" << QPoint(100, 60);
    QTest::newRow("viewer label") << "viewer Label2" << QPoint(40, 5);
    QTest::newRow("viewer panel") << "viewer Panel1" << QPoint(200, 341);
  }
  void dragSurfaceFollowsPointer() {
    QFETCH(QString, surface);
    QFETCH(QPoint, grab);
    showDocked();
    fHelp->move(100, 100);
    fHelp->show();
    QWidget* control = surfaceNamed(surface);
    QWidget* window = control->window();
    const QPoint start = window->pos();
    Pointer pointer;
    pointer.press(control, grab);
    pointer.walk(kPath);
    // Compared while the button is still down, so the window has to follow during the moves and
    // not just jump on release.
    QCOMPARE(control->mapToGlobal(grab), pointer.position());
    pointer.release();
    // A window that starts at (100, 100) must end at (105, 127), whatever surface it was grabbed
    // by.
    QCOMPARE(window->pos(), start + kPathSum);
    pointer.walk({{7, 7}});  // no button held: nothing moves
    QCOMPARE(window->pos(), start + kPathSum);
  }

  // Presses that start no drag: another button, or a control that carries no
  // drag handlers (buttons, frames, the bare bottom panel, the version label
  // under its frame, the grid and the note box).
  void pressStartsNoDrag_data() {
    QTest::addColumn<QString>("surface");
    QTest::addColumn<QPoint>("at");
    // The button travels as an int and is cast back to Qt::MouseButton in the test.
    QTest::addColumn<int>("button");
    QTest::newRow("right button on the panel") << "main Panel1" << QPoint(300, 30) << int(Qt::RightButton);
    QTest::newRow("middle button on a label") << "main Label2" << QPoint(2, 2) << int(Qt::MiddleButton);
    QTest::newRow("right button on the viewer") << "viewer Label2" << QPoint(2, 2) << int(Qt::RightButton);
    QTest::newRow("a flat button") << "main bAtas" << QPoint(5, 5) << int(Qt::LeftButton);
    QTest::newRow("a frame, inside its outline") << "main Bevel5" << QPoint(1, 42) << int(Qt::LeftButton);
    QTest::newRow("the counter's frame") << "main Bevel2" << QPoint(1, 1) << int(Qt::LeftButton);
    QTest::newRow("bottom panel background") << "main p2" << QPoint(150, 67) << int(Qt::LeftButton);
    QTest::newRow("help version label") << "help Bevel4" << QPoint(50, 7) << int(Qt::LeftButton);
    QTest::newRow("viewer grid") << "viewer DBG" << QPoint(50, 50) << int(Qt::LeftButton);
    QTest::newRow("viewer note box") << "viewer memo" << QPoint(50, 50) << int(Qt::LeftButton);
  }
  void pressStartsNoDrag() {
    QFETCH(QString, surface);
    QFETCH(QPoint, at);
    QFETCH(int, button);
    showDocked();
    fHelp->move(100, 100);
    fHelp->show();
    QWidget* control = surfaceNamed(surface);
    // Makes sure that the frame really is the topmost child at this point; otherwise the press
    // would be sent to a widget that a real pointer could not hit there.
    if (surface == "help Bevel4") QCOMPARE(fHelp->childAt(fHelp->mapFromGlobal(control->mapToGlobal(at))), control);
    // The positions of all three windows are kept, because dragging one can carry another along.
    const QPoint mainAt = fMain->pos(), viewerAt = fAtas->pos(), helpAt = fHelp->pos();
    // One row presses bAtas and releases it after the walk; that must not change whether the
    // viewer is shown.
    const bool viewerShown = fAtas->isVisible();
    Pointer pointer;
    pointer.press(control, at, Qt::MouseButton(button));
    pointer.walk(kPath);
    pointer.release(Qt::MouseButton(button));
    QCOMPARE(fMain->pos(), mainAt);
    QCOMPARE(fAtas->pos(), viewerAt);
    QCOMPARE(fHelp->pos(), helpAt);
    QCOMPARE(fAtas->isVisible(), viewerShown);
    QVERIFY(!fMain->Dragging && !fAtas->Dragging && !fHelp->Dragging);
  }

  // The release of any button ends the drag that the left one started, even
  // with the left button still held.
  void anyReleaseEndsDrag() {
    fMain->show();
    const QPoint start = fMain->pos();
    Pointer pointer;
    pointer.press(fMain->Panel1, {300, 30});
    pointer.walk({{10, 0}});
    // The window has followed the pointer by (10, 0), so mapping the global position back gives
    // the panel point for the second press. The left button stays down throughout.
    pointer.press(fMain->Panel1, fMain->Panel1->mapFromGlobal(pointer.position()), Qt::RightButton);
    pointer.release(Qt::RightButton);
    pointer.walk({{25, 25}});
    // Only the first walk counts; the (25, 25) made after the right button's release leaves the
    // window where it was.
    QCOMPARE(fMain->pos(), start + QPoint(10, 0));
    // Lets go of the left button, which has been held since the first press.
    pointer.release();
  }

  // Dragging the viewer moves both windows by the same amounts; dragging the
  // main window puts a shown viewer back at its docking place after every move.
  void dockedWindowsTravelTogether_data() {
    QTest::addColumn<QString>("surface");
    QTest::newRow("by the viewer") << "viewer Label2";
    QTest::newRow("by the main window") << "main Label2";
  }
  void dockedWindowsTravelTogether() {
    QFETCH(QString, surface);
    showDocked();
    const QPoint mainStart = fMain->pos(), viewerStart = fAtas->pos();
    Pointer pointer;
    pointer.press(surfaceNamed(surface), {3, 3});
    // Walks one step at a time, so that the docking place is checked after each move and not only
    // at the end.
    for (const QPoint& step : kPath) {
      pointer.walk({step});
      QCOMPARE(fAtas->pos(), fMain->dockingPosition());
    }
    pointer.release();
    QCOMPARE(fMain->pos(), mainStart + kPathSum);
    QCOMPARE(fAtas->pos(), viewerStart + kPathSum);
    QVERIFY(!fMain->Dragging && !fAtas->Dragging);
  }

  void mainDragWithViewerHiddenMovesMainAlone() {
    fMain->show();
    // A hidden window still has a position, so the test can tell that the main window did not drag
    // it along unseen.
    const QPoint viewerAt = fAtas->pos();
    Pointer pointer;
    pointer.press(fMain->Panel1, {300, 30});
    pointer.walk(kPath);
    pointer.release();
    QCOMPARE(fAtas->pos(), viewerAt);
    QVERIFY(!fAtas->isVisible());
  }

  // The places fit half the difference between desktop and window, cut to whole pixels and not
  // below 0. A width of 350 gives (1920 - 350) / 2 = 785, (1024 - 350) / 2 = 337 and (3840 - 350)
  // / 2 = 1745. Two monitors count as one desktop, so the window lies across their border at 1920.
  // On a desktop of 300 by 100 both differences are negative and the place is (0, 0).
  void helpFirstPlace_data() {
    QTest::addColumn<QSize>("desktop");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("full HD") << QSize(1920, 1080) << QPoint(785, 442);
    QTest::newRow("odd sizes round toward zero") << QSize(1024, 768) << QPoint(337, 286);
    QTest::newRow("two monitors side by side") << QSize(3840, 1080) << QPoint(1745, 442);
    QTest::newRow("smaller than the window") << QSize(300, 100) << QPoint(0, 0);
  }
  void helpFirstPlace() {
    QFETCH(QSize, desktop);
    QFETCH(QPoint, place);
    QCOMPARE(TfHelp::firstPlace(desktop), place);
  }

  // The first showing is centred on the desktop; after a drag, the next
  // showing finds the window where it was left. Meanwhile the main window
  // takes no input.
  void helpShowings() {
    fMain->show();
    // The virtual geometry spans all screens of the desktop, as in the two-monitor row above.
    const QPoint centred = TfHelp::firstPlace(QGuiApplication::primaryScreen()->virtualGeometry().size());
    QPoint shownAt, leftAt;
    // The click on pin further down does not return until the help window is closed, so the steps
    // for the open window are queued first and run inside its event loop. They fill shownAt and
    // leftAt before the comparisons read them.
    QTimer::singleShot(0, [&] {
      shownAt = fHelp->pos();
      QVERIFY(fHelp->isVisible());
      Pointer pointer;
      pointer.press(fMain->sb2, {5, 5});  // blocked by the modal window
      pointer.release();
      pointer.press(fHelp->Label1, {5, 5});
      pointer.walk(kPath);
      pointer.release();
      // Has to be read before the next line closes the window, as it is the place the second
      // showing is compared with.
      leftAt = fHelp->pos();
      QTest::mouseClick(fHelp->sb2, Qt::LeftButton, Qt::NoModifier, fHelp->sb2->rect().center());
    });
    QTest::mouseClick(fMain->pin, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(shownAt, centred);
    QCOMPARE(leftAt, centred + kPathSum);
    QVERIFY(!fHelp->isVisible());
    // These two checks cover the press on the main window's sb2: it must neither have hidden that
    // window nor begun to end the program.
    QVERIFY(fMain->isVisible());
    QVERIFY(!terminating());

    // The second showing needs its own timer, because a single shot fires once. It overwrites
    // shownAt, which must now equal leftAt and not the centred place.
    QTimer::singleShot(0, [&] {
      shownAt = fHelp->pos();
      fHelp->sb2->click();
    });
    fMain->pin->click();
    QCOMPARE(shownAt, leftAt);
    QVERIFY(!fHelp->isVisible());
  }

  void helpText() {
    const QStringList lines = fHelp->Memo1->toPlainText().split(u'\n');
    // Seven lines mean six line breaks; the first line is empty, so the text begins with a break.
    QCOMPARE(lines.size(), 7);
    QCOMPARE(lines[0], QString());
    QVERIFY(lines[4].startsWith(QString(16, u' ') + "cod intern"));
    QCOMPARE(lines[6], QString("Campul 1: Un sir de caractere ce vor a fi trecute la observatii."));
    QVERIFY(fHelp->Memo1->isReadOnly());
  }

 private:
  std::unique_ptr<Windows> windows_;
};

// The Q_OBJECT class is defined in a .cpp file, so the moc output must be included after it for
// the slots to be found and linked.
QUORVANE_UI_TEST_MAIN(DraggingTest)
#include "dragging_test.moc"
