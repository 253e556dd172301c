// The controls the three windows are built from, drawn as the layouts
// describe them: bevelled panels, frames, labels, flat speed buttons,
// drop-down lists and the progress bar.
//
// Every control takes the presses over its own rectangle: a press on a
// control without mouse handlers does nothing (it never falls through to the
// panel beneath, which would start a drag). A hidden control takes none, and
// neither does a disabled flat button, so that what lies beneath it gets the
// press.
#pragma once

#include <QColor>
#include <QComboBox>
#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>

namespace quorvane::ui {

namespace colors {
inline const QColor kPanelBlue(7, 69, 138);
inline const QColor kListNavy(1, 14, 99);
inline const QColor kHelpTextBlue(5, 56, 112);
inline const QColor kWhite(255, 255, 255);
inline const QColor kSilver(192, 192, 192);
inline const QColor kGrey(128, 128, 128);
// The system colours of the desktop the layouts were drawn on.
inline const QColor kButtonFace(236, 233, 216);
inline const QColor kButtonHighlight(255, 255, 255);
inline const QColor kButtonShadow(172, 168, 153);
inline const QColor k3dDarkShadow(113, 111, 100);
inline const QColor k3dLight(241, 239, 226);
inline const QColor kHighlight(49, 106, 197);
inline const QColor kHighlightText(255, 255, 255);
inline const QColor kWindowText(0, 0, 0);
inline const QColor kGrayText(172, 168, 153);
}  // namespace colors

enum class BevelCut { None, Raised, Lowered };

// Draws `width` rings of a 3-D edge inside `rect`, the top and left sides in
// `topLeft`, the bottom and right ones in `bottomRight`; returns the rectangle
// left inside.
QRect drawFrame3D(class QPainter& painter, QRect rect, const QColor& topLeft, const QColor& bottomRight,
                  int width);

// A widget that swallows the presses, moves and releases over it.
class Control : public QWidget {
 public:
  explicit Control(QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
};

// A panel: a coloured background with an outer and an inner bevel.
class Panel : public Control {
 public:
  Panel(QWidget* parent, const QColor& color, BevelCut outer, BevelCut inner, int bevelWidth,
        int borderWidth = 0);
  // The rectangle inside the bevels and the border, where aligned children go.
  QRect alignRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  BevelCut outer_, inner_;
  int bevelWidth_, borderWidth_;
};

// The sunken edge of a control with a single 3-D border; its children lie
// inside the 2-pixel edge.
class ClientEdge : public Control {
 public:
  explicit ClientEdge(QWidget* parent);
  static constexpr int kWidth = 2;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A frame (bevel): a box with a one-pixel lowered or raised outline, taking
// presses over its whole rectangle.
class Bevel : public Control {
 public:
  Bevel(QWidget* parent, BevelCut cut);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BevelCut cut_;
};

// A label: its text in its font and colour on the background colour,
// aligned left or right and cut at the rectangle's edges.
class Label : public Control {
 public:
  Label(QWidget* parent, const QString& text, const QFont& font, const QColor& color,
        const QColor& background, Qt::Alignment alignment = Qt::AlignLeft);
  // `paint` false: the new text shows at the next paint, which the caller
  // brings about.
  void setText(const QString& text, bool paint = true);
  // The same for a short Latin-1 text such as a count, written over the
  // label's own text while its length stays the same: a run rewrites the
  // counter after every record, and a new string each time would cost more
  // than the rest of the rewrite.
  void setLatin1Text(std::string_view text, bool paint = true);
  const QString& text() const { return text_; }
  // A label sized to its text grows when a longer text does not fit (a
  // count of five digits), from the size it was laid out with, and shrinks
  // back to that size; `onWidthChanged` then runs, for whoever lays it out
  // among others.
  void setSizedToText(bool sized);
  std::function<void()> onWidthChanged;
  // The width the text needs in the label's font.
  int textWidth();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void textChanged(bool paint);
  void fitWidth();
  QString text_;
  int layoutWidth_ = -1;
  qsizetype measuredCountLength_ = -1;
  int measuredCountWidth_ = 0;
  QColor color_, background_;
  Qt::Alignment alignment_;
};

// A flat speed button: no frame of its own but a thin raised one while the
// pointer is over it (lowered while pressed), its caption greyed while
// disabled, no keyboard focus, and a hint shown on hover when it has one.
// Every press and release is a click, however soon it follows the one before.
class FlatButton : public Control {
 public:
  FlatButton(QWidget* parent, const QString& caption, const QFont& font, const QColor& color,
             const QString& hint = QString());
  void setCaption(const QString& caption);
  const QString& caption() const { return caption_; }
  // The click: a left press and its release over the button.
  std::function<void()> onClick;
  // A click from the program, as a user's click would run it.
  void click();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString caption_;
  QColor color_;
  bool hover_ = false;
  bool pressed_ = false;
};

// A drop-down list that takes its selection from the list only. `onChange`
// runs when the user changes the selection; a selection set by the program
// (setSelection) runs nothing.
class DropDownList : public QComboBox {
 public:
  DropDownList(QWidget* parent, const QFont& font, const QColor& text, const QColor& background, int itemHeight);
  // Adds an item, leaving the selection as it was.
  void appendItem(const QString& text);
  void setSelection(int index);
  std::function<void()> onChange;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor text_, background_;
};

// The progress bar: a sunken box with a continuous bar from Min to Position
// out of Max, stepping by Step.
class ProgressBar : public Control {
 public:
  explicit ProgressBar(QWidget* parent);
  int Min = 0;
  int Max = 100;
  int Step = 1;
  int position() const { return position_; }
  // `paint` false: a move shows at the next paint, which the caller brings
  // about (repaintIfMoved, updateIfMoved).
  void setPosition(int position, bool paint = true);
  void setRange(int min, int max);
  void StepIt(bool paint = true) { setPosition(position_ + Step, paint); }
  // Paints now, or schedules a paint, when the bar drawn last differs from
  // the bar at the current position.
  void repaintIfMoved();
  void updateIfMoved();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int filledWidth() const;
  int position_ = 0;
  int paintedWidth_ = 0;
};

}  // namespace quorvane::ui
