// Import runs through the main window on a real company database: the
// summaries, the counter, a stop, a company table that fails, and what the
// choices, the help window and a close request do while a run is under way.
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "data/import_state.h"
#include "data/table_access.h"
#include "engine/paradox/create.h"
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
using ui::test::Windows;

namespace {
constexpr int kArticles = 20;  // the demo's even articles have an old note
const QString kNothingDone = "Nu s-a facut nimic!! Verifica codul identificare.";

void click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center()); }

QString fullSummary(int ignored, int modified, int added) {
  return QString("Au fost ignorate %1 inregistrari\ndeoarece ele nu au fost gasite in NART!\n"
                 "Au fost modificate %2 observatii si adaugate %3")
      .arg(ignored)
      .arg(modified)
      .arg(added);
}

QString note(const std::string& companyDir, int article) {
  const std::optional<std::string> stored = ui::test::storedNote(companyDir, article);
  return stored ? QString::fromStdString(*stored) : QString("(none)");
}
}  // namespace

class ImportRunTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    root_ = std::make_unique<ScratchDir>();
    ui::test::makeDemoRoot(root_->path(), 2, kArticles);
    demo_ = root_->file("DEMO");
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    QVERIFY(windows_->shown.empty());
  }
  void cleanup() {
    windows_.reset();
    root_.reset();
  }

  // Negative numbers stand for identifiers no article has.
  void summary_data() {
    QTest::addColumn<QList<int>>("articles");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("added");
    QTest::newRow("some ignored, some written") << QList<int>{1, 2, 3, -1, -2} << QStringList{fullSummary(2, 1, 2)} << 2;
    QTest::newRow("nothing matched") << QList<int>{-1, -2, -3} << QStringList{kNothingDone} << 0;
    QTest::newRow("all matched: no message") << QList<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} << QStringList{}
                                             << 6;
    QTest::newRow("empty import table") << QList<int>{} << QStringList{} << 0;
  }
  void summary() {
    QFETCH(QList<int>, articles);
    QFETCH(QStringList, messages);
    QFETCH(int, added);
    choose(0, articles);
    const int32_t notesBefore = ui::test::storedNoteCount(demo_);
    QStringList captionsAtMessage;
    setMessageSink([&](MessageKind kind, const QString& text) {
      captionsAtMessage << fMain->bImport->caption();
      windows_->shown.push_back({kind == MessageKind::Error, text});
    });
    click(fMain->bImport);
    QCOMPARE(windows_->texts(), messages);
    for (const ui::test::Shown& shown : windows_->shown) QVERIFY(!shown.error);
    for (const QString& caption : captionsAtMessage) QCOMPARE(caption, QString("Stop"));
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    QCOMPARE(fMain->lContor->text(), QString("%1").arg(articles.size(), 4, 10, QChar(u'0')));
    QCOMPARE(fMain->bar->position(), articles.size());
    QCOMPARE(fMain->bar->Max, articles.size());
    QCOMPARE(ui::test::storedNoteCount(demo_), notesBefore + added);
    for (int article : articles)
      if (article > 0) QCOMPARE(note(demo_, article), QString("Nota noua %1").arg(article));
  }

  // A stop takes effect between two records: the counter, the summary and the
  // notes count the records before it only; the next run starts again at the
  // first record with its counters at 0.
  void stopThenRunAgain_data() {
    QTest::addColumn<QString>("stopAt");
    QTest::addColumn<QStringList>("firstMessages");
    QTest::newRow("after the first record") << "0001" << QStringList{};
    QTest::newRow("after the seventh record") << "0007" << QStringList{fullSummary(2, 2, 3)};
  }
  void stopThenRunAgain() {
    QFETCH(QString, stopAt);
    QFETCH(QStringList, firstMessages);
    choose(0, {1, -1, 2, 3, -2, 4, 5, 6, -3, 7, 8, 9});
    AtCounter stopper(stopAt, [] { click(fMain->bImport); });
    click(fMain->bImport);
    QCOMPARE(fMain->lContor->text(), stopAt);
    QCOMPARE(windows_->texts(), firstMessages);
    QCOMPARE(fMain->Import.recNo(), int64_t(stopAt.toInt()));  // on the record after the last one done
    QCOMPARE(note(demo_, 6), QString("Nota veche 6"));         // not reached
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));

    windows_->shown.clear();
    click(fMain->bImport);
    QCOMPARE(fMain->lContor->text(), QString("0012"));
    // 1..9 found: 2, 4, 6, 8 had old notes, and what the first run added
    // is now modified too.
    const int addedBefore = stopAt == "0001" ? 1 : 3;
    QCOMPARE(windows_->texts(), QStringList{fullSummary(3, 4 + addedBefore, 5 - addedBefore)});
    QCOMPARE(note(demo_, 9), QString("Nota noua 9"));
  }

  // An article table without the index that the mode names ends the run at
  // its first record; the button is ready for the next run.
  void articleIndexMissing() {
    const std::string company = root_->file("FARAIDX");
    std::filesystem::create_directories(company);
    engine::paradox::TableSpec articles;
    articles.fields = {{"Cod", engine::FieldType::Long}, {"Denumire", engine::FieldType::Alpha, 60},
                       {"CodExtern", engine::FieldType::Alpha, 20}, {"CodIntern", engine::FieldType::Alpha, 20}};
    articles.keyFieldCount = 1;
    articles.indexes = {{"Denumire", {"Denumire"}, true}};
    engine::paradox::createTable(data::TablePath(company, data::kArticleTableName), articles);
    engine::paradox::TableSpec notes;
    notes.fields = {{"Cod", engine::FieldType::Long}, {"Descriere", engine::FieldType::Memo, 60}};
    notes.keyFieldCount = 1;
    engine::paradox::createTable(data::TablePath(company, data::kNotesTableName), notes);
    addCompany("A Fara Index SRL", "FARAIDX");  // first in the list

    choose(0, {1, 2, 3});
    ui::test::pickItem(fMain->ccodIdentif, 1);  // "Cod Extern"
    click(fMain->bImport);
    QCOMPARE(windows_->shown.size(), size_t(1));
    QVERIFY(windows_->shown[0].error);
    QCOMPARE(windows_->shown[0].text, QString("NART.DB: no index named \"CodExtern\""));  // ends in a quote: no "."
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    QCOMPARE(fMain->lContor->text(), QString("0000"));

    windows_->shown.clear();
    ui::test::pickItem(fMain->ccodIdentif, 0);  // "Denumire articol": the index is there
    click(fMain->bImport);
    QCOMPARE(windows_->texts(), QStringList{kNothingDone});  // the table is empty
    QCOMPARE(fMain->lContor->text(), QString("0003"));
  }

  // A file of one field is refused, yet the two names enable "Import date";
  // a run then fails at the note of its first record and writes nothing.
  void runOnOneFieldImport() {
    const std::string path = root_->file("one.dbf");
    ui::test::writeDbf(path, {{"DENUMIRE", 40}}, {{"Articol 000001"}, {"Articol 000003"}});
    ui::test::pickItem(fMain->dbc1, 0);
    fMain->od.chooser = [path](const OpenDialog&) { return std::optional<QString>(QString::fromStdString(path)); };
    click(fMain->SpeedButton1);
    QCOMPARE(windows_->texts(), QStringList{data::kRejectedFileMessage});
    QVERIFY(fMain->bImport->isEnabled());
    windows_->shown.clear();
    click(fMain->bImport);
    QCOMPARE(windows_->texts(), QStringList{"Import: Field index out of range (1)"});
    QVERIFY(windows_->shown[0].error);
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
    QCOMPARE(fMain->lContor->text(), QString("0000"));
    QCOMPARE(note(demo_, 1), QString("(none)"));
  }

  // Another company chosen during a run: the run goes on writing to the
  // company it started with; the choice holds for the next run.
  void companyChosenDuringRun() {
    choose(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const std::string other = root_->file("FIRMA2");
    const int32_t otherNotes = ui::test::storedNoteCount(other);
    AtCounter chooser("0003", [] { ui::test::pickItem(fMain->dbc1, 1); });
    click(fMain->bImport);
    QVERIFY(windows_->shown.empty());
    QCOMPARE(fMain->lContor->text(), QString("0010"));
    for (int article = 1; article <= 10; ++article) QCOMPARE(note(demo_, article), QString("Nota noua %1").arg(article));
    QCOMPARE(ui::test::storedNoteCount(other), otherNotes);
    QCOMPARE(note(other, 4), QString("Nota veche 4"));
    QCOMPARE(QString::fromStdString(data::importState().CompanyDir), QString::fromStdString(other));
    QCOMPARE(fMain->lBaza->text(), QString::fromStdString(other));
    QVERIFY(fMain->bImport->isEnabled());
  }

  // A mode chosen during a run applies from the next run: the names keep
  // being searched by name.
  void modeChosenDuringRun() {
    choose(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    AtCounter chooser("0003", [] { ui::test::pickItem(fMain->ccodIdentif, 1); });
    click(fMain->bImport);
    QVERIFY(windows_->shown.empty());
    QCOMPARE(data::importState().IgnoredCount, 0);
    QCOMPARE(QString::fromStdString(data::importState().IdentMode), QString("Cod Extern"));
    QCOMPARE(QString::fromStdString(data::importState().ActiveIndexName), QString("Denumire"));
    click(fMain->bImport);  // the next run searches the names as external codes
    QCOMPARE(windows_->texts(), QStringList{kNothingDone});
  }

  // A file chosen during a run: the run goes on from the first record of the
  // new table, the bar keeping the maximum read at the start; a file that
  // fails to open ends the run.
  void fileChosenDuringRun_data() {
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("counter");
    QTest::newRow("accepted file") << true << "0007";
    QTest::newRow("rejected file") << false << "0003";
  }
  void fileChosenDuringRun() {
    QFETCH(bool, accepted);
    QFETCH(QString, counter);
    choose(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    const QString second = QString::fromStdString(root_->file(accepted ? "second.dbf" : "absent.dbf"));
    if (accepted) ui::test::writeArticleImport(second.toStdString(), {11, 12, 13, 14});
    bool runningDuringDialog = false;
    AtCounter chooser("0003", [&] {
      fMain->od.chooser = [&](const OpenDialog&) {
        runningDuringDialog = fMain->running();  // the run waits while the dialog is open
        return std::optional<QString>(second);
      };
      click(fMain->SpeedButton1);
    });
    click(fMain->bImport);
    QVERIFY(runningDuringDialog);
    QCOMPARE(windows_->texts(), accepted ? QStringList{} : QStringList{data::kRejectedFileMessage});
    QCOMPARE(fMain->lContor->text(), counter);
    QCOMPARE(fMain->bar->Max, 10);
    QCOMPARE(note(demo_, 3), QString("Nota noua 3"));
    QCOMPARE(note(demo_, 4), QString("Nota veche 4"));
    QCOMPARE(note(demo_, 5), QString("(none)"));
    QCOMPARE(note(demo_, 14), accepted ? QString("Nota noua 14") : QString("Nota veche 14"));
    QCOMPARE(fMain->bImport->caption(), QString("Import date"));
  }

  // The help window opened during a run holds the run at the record it has
  // reached until the window is closed; while the program waits for its
  // user, the notes table's write lock is free for others.
  void helpWindowPausesRun() {
    choose(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    QStringList countersWhileOpen;
    int lockedWhileOpen = 0;
    QTimer closer;
    closer.setInterval(2);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!fHelp->isVisible()) return;
      countersWhileOpen << fMain->lContor->text();
      if (!quorvane::test::tableWriteLockFree(demo_ + "/NARTPIC.DB")) ++lockedWhileOpen;
      if (countersWhileOpen.size() == 20) click(fHelp->sb2);
    });
    AtCounter opener("0003", [&] {
      closer.start();
      click(fMain->pin);
      closer.stop();
    });
    click(fMain->bImport);
    QCOMPARE(countersWhileOpen, QStringList(20, "0003"));
    QCOMPARE(lockedWhileOpen, 0);
    QVERIFY(!fHelp->isVisible());
    QCOMPARE(fMain->lContor->text(), QString("0010"));
    QCOMPARE(note(demo_, 10), QString("Nota noua 10"));
    QVERIFY(windows_->shown.empty());
  }

  // "Inchide  X" during a run: the run writes on to the end of the table (or
  // to a later Stop), its summary closes without waiting, and the program
  // ends when the run's handler returns.
  void closeRequestDuringRun_data() {
    QTest::addColumn<bool>("stopAfterwards");
    QTest::newRow("run to the end") << false;
    QTest::newRow("stopped after the request") << true;
  }
  void closeRequestDuringRun() {
    QFETCH(bool, stopAfterwards);
    choose(0, {1, 2, 3, -1, 5, 6, 7, 8, 9, 10});
    bool visibleAfterRequest = false;
    AtCounter closer("0003", [&] {
      click(fMain->sb2);
      visibleAfterRequest = fMain->isVisible();
    });
    std::unique_ptr<AtCounter> stopper;
    if (stopAfterwards) stopper = std::make_unique<AtCounter>("0006", [] { click(fMain->bImport); });
    click(fMain->bImport);
    QVERIFY(visibleAfterRequest);
    QCOMPARE(fMain->lContor->text(), stopAfterwards ? QString("0006") : QString("0010"));
    QCOMPARE(data::importState().IgnoredCount, 1);  // a summary fell due...
    QVERIFY(windows_->shown.empty());               // ...and closed without waiting
    QCOMPARE(note(demo_, 6), QString("Nota noua 6"));
    QVERIFY(!fMain->isVisible());  // the program ended
    QVERIFY(terminating());
  }

 private:
  // A row added to the demo's company table; the windows start again to
  // list it.
  void addCompany(const std::string& name, const std::string& shortName) {
    windows_.reset();
    engine::Table firme("FIRME");
    QVERIFY(data::OpenTableFile(firme, data::TablePath(root_->path(), data::kCompanyTableName)));
    firme.append();
    firme.fieldByName("Cod").setAsInteger(99);
    firme.fieldByName("Denumire").setAsString(name);
    firme.fieldByName("Prescurtat").setAsString(shortName);
    firme.post();
    firme.close();
    windows_ = std::make_unique<Windows>();
    showMainWindow();
    QVERIFY(windows_->shown.empty());
  }

  // The company of item `company` and an import file of `articles`, chosen
  // through the window.
  void choose(int company, const QList<int>& articles) {
    const std::string path = root_->file("import.dbf");
    ui::test::writeArticleImport(path, std::vector<int>(articles.begin(), articles.end()));
    ui::test::pickItem(fMain->dbc1, company);
    fMain->od.chooser = [path](const OpenDialog&) { return std::optional<QString>(QString::fromStdString(path)); };
    click(fMain->SpeedButton1);
    QVERIFY(windows_->shown.empty());
    QVERIFY(fMain->bImport->isEnabled());
  }

  std::unique_ptr<ScratchDir> root_;
  std::string demo_;
  std::unique_ptr<Windows> windows_;
};

QUORVANE_UI_TEST_MAIN(ImportRunTest)
#include "import_run_test.moc"
