// The reconnect supervisor under a clock that misbehaves: the wall clock stepping two hours
// forward or back, and a 30-minute sleep during which no tick runs and the host reports one
// resume. The watcher ticks every 2 seconds of monotonic time; the manager sees only the wall
// clock. A tunnel that never comes back must get exactly five attempts, each within its back-off
// of the previous one, and no tick may start more than one.
#include <gtest/gtest.h>

#include "service/manager_fixture.h"

namespace veltrin::service::testing {
namespace {

using namespace std::chrono_literals;

struct Attempt {
  int tick;  // monotonic tick (2 s each) at which the start ran
};

class ClockTest : public ManagerTest {
protected:
  // Connects, lets the tunnel die and makes every later start fail.
  void connectThenDrop() {
    ASSERT_TRUE(connect().OK);
    tun.SetRunning(false);
    for (int i = 0; i < 10; ++i) tun.results.push_back(tunnel::ErrTunnelStopped);
  }
  size_t starts() {
    std::lock_guard lk(tun.m);
    return tun.reasons.size();
  }
  // One watcher tick; fails the test when it started more than one tunnel.
  void checkedTick(int t, std::vector<Attempt>& attempts) {
    size_t before = starts();
    tick();
    // A second pass in the same instant (a network change right after the tick) starts nothing.
    m.TryReconnect(base::Context::Background());
    size_t after = starts();
    ASSERT_LE(after - before, 1u) << "tick " << t << " started " << (after - before) << " tunnels";
    if (after > before) attempts.push_back({t});
  }
};

// Longest gap in ticks allowed between failed attempt n (1-based) and the next one: the 20-second
// grace period and the back-off delay after n failures (2, 5, 10, then 30 seconds), plus the
// granularity of the 2-second ticks.
int maxGapTicks(int n) {
  int delay = n <= 0 ? 1 : n == 1 ? 2 : n == 2 ? 5 : n == 3 ? 10 : 30;
  return (20 + delay) / 2 + 2;
}

struct StepCase {
  const char* name;
  int afterAttempt;  // the step happens right after this attempt failed (0: as the tunnel drops)
  std::chrono::hours step;
};

class WallClockStep : public ClockTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(WallClockStep, KeepsTheAttemptsAndTheirSpacing) {
  const StepCase& c = GetParam();
  connectThenDrop();
  if (c.afterAttempt == 0) advance(c.step);
  advance(21s);
  std::vector<Attempt> attempts;
  bool stepped = c.afterAttempt == 0;
  int t = 0;
  // Ten minutes of ticks are far beyond the whole back-off.
  for (; t < 300 && !m.ReconnectState().GaveUp; ++t) {
    checkedTick(t, attempts);
    if (!stepped && static_cast<int>(attempts.size()) == c.afterAttempt) {
      advance(c.step);
      stepped = true;
    }
    advance(2s);
  }
  // A backward step must not hold the next attempt back by the size of the step: the supervisor
  // would otherwise sit out two hours with the tunnel down.
  ASSERT_TRUE(m.ReconnectState().GaveUp) << "still trying after " << t << " ticks, " << attempts.size() << " attempts";
  ASSERT_EQ(attempts.size(), 5u);
  EXPECT_LE(attempts[0].tick, 2) << "first attempt late";
  for (size_t n = 1; n < attempts.size(); ++n) {
    EXPECT_LE(attempts[n].tick - attempts[n - 1].tick, maxGapTicks(static_cast<int>(n)))
        << "attempt " << n + 1 << " came " << (attempts[n].tick - attempts[n - 1].tick) * 2 << " s after attempt " << n;
  }
  // Giving up is final: many more ticks start nothing.
  for (int i = 0; i < 100; ++i, advance(2s)) checkedTick(t + i, attempts);
  EXPECT_EQ(attempts.size(), 5u);
  EXPECT_EQ(status().Error, "tunnel_gave_up");
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep,
                         ::testing::Values(StepCase{"none", 0, 0h}, StepCase{"forward_as_it_drops", 0, 2h},
                                           StepCase{"forward_after_attempt_1", 1, 2h},
                                           StepCase{"back_after_attempt_1", 1, -2h},
                                           StepCase{"back_after_attempt_3", 3, -2h}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SleepCase {
  const char* name;
  int afterAttempt;  // the machine sleeps right after this attempt failed (0: with the restart planned)
};

class Sleep : public ClockTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(Sleep, ThirtyMinutesGiveOneWakeAndOneAttempt) {
  const SleepCase& c = GetParam();
  connectThenDrop();
  advance(21s);
  if (c.afterAttempt == 0) m.Observe(nowT());  // the restart is planned, then the lid closes
  std::vector<Attempt> attempts;
  bool slept = false;
  for (int t = 0; t < 300 && !m.ReconnectState().GaveUp; ++t) {
    if (!slept && static_cast<int>(attempts.size()) == c.afterAttempt) {
      // No tick runs while asleep; the wall clock moves on and the host reports one resume.
      advance(30min);
      m.NoteWake(nowT());
      slept = true;
      size_t before = attempts.size();
      checkedTick(t, attempts);
      EXPECT_EQ(attempts.size(), before + 1) << "the resume did not start an attempt at once";
    } else {
      checkedTick(t, attempts);
    }
    advance(2s);
  }
  EXPECT_TRUE(slept);
  EXPECT_TRUE(m.ReconnectState().GaveUp);
  std::vector<std::string> want = {"user connect",        "reconnect attempt 1", "reconnect attempt 2",
                                   "reconnect attempt 3", "reconnect attempt 4", "reconnect attempt 5"};
  EXPECT_EQ(tun.reasons, want);
}

INSTANTIATE_TEST_SUITE_P(Sleeps, Sleep,
                         ::testing::Values(SleepCase{"with_the_first_restart_planned", 0},
                                           SleepCase{"in_the_grace_after_attempt_2", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClockTest, ManyWakesInOneInstantMakeOneAttempt) {
  connectThenDrop();
  advance(21s);
  // A burst of network changes (link flapping): every one wakes the supervisor and tries.
  for (int i = 0; i < 200; ++i) {
    m.NoteWake(nowT());
    m.TryReconnect(base::Context::Background());
  }
  EXPECT_EQ(starts(), 2u);  // the user connect and one reconnect attempt
  EXPECT_EQ(m.ReconnectState().Attempt, 1);
}

}  // namespace
}  // namespace veltrin::service::testing
