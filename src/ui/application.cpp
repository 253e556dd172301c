#include "ui/application.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

#include "ui/app_icon.h"
#include "ui/atas_window.h"
#include "ui/fonts.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#include "ui/messages.h"
#include "ui/wakeup_watch.h"

namespace quorvane::ui {

TfMain* fMain = nullptr;
TfAtas* fAtas = nullptr;
TfHelp* fHelp = nullptr;

void selectPlatform() {
  // The layouts are in device pixels at 96 dots per inch.
  if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

void prepareApplication(QApplication& app) {
  // The title, not a display name: the toolkit appends a display name to
  // every window's title (" — Quorvane"), which would put the never-shown
  // captions of the windows on the task bar and change the file dialog's.
  QApplication::setApplicationName(kApplicationTitle);
  QGuiApplication::setDesktopFileName("quorvane");
  if (QStyle* style = QStyleFactory::create("Fusion")) QApplication::setStyle(style);
  prepareFonts();
  QApplication::setFont(layoutFont("MS Sans Serif", 11));
  app.setWindowIcon(applicationIcon());
  // The main window's close ends the program, not the last window's.
  app.setQuitOnLastWindowClosed(false);
  // A run makes a message pass after every record; its question to the
  // kernel is answered from shared memory where the kernel allows it.
  watchWakeupsInSharedMemory();
}

void createWindows() {
  resetTerminate();
  fMain = new TfMain();
  fAtas = new TfAtas(fMain);
  fHelp = new TfHelp(fMain);
}

void destroyWindows() {
  delete fHelp;
  fHelp = nullptr;
  delete fAtas;
  fAtas = nullptr;
  delete fMain;
  fMain = nullptr;
}

void showMainWindow() {
  guarded([] { fMain->FormShow(); });
  fMain->fitOnScreen();
  fMain->show();
}

}  // namespace quorvane::ui
