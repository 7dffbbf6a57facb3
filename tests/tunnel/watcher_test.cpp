#include "tunnel/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veltrin::tunnel {
namespace {

using namespace std::chrono_literals;

// Records the hook calls; NoteWake can be held to see what piles up meanwhile.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  bool holdWake = false;
  bool inWake = false;
  std::function<base::SystemTime()> nextAttempt;  // optional, asked after every pass

  WatchHooks hooks() {
    return WatchHooks{
        [this](base::SystemTime) { add("observe"); },
        [this](base::SystemTime) {
          std::unique_lock lk(mu);
          calls.push_back("wake");
          inWake = true;
          cv.notify_all();
          cv.wait(lk, [this] { return !holdWake; });
          inWake = false;
        },
        [this](const base::Context&) { add("reconnect"); },
        [this] { return nextAttempt ? nextAttempt() : base::SystemTime{}; },
    };
  }
  void add(const std::string& c) {
    std::lock_guard lk(mu);
    calls.push_back(c);
    cv.notify_all();
  }
  size_t count(const std::string& c) {
    std::lock_guard lk(mu);
    return size_t(std::count(calls.begin(), calls.end(), c));
  }
  template <class Pred>
  bool waitFor(Pred p) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 5s, [&] { return p(calls); });
  }
};

// A registrar whose changes the test fires by hand.
struct ManualChanges {
  std::mutex mu;
  std::function<void()> fire;
  std::atomic<bool> cancelled{false};
  ChangeRegistrar registrar() {
    return [this](std::function<void()> onChange) -> std::function<void()> {
      std::lock_guard lk(mu);
      fire = std::move(onChange);
      return [this] { cancelled = true; };
    };
  }
  void change() {
    std::lock_guard lk(mu);
    fire();
  }
};

TEST(Watcher, TicksObserveThenReconnectAndChangesWakeThenReconnect) {
  Recorder rec;
  ManualChanges changes;
  auto stop = startWatch(base::Context::Background(), rec.hooks(), changes.registrar(), WatchOptions{20ms, {}});
  ASSERT_TRUE(rec.waitFor([](auto& c) { return c.size() >= 4; }));
  {
    std::lock_guard lk(rec.mu);
    EXPECT_EQ(std::vector<std::string>(rec.calls.begin(), rec.calls.begin() + 4),
              (std::vector<std::string>{"observe", "reconnect", "observe", "reconnect"}));
  }
  changes.change();
  ASSERT_TRUE(rec.waitFor([](auto& c) {
    auto it = std::find(c.begin(), c.end(), "wake");
    return it != c.end() && it + 1 != c.end() && *(it + 1) == "reconnect";
  }));
  stop();
  EXPECT_TRUE(changes.cancelled);
}

TEST(Watcher, ABurstOfChangesCollapsesIntoOneWake) {
  Recorder rec;
  ManualChanges changes;
  auto stop = startWatch(base::Context::Background(), rec.hooks(), changes.registrar(), WatchOptions{1h, {}});
  {
    std::lock_guard lk(rec.mu);
    rec.holdWake = true;
  }
  changes.change();
  {
    std::unique_lock lk(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lk, 5s, [&] { return rec.inWake; }));
  }
  for (int i = 0; i < 10; i++) changes.change();
  {
    std::lock_guard lk(rec.mu);
    rec.holdWake = false;
  }
  rec.cv.notify_all();
  ASSERT_TRUE(rec.waitFor([](auto& c) { return std::count(c.begin(), c.end(), "reconnect") >= 2; }));
  // Count once the watcher has ended: nothing can still be on its way.
  stop();
  EXPECT_EQ(rec.count("wake"), 2u) << "the one being handled plus one for the whole burst";
}

TEST(Watcher, TunnelEventsObserveAndBurstsCollapse) {
  Recorder rec;
  ManualChanges changes, tunnelEvents;
  WatchOptions opts{1h, {}};
  opts.tunnelEvents = tunnelEvents.registrar();
  auto stop = startWatch(base::Context::Background(), rec.hooks(), changes.registrar(), opts);
  tunnelEvents.change();
  ASSERT_TRUE(rec.waitFor([](auto& c) { return c.size() >= 2; }));
  {
    std::lock_guard lk(rec.mu);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"observe", "reconnect"}));
  }
  // Held inside a network change, the task sees a burst of tunnel events as one.
  {
    std::lock_guard lk(rec.mu);
    rec.holdWake = true;
  }
  changes.change();
  {
    std::unique_lock lk(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lk, 5s, [&] { return rec.inWake; }));
  }
  for (int i = 0; i < 20; i++) tunnelEvents.change();
  {
    std::lock_guard lk(rec.mu);
    rec.holdWake = false;
  }
  rec.cv.notify_all();
  ASSERT_TRUE(rec.waitFor([](auto& c) { return std::count(c.begin(), c.end(), "reconnect") >= 3; }));
  stop();
  EXPECT_TRUE(tunnelEvents.cancelled);
  std::lock_guard lk(rec.mu);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"observe", "reconnect", "wake", "reconnect", "observe", "reconnect"}));
}

TEST(Watcher, APlannedAttemptIsTriedWhenItsTimeComesNotAtTheTick) {
  Recorder rec;
  auto planned = std::chrono::system_clock::now() + 150ms;
  rec.nextAttempt = [&] { return planned; };
  ManualChanges changes;
  auto stop = startWatch(base::Context::Background(), rec.hooks(), changes.registrar(), WatchOptions{1h, {}});
  changes.change();  // a pass, after which the watcher learns the plan
  ASSERT_TRUE(rec.waitFor([](auto& c) { return std::count(c.begin(), c.end(), "reconnect") >= 2; }));
  EXPECT_GE(std::chrono::system_clock::now(), planned);
  // The plan still reads as due after that pass (as after a declined attempt): it waits for the
  // ticker instead of spinning.
  std::this_thread::sleep_for(100ms);
  stop();
  EXPECT_EQ(rec.count("reconnect"), 2u);
  EXPECT_EQ(rec.count("observe"), 0u);
}

TEST(Watcher, NoCallsAfterStopOrWhenTheContextEnds) {
  Recorder rec;
  ManualChanges changes;
  auto stop = startWatch(base::Context::Background(), rec.hooks(), changes.registrar(), WatchOptions{5ms, {}});
  ASSERT_TRUE(rec.waitFor([](auto& c) { return c.size() >= 2; }));
  stop();
  // The watcher has ended (stop waits for it): a change now could only call in on this thread.
  size_t n = rec.count("observe") + rec.count("reconnect") + rec.count("wake");
  changes.change();
  EXPECT_EQ(rec.count("observe") + rec.count("reconnect") + rec.count("wake"), n);
  EXPECT_TRUE(changes.cancelled);
  stop();  // a second stop is harmless

  Recorder rec2;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto stop2 = startWatch(ctx, rec2.hooks(), nullptr, WatchOptions{5ms, {}});
  ASSERT_TRUE(rec2.waitFor([](auto& c) { return !c.empty(); }));
  cancel();
  // Nothing to join on here (ending by itself is the point): a tick in flight may still land,
  // after that twenty tick periods must pass without one.
  std::this_thread::sleep_for(20ms);
  size_t m = rec2.count("observe");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec2.count("observe"), m);
  stop2();
}

}  // namespace
}  // namespace veltrin::tunnel
