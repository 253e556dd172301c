#include "ui/fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>
#include <cmath>

namespace quorvane::ui {

namespace {
// Debian's fonts-wine keeps its faces here, outside fontconfig's search path.
constexpr const char* kWineFontDir = "/usr/share/wine/fonts";

bool hasFamily(const QString& family) { return QFontDatabase::hasFamily(family); }

void substituteWhenMissing(const QString& family, const QStringList& nearest) {
  if (hasFamily(family)) return;
  for (const QString& candidate : nearest)
    if (hasFamily(candidate)) {
      QFont::insertSubstitution(family, candidate);
      return;
    }
}
}  // namespace

void prepareFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  if (!hasFamily("Tahoma") || !hasFamily("MS Sans Serif")) {
    const QDir dir(QString::fromLatin1(kWineFontDir));
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"})
      if (dir.exists(file)) QFontDatabase::addApplicationFont(dir.filePath(file));
  }
  // "Courier New" has a metric twin in Liberation Mono; "MS SystemEx" is the
  // small bold system face, closest to a bold MS Sans Serif.
  substituteWhenMissing("Courier New", {"Liberation Mono", "Cousine", "DejaVu Sans Mono"});
  substituteWhenMissing("MS SystemEx", {"Tahoma", "Liberation Sans", "DejaVu Sans"});
  substituteWhenMissing("Tahoma", {"Liberation Sans", "DejaVu Sans"});
  substituteWhenMissing("MS Sans Serif", {"Tahoma", "Liberation Sans", "DejaVu Sans"});
}

QFont layoutFont(const QString& family, int pixelHeight, bool bold, bool italic) {
  QFont font(family);
  font.setPixelSize(pixelHeight);
  if (family == QLatin1String("MS Sans Serif") && QFontDatabase::hasFamily(family) &&
      !QFontDatabase::isScalable(family)) {
    // The bitmap MS Sans Serif has one usable face: regular 8 pt, drawn in a
    // 13-pixel cell around its 11-pixel characters. Every other size and
    // style comes from Tahoma, the same design made scalable.
    if (pixelHeight == 11 && !bold && !italic)
      font.setPixelSize(13);
    else
      font.setFamily("Tahoma");
  }
  font.setBold(bold);
  font.setItalic(italic);
  font.setStyleStrategy(QFont::PreferDefault);
  if (QFontInfo(font).fixedPitch()) {
    // Windows sets a fixed-pitch face in whole-pixel cells (Courier New at
    // 9 px: 5 px, not 5.4), and the layout's labels are sized to that.
    const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('0'));
    font.setLetterSpacing(QFont::AbsoluteSpacing, std::round(advance) - advance);
  }
  return font;
}

}  // namespace quorvane::ui
