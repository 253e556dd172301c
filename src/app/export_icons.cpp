// Writes the application icon as PNG files for the desktop's icon theme:
// DIR/<n>x<n>/quorvane.png for each size given. Run at build time.
#include <QDir>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>

#include "ui/app_icon.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorvane-export-icons DIR SIZE...\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString dir = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString folder = QStringLiteral("%1/%2x%2").arg(dir).arg(size);
    if (size <= 0 || !QDir().mkpath(folder) ||
        !quorvane::ui::iconImage(size).save(folder + QStringLiteral("/quorvane.png"))) {
      std::fprintf(stderr, "cannot write the %s icon\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
