#include <thread>

#include "service/manager_fixture.h"

namespace veltrin::service::testing {
namespace {

using namespace std::chrono_literals;

class SupervisorTest : public ManagerTest {
protected:
  // Connects, then lets the tunnel die and the grace period pass.
  void connectThenDrop() {
    ASSERT_TRUE(connect().OK);
    tun.SetRunning(false);
    advance(21s);
  }
  // Ticks every 2 s until pred holds or limit ticks passed.
  template <class Pred>
  int tickUntil(Pred pred, int limit = 500) {
    for (int i = 0; i < limit; ++i) {
      if (pred()) return i;
      tick();
      advance(2s);
    }
    return limit;
  }
};

TEST_F(SupervisorTest, FiveAttemptsThenGiveUp) {
  connectThenDrop();
  for (int i = 0; i < 6; ++i) tun.results.push_back(tunnel::ErrTunnelStopped);
  tickUntil([&] { return m.ReconnectState().GaveUp; });
  std::vector<std::string> want = {"user connect",        "reconnect attempt 1", "reconnect attempt 2",
                                   "reconnect attempt 3", "reconnect attempt 4", "reconnect attempt 5"};
  EXPECT_EQ(tun.reasons, want);
  EXPECT_TRUE(svcLogged("tunnel down; next start in 1s (attempt 1)"));
  EXPECT_TRUE(svcLogged("tunnel reconnect attempt 5 failed: tunnel_stopped"));
  EXPECT_TRUE(svcLogged("tunnel reconnect gave up after 5 failures"));
  ipc::Status st = status();
  EXPECT_EQ(st.State, "error");
  EXPECT_EQ(st.Error, "tunnel_gave_up");
  // Giving up is final until the user acts: more ticks start nothing.
  for (int i = 0; i < 50; ++i) {
    tick();
    advance(2s);
  }
  EXPECT_EQ(tun.reasons.size(), 6u);
  EXPECT_EQ(m.ReconnectState().FailCode, "tunnel_stopped");
}

// The watcher's passes over fake time as it makes them: a tick every 2 s, a pass when the
// planned attempt falls due, and a burst of tunnel events (each an Observe and a TryReconnect)
// every 250 ms. The attempts keep the grace and the delays exactly, one start each.
TEST_F(SupervisorTest, EventBurstsAndPlannedWakesKeepTheDelaysAndStartOnce) {
  connectThenDrop();
  for (int i = 0; i < 6; ++i) tun.results.push_back(tunnel::ErrTunnelStopped);
  const Time dropped = nowT() - 21s;  // the tunnel died at the connect
  std::vector<std::chrono::seconds> startedAt;
  auto pass = [&](bool observe) {
    if (observe) m.Observe(nowT());
    size_t before = tun.reasons.size();
    m.TryReconnect(base::Context::Background());
    ASSERT_LE(tun.reasons.size(), before + 1) << "one pass started twice";
    if (tun.reasons.size() > before) {
      startedAt.push_back(std::chrono::duration_cast<std::chrono::seconds>(nowT() - dropped));
    }
  };
  for (int step = 0; step < 4 * 200; ++step) {
    if (step % 8 == 0) pass(true);           // the ticker
    for (int i = 0; i < 5; ++i) pass(true);  // a burst of tunnel events
    Time at = m.NextAttempt();               // the planned wake
    if (at != Time{} && at <= nowT()) pass(false);
    std::lock_guard lk(clockMu);
    clock += 250ms;
  }
  // Down seen at 21 s (after the grace): 1 s; then the grace after each start and 2, 5, 10, 30 s.
  using S = std::chrono::seconds;
  EXPECT_EQ(startedAt, (std::vector<S>{S(22), S(22 + 20 + 2), S(44 + 20 + 5), S(69 + 20 + 10), S(99 + 20 + 30)}));
  EXPECT_TRUE(m.ReconnectState().GaveUp);
  EXPECT_EQ(m.NextAttempt(), Time{});
}

TEST_F(SupervisorTest, EventsDuringAStartStartNothingMore) {
  connectThenDrop();
  m.Observe(nowT());
  advance(1s);
  tun.hold = true;
  std::thread attempt([&] { m.TryReconnect(base::Context::Background()); });
  tun.WaitInUp();
  EXPECT_EQ(m.NextAttempt(), Time{}) << "nothing is planned while a start is under way";
  for (int i = 0; i < 50; ++i) {
    m.Observe(nowT());
    m.NoteWake(nowT());
    EXPECT_FALSE(m.TryReconnect(base::Context::Background()));
  }
  tun.Release();
  attempt.join();
  for (int i = 0; i < 50; ++i) {
    m.Observe(nowT());
    m.TryReconnect(base::Context::Background());
  }
  EXPECT_EQ(tun.reasons, (std::vector<std::string>{"user connect", "reconnect attempt 1"}));
  EXPECT_EQ(status().State, "connected");
}

TEST_F(SupervisorTest, ASuccessfulReconnectInstallsTheKillSwitchAgain) {
  ASSERT_TRUE(request(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":true}})").OK);
  connectThenDrop();
  killCalls.clear();
  tun.results = {tunnel::ErrTunnelStopped};
  tickUntil([&] { return tun.reasons.size() == 3; });
  ASSERT_EQ(tun.reasons.back(), "reconnect attempt 2");
  EXPECT_EQ(status().State, "connected");
  // The failed attempt installs nothing; the one that worked puts the filters back for the
  // server it reached.
  EXPECT_EQ(killCalls, std::vector<std::string>{"on 198.51.100.10:51820 dns 10.66.0.1"});
}

TEST_F(SupervisorTest, BackoffFollowsTheGraceAndTheDelays) {
  struct Case {
    int attempts;
    int delay;
  } cases[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 5}, {3, 10}, {4, 30}, {9, 30}};
  for (const Case& c : cases) EXPECT_EQ(BackoffDelay(c.attempts).count(), c.delay) << c.attempts;

  ASSERT_TRUE(connect().OK);
  tun.SetRunning(false);
  // Within 20 s of the start nothing is planned.
  advance(5s);
  m.Observe(nowT());
  EXPECT_FALSE(m.ReconnectState().nextSet());
  advance(16s);
  m.Observe(nowT());
  EXPECT_EQ(m.ReconnectState().Next, nowT() + 1s);
}

TEST_F(SupervisorTest, WakeMakesAnAttemptDueAtOnce) {
  ASSERT_TRUE(connect().OK);
  tun.SetRunning(false);
  // Within the grace period a wake changes nothing.
  advance(10s);
  m.NoteWake(nowT());
  EXPECT_FALSE(m.ReconnectState().nextSet());
  advance(15s);
  m.NoteWake(nowT());
  EXPECT_TRUE(m.ReconnectState().Due(nowT()));
  EXPECT_TRUE(m.TryReconnect(base::Context::Background()));
  EXPECT_EQ(tun.reasons.back(), "reconnect attempt 1");
  EXPECT_EQ(status().State, "connected");
  EXPECT_EQ(m.ReconnectState().Attempt, 0);
}

TEST_F(SupervisorTest, UnreadyTunnelIsProbedWithoutRestart) {
  SessionState saved{true, false, false, "[Interface]\n", "10.66.0.2/32", "198.51.100.10:51820"};
  tun.SetRunning(true);
  tun.ready = false;
  m.Restore(600s, saved);
  for (int i = 0; i < 10; ++i) {
    m.TryReconnect(base::Context::Background());
    EXPECT_EQ(m.ReconnectState().Next, nowT() + 1s);
    advance(2s);
  }
  EXPECT_TRUE(tun.reasons.empty());
  // Readiness is asked about the tunnel's own address, never anything else.
  ASSERT_FALSE(tun.probed.empty());
  for (const std::string& a : tun.probed) EXPECT_EQ(a, "10.66.0.2/32");
  EXPECT_EQ(status().Error, "tunnel_address");
  tun.ready = true;
  m.TryReconnect(base::Context::Background());
  EXPECT_EQ(status().State, "connected");
  EXPECT_TRUE(tun.reasons.empty());
}

TEST_F(SupervisorTest, RestoreAfterBoot) {
  struct Case {
    std::chrono::seconds sinceBoot;
    bool autoConnect;
    bool restored;
    bool erased;
  } cases[] = {
      {600s, false, true, false},
      {180s, false, true, false},
      {60s, true, true, false},
      {60s, false, false, true},
  };
  for (const Case& c : cases) {
    Manager fresh;
    fresh.Tunnel = &tun;
    fresh.Store = &store;
    fresh.Now = m.Now;
    SessionState saved{true,           c.autoConnect,        true, "[Interface]\nPrivateKey = x\n",
                       "10.66.0.2/32", "198.51.100.10:51820"};
    store.state = saved;
    tun.SetRunning(false);
    fresh.Restore(c.sinceBoot, saved);
    Reconnect r = fresh.ReconnectState();
    EXPECT_EQ(r.Want, c.restored) << c.sinceBoot.count();
    EXPECT_EQ(r.Due(nowT()), c.restored);
    if (c.erased) {
      EXPECT_EQ(store.state, (SessionState{false, false, true, "", "", ""}));
    } else {
      EXPECT_EQ(store.state, saved);
    }
  }
}

TEST_F(SupervisorTest, UserConnectDuringAPlannedReconnectResetsTheCount) {
  connectThenDrop();
  tun.results = {tunnel::ErrTunnelStopped, tunnel::ErrTunnelStopped};
  tickUntil([&] { return m.ReconnectState().Attempt == 2 && !m.ReconnectState().nextSet(); });
  advance(21s);
  m.Observe(nowT());
  ASSERT_TRUE(m.ReconnectState().nextSet());
  ASSERT_TRUE(connect().OK);
  Reconnect r = m.ReconnectState();
  EXPECT_EQ(r.Attempt, 0);
  EXPECT_FALSE(r.nextSet());
}

TEST_F(SupervisorTest, DisconnectDuringAnAttemptStopsTheTunnelAfterIt) {
  connectThenDrop();
  m.NoteWake(nowT());
  tun.hold = true;
  std::thread attempt([&] { m.TryReconnect(base::Context::Background()); });
  tun.WaitInUp();
  EXPECT_EQ(status().State, "connecting");
  ipc::Response d;
  std::thread stop([&] { d = request(R"({"v":1,"cmd":"disconnect"})"); });
  waitDisconnectQueued();
  tun.Release();
  attempt.join();
  stop.join();
  EXPECT_TRUE(d.OK);
  EXPECT_EQ(status().State, "disconnected");
  EXPECT_FALSE(tun.running);
  EXPECT_FALSE(m.ReconnectState().Want);
}

TEST_F(SupervisorTest, ReconnectGivesWayToAUserOperation) {
  connectThenDrop();
  m.NoteWake(nowT());
  tun.hold = true;
  std::thread c([&] { (void)connect(); });
  tun.WaitInUp();
  // The user's start holds the operation lock: the supervisor does not wait for it.
  EXPECT_FALSE(m.TryReconnect(base::Context::Background()));
  tun.Release();
  c.join();
}

}  // namespace
}  // namespace veltrin::service::testing
