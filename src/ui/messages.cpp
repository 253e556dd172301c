/*
 * Plain messages and exception reports pass through one function that drops them once the program
 * is to end, hands them to a sink if one is set, and otherwise blocks in a modal box.
 */
#include "ui/messages.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace quorvane::ui {

namespace {
MessageSink& sink() {
  static MessageSink instance;
  return instance;
}
bool& terminateFlag() {
  static bool flag = false;
  return flag;
}

void showBox(MessageKind kind, const QString& text) {
  if (terminating()) return;  // a modal window ends at once once the program is to end
  // Tested after the end flag, so a sink too gets nothing between requestTerminate() and
  // resetTerminate().
  if (sink()) {
    sink()(kind, text);
    return;
  }
  QMessageBox box(kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QString::fromLatin1(kApplicationTitle), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect area = screen->geometry();
    QSize size = box.sizeHint();
    box.move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
  }
  box.exec();
}
}  // namespace

QString exceptionReportText(const QString& message) {
  // A colon or question mark also comes after "." in code order, so "Retry?" becomes "Retry?.";
  // the isEmpty() test keeps back() from being called on an empty string.
  if (!message.isEmpty() && message.back().unicode() > u'.') return message + u'.';
  return message;
}

void ShowMessage(const QString& text) { showBox(MessageKind::Plain, text); }
void ShowException(const QString& message) { showBox(MessageKind::Error, exceptionReportText(message)); }

void setMessageSink(MessageSink s) { sink() = std::move(s); }

bool terminating() { return terminateFlag(); }
void requestTerminate() { terminateFlag() = true; }
void resetTerminate() { terminateFlag() = false; }

}  // namespace quorvane::ui
