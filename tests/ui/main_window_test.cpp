// The main window: start-up, the exception report, the choices and their
// enabling rules, and the import run driven through the window.
#include <QBackingStore>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "data/import_state.h"
#include "data/table_access.h"
#include "tests/ui/ui_test_support.h"
#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"

using namespace quorvane;
using namespace quorvane::ui;
using quorvane::test::ScratchDir;
using ui::test::AtCounter;
using ui::test::Pointer;
using ui::test::Windows;

namespace {
const QString kClosedImport = "Import: Cannot perform this operation on a closed dataset.";

// Clicks the control as a person would.
void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center()); }

// Chooses `path` in the file dialog (nothing: cancel) through the file button.
void chooseFile(const std::optional<QString>& path) {
  fMain->od.chooser = [path](const OpenDialog&) { return path; };
  click(fMain->SpeedButton1);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void cleanup() { windows_.reset(); }

  void exceptionReportRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Cannot perform this operation on a closed dataset"
                            << "Cannot perform this operation on a closed dataset.";
    QTest::newRow("digit") << "Field index out of range (1" << "Field index out of range (1.";
    QTest::newRow("parenthesis") << "Field index out of range (1)" << "Field index out of range (1)";
    QTest::newRow("exclamation") << "Gata!" << "Gata!";
    QTest::newRow("full stop") << "Gata." << "Gata.";
    QTest::newRow("comma, below the full stop") << "a," << "a,";
    QTest::newRow("slash, just above it") << "a/" << "a/.";
    QTest::newRow("letter outside ASCII") << QString::fromUtf8("fi\u0219ier") << QString::fromUtf8("fi\u0219ier.");
    QTest::newRow("empty") << "" << "";
  }
  void exceptionReportRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(exceptionReportText(message), shown);
    // An error leaving a handler reaches the report with that text, and the
    // program goes on.
    windows_ = std::make_unique<Windows>();
    guarded([&] { throw std::runtime_error(message.toStdString()); });
    QCOMPARE(windows_->shown.size(), size_t(1));
    QVERIFY(windows_->shown[0].error);
    QCOMPARE(windows_->shown[0].text, shown);
  }

  void startWithoutCompanyTable_data() {
    QTest::addColumn<bool>("aliasDefined");
    QTest::addColumn<bool>("companyTable");  // without the index "Denumire"
    QTest::newRow("alias missing") << false << false;
    QTest::newRow("alias root without Firme.DB") << true << false;
    QTest::newRow("Firme.DB without the index Denumire") << true << true;
  }
  void startWithoutCompanyTable() {
    QFETCH(bool, aliasDefined);
    QFETCH(bool, companyTable);
    ScratchDir root;
    if (companyTable) ui::test::writeCompanyTable(root.path(), {{"Demo SRL", "DEMO"}}, false);
    if (aliasDefined)
      ui::test::setAliasRoot(root.path());
    else
      ui::test::removeAliases();
    windows_ = std::make_unique<Windows>();
    bool visibleAtReport = true;
    setMessageSink([&](MessageKind kind, const QString& text) {
      visibleAtReport = fMain->isVisible();
      windows_->shown.push_back({kind == MessageKind::Error, text});
    });
    showMainWindow();
    QCOMPARE(windows_->texts(), QStringList{"FIRME: Cannot perform this operation on a closed dataset."});
    QVERIFY(windows_->shown[0].error);
    QVERIFY(!visibleAtReport);  // reported before the window is on the screen
    QVERIFY(fMain->isVisible());
    QCOMPARE(fMain->dbc1->count(), 0);
    QCOMPARE(fMain->dbc1->currentIndex(), -1);
    QVERIFY(!fMain->bImport->isEnabled());
    QCOMPARE(QString::fromStdString(data::importState().AliasRootPath),
             aliasDefined ? QString::fromStdString(root.path()) : QString());
  }

  // The company list is Firme.DB in the order of its index Denumire, equal
  // names kept apart; a choice builds the company folder from the first row
  // of that name.
  void companyChoice_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("folder");  // below the root; "!" for a refused choice
    QTest::newRow("first of two equal names") << 0 << "/ALFA1";
    QTest::newRow("second of two equal names") << 1 << "/ALFA1";
    QTest::newRow("empty short name") << 2 << "/";
    QTest::newRow("last in index order") << 4 << "/ZETA";
    QTest::newRow("short name leading out of the root") << 3 << "!";
  }
  void companyChoice() {
    QFETCH(int, item);
    QFETCH(QString, folder);
    ScratchDir root;
    ui::test::writeCompanyTable(root.path(), {{"Zeta SRL", "ZETA"},
                                              {"Alfa SRL", "ALFA1"},
                                              {"Beta SRL", ""},
                                              {"Alfa SRL", "ALFA2"},
                                              {"Iesire SRL", ".."}});
    ui::test::setAliasRoot(root.path());
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    QVERIFY(windows_->shown.empty());
    QStringList items;
    for (int i = 0; i < fMain->dbc1->count(); ++i) items << fMain->dbc1->itemText(i);
    QCOMPARE(items, (QStringList{"Alfa SRL", "Alfa SRL", "Beta SRL", "Iesire SRL", "Zeta SRL"}));
    QCOMPARE(fMain->dbc1->currentIndex(), -1);

    ui::test::pickItem(fMain->dbc1, item);
    QCOMPARE(fMain->dbc1->currentIndex(), item);
    const QString companyDir = QString::fromStdString(data::importState().CompanyDir);
    if (folder == "!") {
      QCOMPARE(windows_->texts(),
               QStringList{"Firme.DB: the short name \"..\" does not name a company folder directly below the database root."});
      QVERIFY(windows_->shown[0].error);
      QCOMPARE(companyDir, QString());
      QVERIFY(!fMain->lBaza->isVisible());
      QCOMPARE(fMain->ccodIdentif->currentIndex(), -1);
      return;
    }
    QVERIFY(windows_->shown.empty());
    QCOMPARE(companyDir, QString::fromStdString(root.path()) + folder);
    QVERIFY(fMain->lBaza->isVisible());
    QCOMPARE(fMain->lBaza->text(), companyDir);
    QCOMPARE(fMain->ccodIdentif->currentText(), QString("Denumire articol"));
    QCOMPARE(QString::fromStdString(data::importState().IdentMode), QString("Denumire articol"));
  }

  void emptyCompanyTable() {
    ScratchDir root;
    ui::test::writeCompanyTable(root.path(), {});
    ui::test::setAliasRoot(root.path());
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    QVERIFY(windows_->shown.empty());
    QVERIFY(fMain->isVisible());
    QCOMPARE(fMain->dbc1->count(), 0);
  }

  // "Import date" is usable once a company and a file name are both chosen,
  // in either order; every later choice greys it first. A company choice
  // resets the matching mode; a mode chosen after it holds.
  void importButtonEnabling_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<bool>>("enabled");  // after each step
    QTest::addColumn<QStringList>("modes");    // IdentMode after each step
    QTest::newRow("company, then file")
        << QStringList{"company 0", "file", "company 1", "mode 2"} << QList<bool>{false, true, true, true}
        << QStringList{"Denumire articol", "Denumire articol", "Denumire articol", "Cod Intern"};
    QTest::newRow("file, then company")
        << QStringList{"mode 1", "file", "company 1", "file"} << QList<bool>{false, false, true, true}
        << QStringList{"Cod Extern", "Cod Extern", "Denumire articol", "Denumire articol"};
    QTest::newRow("first file choice cancelled")
        << QStringList{"cancel", "company 0", "file", "cancel"} << QList<bool>{false, false, true, true}
        << QStringList{"", "Denumire articol", "Denumire articol", "Denumire articol"};
  }
  void importButtonEnabling() {
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, enabled);
    QFETCH(QStringList, modes);
    ScratchDir root;
    ui::test::makeDemoRoot(root.path(), 2, 10);
    const QString importPath = QString::fromStdString(root.file("note.dbf"));
    ui::test::writeArticleImport(importPath.toStdString(), {1, 2, 3});
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    QCOMPARE(fMain->dbc1->count(), 2);
    for (int i = 0; i < steps.size(); ++i) {
      const QStringList step = steps[i].split(' ');
      if (step[0] == "company") ui::test::pickItem(fMain->dbc1, step[1].toInt());
      if (step[0] == "mode") ui::test::pickItem(fMain->ccodIdentif, step[1].toInt());
      if (step[0] == "file" || step[0] == "cancel") {
        bool enabledDuringDialog = true;
        fMain->od.chooser = [&](const OpenDialog&) -> std::optional<QString> {
          enabledDuringDialog = fMain->bImport->isEnabled();
          if (step[0] == "file") return importPath;
          return std::nullopt;
        };
        click(fMain->SpeedButton1);
        QVERIFY2(!enabledDuringDialog, qPrintable(steps[i]));
      }
      QVERIFY2(windows_->shown.empty(), qPrintable(steps[i]));
      QVERIFY2(fMain->bImport->isEnabled() == enabled[i], qPrintable(steps[i]));
      QCOMPARE(QString::fromStdString(data::importState().IdentMode), modes[i]);
    }
    // A cancel after an accepted file opens that file again.
    if (steps.last() == "cancel" && steps.contains("file")) {
      QCOMPARE(fMain->lFile->text(), importPath);
      QVERIFY(fAtas->isVisible());
    }
  }

  // Where a press lands decides what it does: the later of two overlapping
  // controls takes it, a hidden label or a disabled button lets it through.
  void pressReceivers() {
    windows_ = std::make_unique<Windows>();
    fMain->show();
    struct Case {
      QPoint at;  // in the window
      QWidget* expected;
    };
    const Case cases[] = {
        {{20, 20}, fMain->SpeedButton1},  // over its frame Bevel1
        {{14, 16}, fMain->SpeedButton1},
        {{300, 25}, fMain->Panel1},       // lFile hidden at start
        {{300, 47}, fMain->Panel1},       // lBaza hidden at start
        {{20, 50}, fMain->Label2},
        {{466, 20}, fMain->pin},
        {{466, 42}, fMain->bAtas},
        {{455, 55}, fMain->Bevel5},       // the frame takes presses inside its outline too
        {{211, 101}, fMain->Bevel6},
        {{220, 104}, fMain->Label1},
        {{50, 172}, fMain->Bevel3},       // bImport disabled: its frame beneath gets it
        {{400, 170}, fMain->sb2},
        {{195, 172}, fMain->lContor},
        {{270, 172}, fMain->lTot},
        {{240, 172}, fMain->Label3},
        {{100, 140}, fMain->bar},
        {{150, 190}, fMain->p2},          // bare bottom panel
        {{100, 75}, fMain->dbc1},
        {{400, 105}, fMain->ccodIdentif},
    };
    for (const Case& c : cases) {
      QWidget* hit = fMain->childAt(c.at);
      QVERIFY2(hit == c.expected || (hit && hit->parentWidget() == c.expected),
               qPrintable(QString("at %1,%2: %3").arg(c.at.x()).arg(c.at.y()).arg(hit ? hit->metaObject()->className() : "none")));
    }
    fMain->bImport->setEnabled(true);
    QCOMPARE(fMain->childAt(50, 172), fMain->bImport);
  }

  void windowPlaceAndFlags() {
    windows_ = std::make_unique<Windows>();
    QCOMPARE(fMain->geometry(), QRect(436, 358, 492, 197));
    QCOMPARE(fAtas->size(), QSize(436, 350));
    for (QWidget* w : {static_cast<QWidget*>(fMain), static_cast<QWidget*>(fAtas), static_cast<QWidget*>(fHelp)}) {
      QVERIFY(w->windowFlags() & Qt::FramelessWindowHint);
      QVERIFY(!w->isVisible());
    }
    // On a task bar the program is one entry, reading the application's
    // title: the main window's; the side windows are tool windows of it.
    QCOMPARE(fMain->windowTitle(), QString("Quorvane"));
    QCOMPARE(fAtas->windowType(), Qt::Tool);
    QCOMPARE(fHelp->windowType(), Qt::Tool);
    QCOMPARE(fAtas->parentWidget(), fMain);
    QCOMPARE(fHelp->parentWidget(), fMain);
    QCOMPARE(fMain->p2->geometry(), QRect(4, 123, 484, 70));
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    QCOMPARE(fMain->lContor->text(), QString("0000"));
    QCOMPARE(fMain->lTot->text(), QString("0000"));
    QCOMPARE(fMain->ccodIdentif->count(), 4);
    QCOMPARE(fMain->ccodIdentif->currentIndex(), -1);
  }

  // The counter, "din" and the total never cover each other and every digit
  // shows, at any count a run can reach; up to four digits they stand where
  // the window's layout puts them. Each row starts from the widest counts, so
  // that the row is laid out anew whichever way the counts change.
  void counterRowAtEveryLength_data() {
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("total");
    QTest::newRow("as designed") << "0000" << "0000";
    QTest::newRow("four digits") << "9999" << "9999";
    QTest::newRow("five digits") << "10000" << "10000";
    QTest::newRow("a tenth of a six-digit run") << "10000" << "100000";
    QTest::newRow("six digits") << "100000" << "100000";
    QTest::newRow("seven digits") << "1234567" << "9999999";
    QTest::newRow("the largest count") << "2147483647" << "2147483647";
    QTest::newRow("first record of the largest") << "0001" << "2147483647";
  }
  void counterRowAtEveryLength() {
    QFETCH(QString, counter);
    QFETCH(QString, total);
    windows_ = std::make_unique<Windows>();
    fMain->show();
    for (const QString& widest : {QString("2147483647"), QString("0000")}) {
      fMain->lTot->setText(widest);
      fMain->lContor->setLatin1Text(widest.toStdString());
    }
    const QRect designed[] = {fMain->lContor->geometry(), fMain->Label3->geometry(), fMain->lTot->geometry(),
                              fMain->Bevel2->geometry()};
    QCOMPARE(designed[0], QRect(186, 42, 40, 18));
    QCOMPARE(designed[3], QRect(181, 40, 127, 23));
    fMain->lTot->setText("2147483647");
    fMain->lContor->setLatin1Text("2147483647");
    fMain->lTot->setText(total);
    fMain->lContor->setLatin1Text(counter.toStdString());  // as a run writes it

    const QRect count = fMain->lContor->geometry(), din = fMain->Label3->geometry(), all = fMain->lTot->geometry();
    const QRect frame = fMain->Bevel2->geometry();
    QVERIFY(count.right() < din.left() && din.right() < all.left());
    QVERIFY(frame.contains(count) && frame.contains(din) && frame.contains(all));
    QVERIFY(frame.left() > fMain->Bevel3->geometry().right() && frame.right() < fMain->Bevel4->geometry().left());
    QVERIFY(count.width() >= fMain->lContor->textWidth());
    QVERIFY(all.width() >= fMain->lTot->textWidth());
    QCOMPARE(fMain->lContor->text(), counter);
    if (counter.size() <= 4 && total.size() <= 4) {
      QCOMPARE(count, designed[0]);
      QCOMPARE(din, designed[1]);
      QCOMPARE(all, designed[2]);
      QCOMPARE(frame, designed[3]);
      QCOMPARE(fMain->lContor->font().pixelSize(), 15);
    }
  }

  // Where the screen's free area cannot hold the window and its docked
  // viewer at the window's place, the window moves just enough; where it
  // can, nothing moves.
  void placeOnScreen_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("1600 x 1000: fits") << QRect(0, 0, 1600, 1000) << QPoint(436, 358);
    QTest::newRow("1366 x 768: fits") << QRect(0, 0, 1366, 768) << QPoint(436, 358);
    QTest::newRow("1280 x 1024: the viewer's edge would be cut") << QRect(0, 0, 1280, 1024) << QPoint(352, 358);
    QTest::newRow("1024 x 768: the viewer would be cut") << QRect(0, 0, 1024, 768) << QPoint(96, 358);
    QTest::newRow("1024 x 768 under a panel") << QRect(0, 0, 1024, 728) << QPoint(96, 358);
    QTest::newRow("1024 x 600 netbook") << QRect(0, 0, 1024, 600) << QPoint(96, 250);
    QTest::newRow("800 x 600: narrower than both") << QRect(0, 0, 800, 600) << QPoint(0, 250);
    QTest::newRow("a panel at the left") << QRect(64, 0, 736, 600) << QPoint(64, 250);
    QTest::newRow("a second screen to the right") << QRect(1600, 0, 1024, 768) << QPoint(1600, 358);
  }
  void placeOnScreen() {
    QFETCH(QRect, area);
    QFETCH(QPoint, place);
    QCOMPARE(ui::placeOnScreen(QPoint(436, 358), QSize(492 + 436, 350), area), place);
  }

  // The offscreen test screen (800 x 800) is too narrow for the window and
  // its viewer side by side: the window opens at its left edge, at its
  // height, and the viewer docks beside it.
  void mainWindowOpensOnASmallScreen() {
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    ScratchDir dir;
    ui::test::writeImportDbf(dir.file("import.dbf"), 3);
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    QCOMPARE(fMain->pos(), QPoint(0, 358));
    chooseFile(QString::fromStdString(dir.file("import.dbf")));
    QVERIFY(fAtas->isVisible());
    QCOMPARE(fAtas->pos(), QPoint(492, 358));
  }

  void cancelledFirstFileChoice() {
    windows_ = std::make_unique<Windows>();
    data::importState().CompanyDir = "/srv/firma";  // a company already chosen
    fMain->show();
    chooseFile(std::nullopt);
    QVERIFY(fMain->lFile->isVisible());
    QCOMPARE(fMain->lFile->text(), QString());
    QVERIFY(windows_->shown.empty());
    QVERIFY(!fAtas->isVisible());
    QVERIFY(!fMain->bImport->isEnabled());
  }

  void rejectedFile_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("other extension") << "note.txt";
    QTest::newRow("no extension") << "note";
    QTest::newRow("missing file") << "absent.dbf";
    QTest::newRow("not a table") << "garbage.DBF";
    QTest::newRow("one field") << "one.dbf";
  }
  void rejectedFile() {
    QFETCH(QString, name);
    ScratchDir dir;
    quorvane::test::writeFile(dir.file("garbage.DBF"), "not a table at all");
    quorvane::test::writeFile(dir.file("note.txt"), "x");
    ui::test::writeDbf(dir.file("one.dbf"), {{"COD", 10}}, {{"A"}, {"B"}});
    windows_ = std::make_unique<Windows>();
    data::importState().CompanyDir = "/srv/firma";
    fMain->show();
    const QString path = QString::fromStdString(dir.file(name.toStdString()));
    chooseFile(path);
    QCOMPARE(windows_->texts(), QStringList{data::kRejectedFileMessage});
    QVERIFY(!windows_->shown[0].error);
    QVERIFY(!data::importState().ImportLoaded);
    QCOMPARE(fMain->lFile->text(), path);
    QCOMPARE(fMain->lTot->text(), QString("0000"));
    QVERIFY(!fAtas->isVisible());
    QVERIFY(fMain->bImport->isEnabled());  // the names alone enable it
    click(fMain->bAtas);                   // and ">" does nothing
    QVERIFY(!fAtas->isVisible());
  }

  // A run on an import table that is closed fails at the record count; the
  // button is ready for the next run.
  void runWithClosedImportTable() {
    windows_ = std::make_unique<Windows>();
    fMain->show();
    fMain->bImport->setEnabled(true);
    for (int attempt = 0; attempt < 2; ++attempt) {
      click(fMain->bImport);
      QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    }
    QCOMPARE(windows_->texts(), (QStringList{kClosedImport, kClosedImport}));
    QVERIFY(windows_->shown[0].error);
    QCOMPARE(fMain->lContor->text(), QString("0000"));
  }

  // In the mode "Cod 0 NART" a record whose identifier is no integer touches
  // no company table, so these runs need nothing but the import file.
  void runCounterAndSummary_data() {
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<int>("ignored");
    QTest::newRow("to the end") << 12 << QString() << "0012" << 12;
    QTest::newRow("stop after the seventh record") << 12 << "0007" << "0007" << 7;
    QTest::newRow("empty table") << 0 << QString() << "0000" << 0;
    QTest::newRow("past four digits") << 10001 << QString() << "10001" << 10001;
  }
  void runCounterAndSummary() {
    QFETCH(int, records);
    QFETCH(QString, stopAt);
    QFETCH(QString, counter);
    QFETCH(int, ignored);
    ScratchDir dir;
    ui::test::writeImportDbf(dir.file("import.dbf"), records, "ART");
    windows_ = std::make_unique<Windows>();
    fMain->show();
    data::importState().CompanyDir = dir.file("firma");
    chooseFile(QString::fromStdString(dir.file("import.dbf")));
    fMain->ccodIdentif->setCurrentIndex(3);  // as the user picks "Cod 0 NART"
    QCOMPARE(QString::fromStdString(data::importState().IdentMode), QString("Cod 0 NART"));
    QVERIFY(fMain->bImport->isEnabled());
    QStringList captionsDuringSummary;
    setMessageSink([&](MessageKind kind, const QString& text) {
      captionsDuringSummary << fMain->bImport->caption();
      windows_->shown.push_back({kind == MessageKind::Error, text});
    });
    std::unique_ptr<AtCounter> stopper;
    if (!stopAt.isEmpty()) stopper = std::make_unique<AtCounter>(stopAt, [] { click(fMain->bImport); });
    click(fMain->bImport);
    QCOMPARE(fMain->lContor->text(), counter);
    QVERIFY(fMain->lContor->width() >= fMain->lContor->fontMetrics().horizontalAdvance(counter));
    QCOMPARE(fMain->bar->Max, records);
    QCOMPARE(fMain->bar->position(), counter.toInt());
    QCOMPARE(data::importState().IgnoredCount, ignored);
    QCOMPARE(windows_->texts(), ignored ? QStringList{"Nu s-a facut nimic!! Verifica codul identificare."} : QStringList{});
    if (ignored) QCOMPARE(captionsDuringSummary, QStringList{"Stop"});
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    if (!stopAt.isEmpty()) QCOMPARE(fMain->Import.recNo(), int64_t(counter.toInt()));  // on the record after the last one
  }

  // What the screen holds once a run has ended or stopped and a frame has
  // passed: the counter and the bar at the last record, even where the run's
  // last steps came too fast to be painted one by one.
  void screenCatchesUpWithTheRun_data() {
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QString>("counter");
    QTest::newRow("to the end") << QString() << "0012";
    QTest::newRow("stopped after the third record") << "0003" << "0003";
    QTest::newRow("stopped after the ninth record") << "0009" << "0009";
  }
  void screenCatchesUpWithTheRun() {
    QFETCH(QString, stopAt);
    QFETCH(QString, counter);
    ScratchDir dir;
    ui::test::writeImportDbf(dir.file("import.dbf"), 12, "ART");
    windows_ = std::make_unique<Windows>();
    fMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMain));
    data::importState().CompanyDir = dir.file("firma");
    chooseFile(QString::fromStdString(dir.file("import.dbf")));
    fMain->ccodIdentif->setCurrentIndex(3);
    setMessageSink([](MessageKind, const QString&) {});
    std::unique_ptr<AtCounter> stopper;
    if (!stopAt.isEmpty()) stopper = std::make_unique<AtCounter>(stopAt, [] { click(fMain->bImport); });
    click(fMain->bImport);

    QBackingStore* store = fMain->backingStore();
    QVERIFY(store && store->paintDevice()->devType() == QInternal::Image);
    const auto shown = [&](QWidget* control) {
      const QImage& screen = *static_cast<const QImage*>(store->paintDevice());
      return screen.copy(QRect(control->mapTo(fMain, QPoint(0, 0)), control->size()));
    };
    const QImage counterDrawn = fMain->lContor->grab().toImage();
    const auto counterShown = [&] { return shown(fMain->lContor) == counterDrawn.convertToFormat(shown(fMain->lContor).format()); };
    // Inside the bar's one-pixel frame: filled up to the record's share of
    // the width, the rest in the face colour.
    const int inner = fMain->bar->width() - 2;
    const int filled = inner * counter.toInt() / 12;
    const auto barShown = [&] {
      const QImage bar = shown(fMain->bar);
      const int middle = fMain->bar->height() / 2;
      for (int x = 1; x <= inner; ++x)
        if (QColor(bar.pixel(x, middle)) != (x <= filled ? colors::kHighlight : colors::kButtonFace)) return false;
      return true;
    };
    // The frames still due are painted by the event loop; wait for them.
    QTRY_VERIFY(counterShown());
    QTRY_VERIFY(barShown());
  }

  // A second click on a flat button within the double-click time is a click
  // like the first: ">" toggles the viewer twice, and "Stop" clicked a
  // quarter of a second after "Import date" stops the run.
  void quickSecondClickOnAFlatButton() {
    ScratchDir dir;
    ui::test::writeImportDbf(dir.file("import.dbf"), 12, "ART");
    windows_ = std::make_unique<Windows>();
    fMain->show();
    QVERIFY(QTest::qWaitForWindowExposed(fMain));
    data::importState().CompanyDir = dir.file("firma");
    chooseFile(QString::fromStdString(dir.file("import.dbf")));
    fMain->ccodIdentif->setCurrentIndex(3);  // "Cod 0 NART": no company table needed
    QVERIFY(fAtas->isVisible());
    ui::test::clickThroughWindow(fMain->bAtas);
    QVERIFY(!fAtas->isVisible());
    ui::test::clickSoonAfter(fMain->bAtas, 250);
    QVERIFY(fAtas->isVisible());

    setMessageSink([](MessageKind, const QString&) {});
    AtCounter stopper("0001", [] { ui::test::clickSoonAfter(fMain->bImport, 250); });
    ui::test::clickThroughWindow(fMain->bImport);
    QCOMPARE(fMain->lContor->text(), QString("0001"));
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
  }

  // An article search on a company folder without NART.DB fails at the first
  // record that reaches it; nothing is summed up.
  void runWhoseTableFails() {
    ScratchDir dir;
    ui::test::writeImportDbf(dir.file("import.dbf"), 5, "");  // identifiers "1".."5": integers
    windows_ = std::make_unique<Windows>();
    fMain->show();
    data::importState().CompanyDir = dir.file("firma");
    chooseFile(QString::fromStdString(dir.file("import.dbf")));
    fMain->ccodIdentif->setCurrentIndex(3);
    click(fMain->bImport);
    QCOMPARE(windows_->texts(), QStringList{"NART: Cannot perform this operation on a closed dataset."});
    QVERIFY(windows_->shown[0].error);
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    QCOMPARE(fMain->lContor->text(), QString("0000"));
  }

 private:
  std::unique_ptr<Windows> windows_;
};

QUORVANE_UI_TEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
