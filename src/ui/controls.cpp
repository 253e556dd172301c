/*
 * Paints the controls by hand and turns mouse events into plain callbacks. The 3-D edges come from
 * drawFrame3D, either directly or through drawBevel, which picks the colours for a raised or
 * lowered cut. Setters store the new state and request a paint, and the paint handlers draw from
 * that state. Label and ProgressBar can also hold the paint back, so that a caller updating them
 * in quick succession decides when drawing happens. The callbacks may be left empty, as each is
 * tested before it is called.
 */
#include "ui/controls.h"

#include <QAbstractItemView>
#include <QEnterEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>

namespace quorvane::ui {

// Draws one ring per turn and shrinks the rectangle by a pixel on each side. The bottom and right
// strips start one pixel in, so the bottom-left and top-right corners keep the top-left colour. A
// 20 by 16 rectangle with width 2 comes back as 16 by 12; the loop ends early once nothing is left
// inside.
QRect drawFrame3D(QPainter& p, QRect r, const QColor& topLeft, const QColor& bottomRight, int width) {
  for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    p.fillRect(QRect(r.left() + 1, r.bottom(), r.width() - 1, 1), bottomRight);
    p.fillRect(QRect(r.right(), r.top() + 1, 1, r.height() - 1), bottomRight);
    r.adjust(1, 1, -1, -1);
  }
  return r;
}

namespace {
QRect drawBevel(QPainter& p, QRect r, BevelCut cut, int width) {
  switch (cut) {
    case BevelCut::Raised: return drawFrame3D(p, r, colors::kButtonHighlight, colors::kButtonShadow, width);
    case BevelCut::Lowered: return drawFrame3D(p, r, colors::kButtonShadow, colors::kButtonHighlight, width);
    case BevelCut::None: break;
  }
  return r;
}
}  // namespace

// ---- Control ----

Control::Control(QWidget* parent) : QWidget(parent) {}
// QWidget's own handler ignores a press, which passes it to the parent; accepting it ends the
// journey here.
void Control::mousePressEvent(QMouseEvent* event) { event->accept(); }
void Control::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void Control::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void Control::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// ---- Panel ----

Panel::Panel(QWidget* parent, const QColor& color, BevelCut outer, BevelCut inner, int bevelWidth, int borderWidth)
    : Control(parent), color_(color), outer_(outer), inner_(inner), bevelWidth_(bevelWidth),
      borderWidth_(borderWidth) {
  // Tells Qt not to clear the background first, so paintEvent has to keep filling the whole
  // rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Adds up the same insets that paintEvent draws: outer bevel, border, inner bevel. With both
// bevels at width 2 and no border the inset is 4, so a 436 by 350 panel leaves 428 by 342.
QRect Panel::alignRect() const {
  int inset = borderWidth_;
  if (outer_ != BevelCut::None) inset += bevelWidth_;
  if (inner_ != BevelCut::None) inset += bevelWidth_;
  return rect().adjusted(inset, inset, -inset, -inset);
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color_);
  QRect r = drawBevel(p, rect(), outer_, bevelWidth_);
  r.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
  drawBevel(p, r, inner_, bevelWidth_);
}

// ---- ClientEdge ----

ClientEdge::ClientEdge(QWidget* parent) : Control(parent) {}

void ClientEdge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = drawFrame3D(p, rect(), colors::kButtonShadow, colors::kButtonHighlight, 1);
  drawFrame3D(p, r, colors::k3dDarkShadow, colors::k3dLight, 1);
}

// ---- Bevel ----

Bevel::Bevel(QWidget* parent, BevelCut cut) : Control(parent), cut_(cut) {}

void Bevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  drawBevel(p, rect(), cut_, 1);
}

// ---- Label ----

Label::Label(QWidget* parent, const QString& text, const QFont& font, const QColor& color, const QColor& background,
             Qt::Alignment alignment)
    : Control(parent), text_(text), color_(color), background_(background), alignment_(alignment) {
  setFont(font);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Label::setText(const QString& text, bool paint) {
  if (text == text_) return;
  text_ = text;
  textChanged(paint);
}

void Label::setLatin1Text(std::string_view text, bool paint) {
  const auto length = static_cast<qsizetype>(text.size());
  if (length != text_.size()) {
    text_ = QString::fromLatin1(text.data(), length);
  } else {
    // char may be signed: without the cast, code 0xE9 could turn negative and never match its
    // QChar, so an unchanged text would look changed.
    const auto same = [](char c, QChar current) { return current.unicode() == static_cast<uchar>(c); };
    if (std::equal(text.begin(), text.end(), text_.cbegin(), same)) return;
    QChar* out = text_.data();  // copies only when the old text is shared
    for (char c : text) *out++ = QLatin1Char(c);
  }
  textChanged(paint);
}

void Label::textChanged(bool paint) {
  fitWidth();
  if (paint) update();
}

// Keeps the laid-out width as a minimum: laid out at 30, a text of 36 widens the label to 36 and
// one of 20 brings it back to 30. The resize comes before the callback, which can then read the
// new width.
void Label::fitWidth() {
  if (layoutWidth_ < 0) return;
  const int wanted = std::max(layoutWidth_, textWidth());
  if (wanted == width()) return;
  resize(wanted, height());
  if (onWidthChanged) onWidthChanged();
}

void Label::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // The stored width belongs to the old font and must be dropped before fitWidth measures again.
    measuredCountLength_ = -1;
    fitWidth();
  }
  Control::changeEvent(event);
}

// Takes the present width as the minimum, so set the geometry first. The width itself changes at
// the next text or font change; -1 switches the fitting off.
void Label::setSizedToText(bool sized) { layoutWidth_ = sized ? width() : -1; }

int Label::textWidth() {
  // Measuring a text means shaping it, which costs more than a run's step.
  // Digits share one advance in the layouts' fonts (tabular figures), so the
  // width of a count depends on its length alone: a counter is measured once
  // per length.
  const bool count = std::all_of(text_.begin(), text_.end(), [](QChar c) { return c.isDigit(); });
  // The starting length of -1 matches no text, so the first count is measured. An empty text
  // passes as a count of length 0.
  if (count && text_.size() == measuredCountLength_) return measuredCountWidth_;
  const int width = fontMetrics().horizontalAdvance(text_);
  if (count) {
    measuredCountLength_ = text_.size();
    measuredCountWidth_ = width;
  }
  return width;
}

void Label::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background_);
  p.setPen(color_);
  p.setFont(font());
  // A text wider than a right-aligned label runs out at the left and is cut
  // there, so that its end stays readable.
  QRect area = rect();
  const int textWidth = fontMetrics().horizontalAdvance(text_);
  if (textWidth > area.width()) {
    // right() is the last pixel inside, hence the + 1: with right() at 29 and a text of 36, the
    // left edge moves to -6.
    if (alignment_ & Qt::AlignRight) area.setLeft(area.right() + 1 - textWidth);
    else area.setWidth(textWidth);
  }
  p.drawText(area, int(alignment_ | Qt::AlignTop) | Qt::TextSingleLine, text_);
}

// ---- FlatButton ----

FlatButton::FlatButton(QWidget* parent, const QString& caption, const QFont& font, const QColor& color,
                       const QString& hint)
    : Control(parent), caption_(caption), color_(color) {
  setFont(font);
  setFocusPolicy(Qt::NoFocus);
  if (!hint.isEmpty()) setToolTip(hint);
}

void FlatButton::setCaption(const QString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

// Releases of the mouse and calls from the program both pass here, so a disabled button runs
// nothing either way.
void FlatButton::click() {
  if (isEnabled() && onClick) onClick();
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (isEnabled() && (hover_ || pressed_)) {
    // Held down but dragged off, the button is drawn raised, since a release out there does not
    // click.
    if (pressed_ && hover_)
      drawFrame3D(p, rect(), colors::kButtonShadow, colors::kButtonHighlight, 1);
    else
      drawFrame3D(p, rect(), colors::kButtonHighlight, colors::kButtonShadow, 1);
  }
  p.setFont(font());
  QRect area = rect();
  if (pressed_ && hover_) area.translate(1, 1);
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  if (isEnabled()) {
    p.setPen(color_);
    p.drawText(area, flags, caption_);
  } else {
    // The light copy goes down first, one pixel lower and to the right; the dark one drawn over it
    // makes the caption look engraved.
    p.setPen(colors::kButtonHighlight);
    p.drawText(area.translated(1, 1), flags, caption_);
    p.setPen(colors::kButtonShadow);
    p.drawText(area, flags, caption_);
  }
}

void FlatButton::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void FlatButton::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void FlatButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

// A second press within the double-click time arrives as a double-click; a
// speed button knows no double-click, so it is a press like the first
// ("Stop" clicked just after "Import date", two quick clicks on ">").
void FlatButton::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void FlatButton::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // While a button is held, Qt keeps sending the moves here even from outside, and enter and leave
  // events do not tell where the pointer is, so hover follows the position.
  const bool inside = rect().contains(event->position().toPoint());
  if (inside != hover_) {
    hover_ = inside;
    update();
  }
}

void FlatButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || !pressed_) return;
  // Cleared before click(), so the handler starts with the button already up, whatever it does to
  // the button.
  pressed_ = false;
  update();
  if (rect().contains(event->position().toPoint())) click();
}

void FlatButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // A disabled button lets the press through to what lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !isEnabled());
    // Forgets a press in progress: if the button is disabled and enabled again before the release,
    // that release does not click.
    pressed_ = false;
    update();
  }
  Control::changeEvent(event);
}

// ---- DropDownList ----

namespace {
// Fixes the row height of the dropped-down list and leaves the width to the base class.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  FixedHeightDelegate(QObject* parent, int height) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height_);
  }

 private:
  int height_;
};
}  // namespace

DropDownList::DropDownList(QWidget* parent, const QFont& font, const QColor& text, const QColor& background,
                           int itemHeight)
    : QComboBox(parent), text_(text), background_(background) {
  setFont(font);
  setEditable(false);
  setFocusPolicy(Qt::StrongFocus);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, background);
  pal.setColor(QPalette::Window, background);
  pal.setColor(QPalette::Button, background);
  pal.setColor(QPalette::Text, text);
  pal.setColor(QPalette::WindowText, text);
  pal.setColor(QPalette::ButtonText, text);
  pal.setColor(QPalette::Highlight, colors::kHighlight);
  pal.setColor(QPalette::HighlightedText, colors::kHighlightText);
  setPalette(pal);
  // The dropped-down list is a widget of its own and gets its colours and font here; paintEvent
  // draws the closed box.
  view()->setPalette(pal);
  view()->setFont(font);
  view()->setItemDelegate(new FixedHeightDelegate(view(), itemHeight));
  // Qt emits this signal for changes made by code as well; the signal blockers in appendItem and
  // setSelection keep those from reaching onChange.
  connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
    if (onChange) onChange();
  });
}

void DropDownList::appendItem(const QString& text) {
  const QSignalBlocker block(this);
  // QComboBox selects the first item added to an empty list by itself. Restoring the saved index,
  // -1 in that case, undoes this, and the blocker hides both changes.
  const int selected = currentIndex();
  addItem(text);
  setCurrentIndex(selected);
}

void DropDownList::setSelection(int index) {
  const QSignalBlocker block(this);
  setCurrentIndex(index);
}

void DropDownList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = drawFrame3D(p, rect(), colors::kButtonShadow, colors::kButtonHighlight, 1);
  r = drawFrame3D(p, r, colors::k3dDarkShadow, colors::k3dLight, 1);
  p.fillRect(r, background_);
  // The drop-down button at the right edge.
  const int buttonWidth = 16;
  // With right() at 99 the button starts at 84 and covers pixels 84 to 99.
  QRect button(r.right() + 1 - buttonWidth, r.top(), buttonWidth, r.height());
  p.fillRect(button, colors::kButtonFace);
  QRect inner = drawFrame3D(p, button, colors::k3dLight, colors::k3dDarkShadow, 1);
  drawFrame3D(p, inner, colors::kButtonHighlight, colors::kButtonShadow, 1);
  const QPoint c = button.center() + QPoint(1, 1);
  p.setPen(Qt::NoPen);
  p.setBrush(isEnabled() ? colors::kWindowText : colors::kGrayText);
  const QPoint arrow[3] = {c + QPoint(-4, -2), c + QPoint(4, -2), c + QPoint(0, 2)};
  p.drawPolygon(arrow, 3);
  // The selected item's text; highlighted while the list has the focus.
  QRect textArea(r.left() + 1, r.top() + 1, button.left() - r.left() - 2, r.height() - 2);
  const bool highlighted = hasFocus() && currentIndex() >= 0;
  if (highlighted) p.fillRect(textArea, colors::kHighlight);
  p.setPen(highlighted ? colors::kHighlightText : text_);
  p.setFont(font());
  p.drawText(textArea.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, currentText());
}

// ---- ProgressBar ----

ProgressBar::ProgressBar(QWidget* parent) : Control(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void ProgressBar::setRange(int min, int max) {
  Min = min;
  Max = max;
  // Applies the old position again, which lifts it to a higher minimum and redraws the bar if its
  // width changed.
  setPosition(position_);
}

// Scales the position to the pixels inside the one-pixel frame, rounding down: 200 pixels, range 0
// to 1000 and position 333 give 66. The first test also keeps an empty range from dividing by
// zero, and the 64-bit product holds where 200 times 20 million would overflow an int.
int ProgressBar::filledWidth() const {
  const int inner = width() - 2;
  if (Max <= Min || position_ <= Min) return 0;
  if (position_ >= Max) return inner;
  return static_cast<int>(static_cast<int64_t>(inner) * (position_ - Min) / (Max - Min));
}

void ProgressBar::setPosition(int position, bool paint) {
  // Raised to Min but not cut at Max: position() can report more than Max, while filledWidth draws
  // a full bar.
  position_ = position < Min ? Min : position;
  if (paint) updateIfMoved();
}

// Repainting costs something; a step that does not change the bar is free.
void ProgressBar::repaintIfMoved() {
  // repaint() draws before it returns, so the bar moves even if the caller does not get back to
  // the event loop soon.
  if (filledWidth() != paintedWidth_) repaint();
}

void ProgressBar::updateIfMoved() {
  // Compares pixels, not positions: with 200 pixels for 1000 steps, going from 333 to 334 stays at
  // 66 and requests nothing.
  if (filledWidth() != paintedWidth_) update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = drawFrame3D(p, rect(), colors::kButtonShadow, colors::kButtonHighlight, 1);
  p.fillRect(r, colors::kButtonFace);
  // Recorded where the bar is drawn, so the comparison holds after paints that Qt started itself,
  // such as when the window is uncovered.
  paintedWidth_ = filledWidth();
  if (paintedWidth_ > 0) p.fillRect(QRect(r.left(), r.top(), paintedWidth_, r.height()), colors::kHighlight);
}

}  // namespace quorvane::ui
