// The message pass's zero-timeout poll of the main context's wake-up
// descriptor, answered from shared memory: it must say what poll() says, for
// a wake-up signalled by this thread or by another one, after more wake-ups
// than the kernel's completion queue holds, and after the wake-up was taken.
#include <glib.h>
#include <poll.h>

#include <QTest>
#include <thread>

#include "tests/ui/ui_test_support.h"
#include "ui/wakeup_watch.h"

using namespace quorvane::ui;

namespace {

int wakeupDescriptor() {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return -1;
  GPollFD fds[4];
  gint timeout = 0;
  const gint count = g_main_context_query(context, G_MAXINT, &timeout, fds, 4);
  g_main_context_release(context);
  return count == 1 ? fds[0].fd : -1;
}

// The zero-timeout poll a message pass makes, through the context's poll
// function: true when it finds the descriptor readable.
bool passFindsReadable(int descriptor) {
  GPollFD fd{descriptor, G_IO_IN, 0};
  const gint result = g_main_context_get_poll_func(g_main_context_default())(&fd, 1, 0);
  return result == 1 && (fd.revents & G_IO_IN);
}

bool kernelFindsReadable(int descriptor) {
  pollfd fd{descriptor, POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

void wakeUp(int times, bool fromAnotherThread) {
  auto signal = [times] {
    for (int i = 0; i < times; ++i) g_main_context_wakeup(g_main_context_default());
  };
  if (!fromAnotherThread) return signal();
  std::thread(signal).join();
}

// Takes the pending wake-up as a message pass does.
void takeWakeup() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace

class WakeupWatchTest : public QObject {
 private:
  Q_OBJECT
  int descriptor_ = -1;

 private slots:
  void initTestCase() {
    if (!watchWakeupsInSharedMemory()) QSKIP("no io_uring here: the ordinary poll stays");
    descriptor_ = wakeupDescriptor();
    QVERIFY(descriptor_ >= 0);
    QVERIFY(g_main_context_get_poll_func(g_main_context_default()) != g_poll);
  }

  void answersAsPollDoes_data() {
    QTest::addColumn<int>("wakeups");
    QTest::addColumn<bool>("fromAnotherThread");
    QTest::newRow("one, this thread") << 1 << false;
    QTest::newRow("one, another thread") << 1 << true;
    QTest::newRow("more than the completion queue holds, this thread") << 2000 << false;
    QTest::newRow("more than the completion queue holds, another thread") << 2000 << true;
  }
  void answersAsPollDoes() {
    QFETCH(int, wakeups);
    QFETCH(bool, fromAnotherThread);
    takeWakeup();
    // Quiet, as a real poll sees it, and asked twice: the second answer comes
    // from shared memory.
    QVERIFY(!kernelFindsReadable(descriptor_));
    QVERIFY(!passFindsReadable(descriptor_));
    QVERIFY(!passFindsReadable(descriptor_));

    wakeUp(wakeups, fromAnotherThread);
    QVERIFY(kernelFindsReadable(descriptor_));
    QVERIFY(passFindsReadable(descriptor_));
    QVERIFY(passFindsReadable(descriptor_));  // readable until taken

    takeWakeup();
    QVERIFY(!kernelFindsReadable(descriptor_));
    QVERIFY(!passFindsReadable(descriptor_));
    QVERIFY(!passFindsReadable(descriptor_));

    // Still watching afterwards.
    wakeUp(1, fromAnotherThread);
    QVERIFY(passFindsReadable(descriptor_));
    takeWakeup();
  }
};

QUORVANE_UI_TEST_MAIN(WakeupWatchTest)
#include "wakeup_watch_test.moc"
