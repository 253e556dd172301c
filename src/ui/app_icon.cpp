/*
 * Draws the icon as vector shapes whose coordinates are mostly fractions of the side length, so
 * one routine serves each size. applicationIcon runs iconImage once per entry of kIconSizes and
 * gathers the pictures in one QIcon. QPixmap needs a live QGuiApplication, so applicationIcon has
 * to wait for the application object.
 */
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/controls.h"

namespace quorvane::ui {

QImage iconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // A blue tile ...
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);
  QLinearGradient shade(0, 0, 0, s);
  shade.setColorAt(0, colors::kPanelBlue.lighter(135));
  shade.setColorAt(1, colors::kListNavy);
  p.fillPath(tile, shade);
  // ... with a table sheet: a header row and lines of records ...
  const QRectF sheet(s * 0.16, s * 0.14, s * 0.50, s * 0.66);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(250, 250, 245));
  p.drawRect(sheet);
  p.setBrush(colors::kPanelBlue);
  p.drawRect(QRectF(sheet.left(), sheet.top(), sheet.width(), sheet.height() * 0.2));
  // At 16 pixels the sheet is 10.56 high and its lower 80 percent about 8.4; two lines split that
  // into gaps of about 2.8 pixels, where four would leave under 1.7 and blur together.
  const int rows = size >= 32 ? 4 : 2;
  QPen line(colors::kSilver.darker(120), std::max(1.0, s / 40));
  p.setPen(line);
  for (int i = 1; i <= rows; ++i) {
    const qreal y = sheet.top() + sheet.height() * (0.2 + 0.8 * i / (rows + 1));
    p.drawLine(QPointF(sheet.left() + s * 0.05, y), QPointF(sheet.right() - s * 0.05, y));
  }
  // ... and a gold arrow carrying the notes into it.
  QPainterPath arrow;
  arrow.moveTo(s * 0.50, s * 0.56);
  arrow.lineTo(s * 0.70, s * 0.56);
  arrow.lineTo(s * 0.70, s * 0.46);
  arrow.lineTo(s * 0.90, s * 0.68);
  arrow.lineTo(s * 0.70, s * 0.90);
  arrow.lineTo(s * 0.70, s * 0.80);
  arrow.lineTo(s * 0.50, s * 0.80);
  arrow.closeSubpath();
  p.setPen(QPen(QColor(120, 70, 0), std::max(1.0, s / 48)));
  p.setBrush(QColor(255, 190, 40));
  p.drawPath(arrow);
  // The painter must finish with the image before the conversion reads it.
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(iconImage(size)));
  return icon;
}

}  // namespace quorvane::ui
