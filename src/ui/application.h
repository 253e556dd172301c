// The program's window set and its start-up: three borderless windows,
// created hidden in a fixed order and reached through one reference each.
#pragma once

class QApplication;

namespace quorvane::ui {

class TfMain;
class TfAtas;
class TfHelp;

extern TfMain* fMain;
extern TfAtas* fAtas;
extern TfHelp* fHelp;

// Before the application object exists: the window system to use. On a
// Wayland session the windows go through XWayland when it is there, since
// Wayland lets no client place its windows or keep one docked to another.
void selectPlatform();

// After the application object exists: title, fonts, icon, look.
void prepareApplication(QApplication& app);

// Creates fMain, then fAtas, then fHelp, all hidden; runs no handler.
void createWindows();
// Destroys the three windows, the last created first.
void destroyWindows();

// The event loop's first act: the main window's show handler runs (an error
// in it is reported before the window is on the screen), then the window
// appears, moved onto the screen where it would not fit at its place.
void showMainWindow();

}  // namespace quorvane::ui
