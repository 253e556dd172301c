// Renders the windows in their states into PNG files, so that they can be
// held against the layouts: `quorvane-screenshots OUTPUT_DIR`.
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QPainter>
#include <QTimer>
#include <cstdio>

#include "data/demo_database.h"
#include "data/import_state.h"
#include "tests/ui/ui_test_support.h"
#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"

using namespace quorvane;
using namespace quorvane::ui;

namespace {
QString outputDir;

// Lets the windows settle: repaints are paced to the screen's frames, so a
// grab right after a change could show a view whose painting is still due.
void settle() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

void save(QWidget* window, const QString& name) {
  settle();
  window->grab().save(outputDir + "/" + name + ".png");
  std::printf("%s/%s.png\n", qPrintable(outputDir), qPrintable(name));
}

// The main window with the viewer against its right edge, as on the screen.
void saveDocked(const QString& name) {
  settle();
  QImage image(fMain->width() + fAtas->width(), std::max(fMain->height(), fAtas->height()),
               QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.drawPixmap(0, 0, fMain->grab());
  painter.drawPixmap(fAtas->x() - fMain->x(), fAtas->y() - fMain->y(), fAtas->grab());
  painter.end();
  image.save(outputDir + "/" + name + ".png");
  std::printf("%s/%s.png\n", qPrintable(outputDir), qPrintable(name));
}

// Notes for the demo company's articles, with a few names that it lacks, so
// that the run ends with its summary.
void writeImportTable(const std::string& path) {
  const char* notes[] = {"Livrare la comanda, termen 3 zile", "Se vinde doar la cutie de 100 buc.",
                         "Garantie 24 luni", "Inlocuit de articolul urmator", "Stoc limitat, nu se mai aduce",
                         "Pret promotional pana la sfarsitul lunii", "Ambalaj nou din martie"};
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 250; ++i) {
    char name[32];
    if (i % 40 == 0)
      std::snprintf(name, sizeof name, "Articol nou %d", i / 40);
    else
      std::snprintf(name, sizeof name, "Articol %06d", i);
    rows.push_back({name, notes[i % 7]});
  }
  ui::test::writeDbf(path, {{"DENUMIRE", 40}, {"OBS", 80}}, rows);
}
}  // namespace

int main(int argc, char** argv) {
  selectPlatform();
  QApplication app(argc, argv);
  prepareApplication(app);
  outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(outputDir);
  // A demo company database, found through the alias as the program finds
  // it, in a folder whose name reads well in the pictures (a scratch folder
  // when that one is taken).
  quorvane::test::ScratchDir scratch;
  std::string root = (QDir::tempPath() + "/quorvane-demo").toStdString();
  const bool ownFolder = !QDir(QString::fromStdString(root)).exists();
  if (!ownFolder) root = scratch.file("quorvane-demo");
  data::DemoOptions demo;
  demo.companies = 3;
  demo.articles = 300;
  demo.notes = true;
  data::MakeDemoDatabase(root, demo);
  setenv("QUORVANE_ENGINE_CONFIG", (root + "/engine.ini").c_str(), 1);
  setMessageSink([](MessageKind, const QString&) {});
  createWindows();
  showMainWindow();
  save(fMain, "main-start");

  fHelp->move(TfHelp::firstPlace(QSize(1920, 1080)));
  fHelp->show();
  save(fHelp, "help");
  fHelp->hide();

  const std::string importPath = root + "/import/articole.dbf";
  writeImportTable(importPath);
  // The choices as the user makes them: the first company of the list, then
  // the file (the dialog answered as the user would).
  fMain->dbc1->setCurrentIndex(0);
  fMain->od.chooser = [&](const OpenDialog&) { return std::optional<QString>(QString::fromStdString(importPath)); };
  fMain->SpeedButton1->click();
  if (!data::importState().ImportLoaded) {
    std::fprintf(stderr, "the import table %s was refused\n", importPath.c_str());
    destroyWindows();
    if (ownFolder) QDir(QString::fromStdString(root)).removeRecursively();
    return 1;
  }
  fAtas->hide();
  save(fMain, "main-after-choices");

  fMain->bAtas->click();
  fAtas->DBG->setFocus();
  fMain->Import.moveTo(3);
  fAtas->DBGKeyUp();
  saveDocked("main-with-viewer");
  fAtas->hide();

  QTimer during;
  during.setInterval(0);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (fMain->lContor->text() != "0100") return;
    during.stop();
    save(fMain, "main-running");
  });
  during.start();
  fMain->bImport->click();
  save(fMain, "main-done");
  destroyWindows();
  if (ownFolder) QDir(QString::fromStdString(root)).removeRecursively();
  return 0;
}
