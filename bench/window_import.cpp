// One import run through the windows, as a person makes it: the program's
// windows on whatever platform Qt is given (offscreen for the benchmark), the
// company picked from the list, the file from the dialog, then "Import date".
// The run's viewer stays open beside the main window, as the file choice
// leaves it. Pair it with `quorvane-cli import` on the same data to see what
// the window's per-record work costs.
//
// usage: window_import COMPANY IMPORT_FILE
// The alias KOLVAR is found as the program finds it (QUORVANE_ENGINE_CONFIG).
#include <QApplication>
#include <cstdio>

#include "data/import_state.h"
#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"

using namespace quorvane;
using namespace quorvane::ui;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_import COMPANY IMPORT_FILE\n");
    return 2;
  }
  const QString company = QString::fromLocal8Bit(argv[1]);
  const QString importFile = QString::fromLocal8Bit(argv[2]);
  selectPlatform();
  QApplication app(argc, argv);
  prepareApplication(app);
  int errors = 0;
  setMessageSink([&](MessageKind kind, const QString& text) {
    if (kind == MessageKind::Error) ++errors;
    std::fprintf(stderr, "%s\n", qPrintable(text));
  });
  createWindows();
  showMainWindow();

  const int item = fMain->dbc1->findText(company, Qt::MatchExactly);
  if (item < 0) {
    std::fprintf(stderr, "window_import: no company named \"%s\" in the list\n", argv[1]);
    destroyWindows();
    return 1;
  }
  fMain->dbc1->setCurrentIndex(item);  // as the user's choice: the change handler runs
  fMain->od.chooser = [&](const OpenDialog&) { return std::optional<QString>(importFile); };
  fMain->SpeedButton1->click();
  if (!fMain->bImport->isEnabled() || !fAtas->isVisible()) {
    std::fprintf(stderr, "window_import: the file was not accepted\n");
    destroyWindows();
    return 1;
  }
  fMain->bImport->click();
  const data::ImportState& state = data::importState();
  std::printf("ignored=%d modified=%d added=%d counter=%s\n", state.IgnoredCount, state.ModifiedCount,
              state.AddedCount, qPrintable(fMain->lContor->text()));
  destroyWindows();
  return errors ? 1 : 0;
}
