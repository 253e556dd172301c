// The fonts the windows ask for ("Tahoma", "MS Sans Serif", "Courier New",
// "MS SystemEx"), made available before any window is built.
#pragma once

#include <QFont>
#include <QString>

namespace quorvane::ui {

// Registers the Windows-compatible fonts that Debian installs where
// fontconfig does not look, and maps the families still missing to the
// nearest available ones. Call once, after the application object exists.
void prepareFonts();

// A font by family and character height in pixels (the height the layout
// gives; at 96 dots per inch 8 pt = 11 px).
QFont layoutFont(const QString& family, int pixelHeight, bool bold = false, bool italic = false);

}  // namespace quorvane::ui
