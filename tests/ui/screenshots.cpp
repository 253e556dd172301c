// Renders the windows in their states into PNG files, so that they can be
// held against the layouts: `quorvane-screenshots OUTPUT_DIR`.
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QPainter>
#include <QTimer>
#include <cstdio>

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

void writeImportTable(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  const char* names[] = {"Surub M6x20 zincat", "Piulita M6", "Saiba plata 6", "Diblu 8x40", "Banda izolatoare",
                         "Cablu MYF 1.5", "Intrerupator simplu", "Priza dubla", "Doza aparat", "Siguranta 16A"};
  for (int i = 0; i < 250; ++i)
    rows.push_back({std::string(names[i % 10]) + (i >= 10 ? " " + std::to_string(i / 10) : ""),
                    "Livrare la comanda, termen " + std::to_string(3 + i % 7) + " zile"});
  ui::test::writeDbf(path, {{"DENUMIRE", 40}, {"OBS", 80}}, rows);
}
}  // namespace

int main(int argc, char** argv) {
  selectPlatform();
  QApplication app(argc, argv);
  prepareApplication(app);
  outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(outputDir);
  quorvane::test::ScratchDir scratch;
  setenv("QUORVANE_ENGINE_CONFIG", scratch.file("engine.ini").c_str(), 1);
  setMessageSink([](MessageKind, const QString&) {});
  createWindows();
  showMainWindow();  // no alias here: the company list stays empty
  save(fMain, "main-start");

  fHelp->move(TfHelp::firstPlace(QSize(1920, 1080)));
  fHelp->show();
  save(fHelp, "help");
  fHelp->hide();

  const std::string importPath = scratch.file("articole.dbf");
  writeImportTable(importPath);
  if (!ui::test::dbfReadable()) {
    std::fprintf(stderr, "dBase tables cannot be read on this build: no screenshots with a table\n");
    destroyWindows();
    return 0;
  }
  // The company as the company choice leaves it (the company table itself is
  // not needed to show it).
  fMain->dbc1->appendItem("SC Exemplu Comert SRL");
  fMain->dbc1->setSelection(0);
  data::importState().CompanyDir = scratch.file("EXEMPLU");
  fMain->lBaza->setVisible(true);
  fMain->lBaza->setText(QString::fromStdString(data::importState().CompanyDir));
  fMain->ccodIdentif->setSelection(3);
  data::importState().IdentMode = "Cod 0 NART";
  fMain->od.chooser = [&](const OpenDialog&) { return std::optional<QString>(QString::fromStdString(importPath)); };
  fMain->SpeedButton1->click();
  fAtas->hide();
  save(fMain, "main-after-choices");

  fMain->bAtas->click();
  fAtas->DBG->setFocus();
  fMain->Import.moveTo(3);
  fAtas->DBGKeyUp();
  saveDocked("viewer-docked");
  fAtas->hide();

  QTimer during;
  during.setInterval(0);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (fMain->lContor->text() != "0100") return;
    during.stop();
    save(fMain, "main-during-run");
  });
  during.start();
  fMain->bImport->click();
  save(fMain, "main-after-run");
  destroyWindows();
  return 0;
}
