// The program body: the application object, its title, the three windows
// and the event loop. An error that escapes a handler is reported and the
// program goes on.
#include <QApplication>
#include <QTimer>
#include <cstdlib>

#include "engine/session.h"

#include "ui/application.h"
#include "ui/messages.h"

namespace {
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      quorvane::ui::ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
      quorvane::ui::ShowException(QString());
    }
    return false;
  }
};
}  // namespace

int main(int argc, char** argv) {
  // How the notes written make their Posts durable: the user's choice.
  quorvane::engine::Session::defaultSession().setSyncMode(
      quorvane::engine::syncModeFromSetting(std::getenv("QUORVANE_SYNC")));
  quorvane::ui::selectPlatform();
  Application app(argc, argv);
  quorvane::ui::prepareApplication(app);
  quorvane::ui::createWindows();
  QTimer::singleShot(0, [] { quorvane::ui::showMainWindow(); });
  const int result = QApplication::exec();
  quorvane::ui::destroyWindows();
  return result;
}
