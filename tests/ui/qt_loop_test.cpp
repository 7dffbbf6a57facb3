// The App's loop on the Qt UI thread: work posted from other threads runs on the UI thread in
// posting order, one-shot timers run once, repeating ones until cancelled, and Quit ends the
// event loop with its code.
#include "ui/qt/qt_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace veltrin::ui {
namespace {

using namespace std::chrono_literals;

TEST(QtLoop, PostedWorkRunsOnTheUIThreadInOrder) {
  QtLoop loop;
  std::vector<int> seen;
  bool allOnUI = true;
  QThread* ui = QThread::currentThread();
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      loop.Post([&, i] {
        allOnUI = allOnUI && QThread::currentThread() == ui;
        seen.push_back(i);
      });
    }
  });
  other.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 100; }, 5000));
  EXPECT_TRUE(allOnUI);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(QtLoop, TimersRunOnceOrUntilCancelled) {
  QtLoop loop;
  int once = 0, repeated = 0, cancelled = 0;
  loop.Timer(10ms, false, [&] { ++once; });
  app::Loop::TimerID rep = loop.Timer(10ms, true, [&] { ++repeated; });
  app::Loop::TimerID gone = loop.Timer(10ms, true, [&] { ++cancelled; });
  loop.CancelTimer(gone);
  ASSERT_TRUE(QTest::qWaitFor([&] { return repeated >= 3; }, 5000));
  loop.CancelTimer(rep);
  const int atCancel = repeated;
  QTest::qWait(60);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(repeated, atCancel);
  EXPECT_EQ(cancelled, 0);
  loop.CancelTimer(rep);  // twice is harmless
}

TEST(QtLoop, AOneShotTimerMayStartAnotherFromItsWork) {
  QtLoop loop;
  int chain = 0;
  std::function<void()> next = [&] {
    if (++chain < 3) loop.Timer(5ms, false, next);
  };
  loop.Timer(5ms, false, next);
  EXPECT_TRUE(QTest::qWaitFor([&] { return chain == 3; }, 5000));
}

TEST(QtLoop, QuitEndsTheEventLoopWithItsCode) {
  QtLoop loop;
  loop.Post([&] { loop.Quit(7); });
  EXPECT_EQ(QCoreApplication::exec(), 7);
  EXPECT_EQ(loop.ExitCode(), 7);
}

TEST(QtLoop, WorkPostedAfterTheLoopIsGoneIsDropped) {
  std::atomic<int> ran = 0;
  {
    QtLoop loop;
    loop.Post([&] { ++ran; });
  }
  QCoreApplication::processEvents();
  QTest::qWait(20);
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace veltrin::ui
