// Renders the windows in their states into PNG files, so that they can be
// held against the layouts: `quorvane-screenshots OUTPUT_DIR`.
#include <QApplication>
#include <QDir>
#include <QTimer>

#include "ui/application.h"
#include "ui/atas_window.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"

using namespace quorvane::ui;

namespace {
void save(QWidget* window, const QString& dir, const QString& name) {
  QApplication::processEvents();
  window->grab().save(dir + "/" + name + ".png");
}
}  // namespace

int main(int argc, char** argv) {
  selectPlatform();
  QApplication app(argc, argv);
  prepareApplication(app);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
  QDir().mkpath(dir);
  setMessageSink([](MessageKind, const QString&) {});
  createWindows();
  showMainWindow();
  save(fMain, dir, "main-start");
  fHelp->show();
  save(fHelp, dir, "help");
  fHelp->hide();
  destroyWindows();
  return 0;
}
