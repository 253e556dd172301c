// How the program talks to the user outside its windows: the plain message
// box, the default exception report for an error that leaves a handler, and
// the end of the program while a handler is still running.
#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace quorvane::ui {

// The application title: the caption of every message box.
inline constexpr const char* kApplicationTitle = "Quorvane";

// The exception report's text: the message, with a "." appended when it is
// not empty and its last character comes after "." in code order (a letter
// or a digit); ")", "!" or "." stay as they are.
QString exceptionReportText(const QString& message);

enum class MessageKind { Plain, Error };

// Shows the plain message box (title, text, one OK, no icon, centred on the
// screen) and waits until it is closed.
void ShowMessage(const QString& text);
// The default exception report: title, stop icon, one OK, the message by the
// rule above.
void ShowException(const QString& message);

// Replaces the real boxes (tests). The sink gets the kind and the final text;
// an empty sink restores the real boxes.
using MessageSink = std::function<void(MessageKind kind, const QString& text)>;
void setMessageSink(MessageSink sink);

// The program has been asked to end while a handler was running: every modal
// window from then on closes as soon as it opens, without waiting for the user.
bool terminating();
void requestTerminate();
void resetTerminate();  // a fresh set of windows (tests)

// Runs a handler; an error that leaves it reaches the exception report and
// the program goes on.
template <typename Handler>
void guarded(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowException(QString());
  }
}

}  // namespace quorvane::ui
