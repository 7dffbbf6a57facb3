// The App's timing edges and the faults it must not repeat, on fakes: results that arrive too
// late, a service that does not answer at quit, preferences from a damaged file, the host that
// reaches the elevated tool, enrolment racing itself, and the order of sign-out and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app_fixture.h"
#include "i18n/i18n.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

// A backend that enrols devices and hands out configurations, counting registrations.
void enrolling(FakeHTTP& http, std::atomic<int>& registrations) {
  // devices and mu are shared so the handlers keep them after enrolling returns; registrations is
  // captured by reference and must outlive the handlers.
  auto devices = std::make_shared<std::vector<base::OrderedJson>>();
  auto mu = std::make_shared<std::mutex>();
  http.on("POST devices", [devices, mu, &registrations](const api::Request& req) {
    std::lock_guard lk(*mu);
    ++registrations;
    base::Json body = base::ParseJSON(req.Body).value();
    base::OrderedJson d{
        {"id", 7}, {"name", body["name"]}, {"public_key", body["public_key"]}, {"address", "10.66.12.7/32"}};
    // assign(1, d) replaces the list, so however many registrations arrive, GET devices lists one
    // device with id 7.
    devices->assign(1, d);
    return FakeHTTP::json(201, d);
  });
  http.on("GET devices", [devices, mu](const api::Request&) {
    std::lock_guard lk(*mu);
    return FakeHTTP::json(200, base::OrderedJson(*devices));
  });
  http.on("GET devices/7/config", [](const api::Request&) {
    return FakeHTTP::json(200, {{"server_id", 1},
                                {"interface", {{"address", "10.66.12.7/32"}, {"dns", {"10.66.0.1"}}, {"mtu", 1420}}},
                                {"peer",
                                 {{"public_key", "S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U="},
                                  {"endpoint", "se1.vpn.veltrin.test:51820"},
                                  {"allowed_ips", {"0.0.0.0/0", "::/0"}},
                                  {"persistent_keepalive", 25}}}});
  });
}

// The preferences and the server list are asked for at the same time at start-up; whichever
// answers first, auto-connect connects exactly once (a quick service used to meet an empty
// list and show "no server").
TEST_F(AppFixture, AutoConnectConnectsOnceWhenSignedInWhicheverAnswersFirst) {
  // Each round builds a new service and backend before make, so records from the first round do
  // not reach the second.
  for (bool serversFirst : {true, false}) {
    SCOPED_TRACE(serversFirst ? "server list first" : "preferences first");
    svc = std::make_shared<FakeService>();
    http = std::make_shared<FakeHTTP>();
    std::atomic<int> registrations{0};
    enrolling(*http, registrations);
    // The server list is wrapped so its answer can be held; Pass ignores the context here, so only
    // Open releases it.
    auto serversGate = std::make_shared<Gate>();
    FakeHTTP::Handler list = http->handlers.at("GET servers");
    http->on("GET servers", [serversGate, list](const api::Request& req) {
      serversGate->Pass(base::Context::Background(), false);
      return list(req);
    });
    app::Settings s;
    s.intact = true;
    s.AutoConnect = true;
    (serversFirst ? svc->prefsGate : *serversGate).Close();
    // Signed in but not settled, because settling would wait for the held answer.
    make(s, true, false);
    if (serversFirst) {
      ASSERT_TRUE(until([&] { return !a->servers.empty(); }));
      svc->prefsGate.Open();
    } else {
      ASSERT_TRUE(until([&] {
        std::lock_guard lk(svc->mu);
        return svc->getPrefsCalls == 1;
      }));
      ASSERT_TRUE(serversGate->WaitForWaiter());
      // The answer to the preferences reaches the UI thread while the list is still on its way.
      loop.RunUntil([] { return false; }, std::chrono::milliseconds(200));
      serversGate->Open();
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(svc->connects.size(), 1u);
    EXPECT_EQ(a->conn, app::connConnected);
    EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
    std::vector<std::string> log = http->Log();
    // Counted from the log because a second fetch would still end with one connect.
    EXPECT_EQ(std::count(log.begin(), log.end(), "GET servers"), 1) << "the list is asked for once";
    // Destroyed at the end of each round so the next make builds on the new service and backend.
    a.reset();
  }
}

TEST_F(AppFixture, OnePollInFlightAndItsLateResultIsDroppedWhileConnecting) {
  std::atomic<int> registrations{0};
  enrolling(*http, registrations);
  make();
  svc->statusGate.Close();
  a->pollStatus();
  // The first poll is held inside the service, so the second pollStatus finds one still out.
  ASSERT_TRUE(svc->statusGate.WaitForWaiter());
  a->pollStatus();  // the first has not come back: no second one
  svc->connectGate.Close();
  a->connect();
  ASSERT_EQ(a->conn, app::connConnecting);
  ASSERT_TRUE(svc->connectGate.WaitForWaiter());
  // The poll is released while the connect is still held, so its result arrives in the middle of
  // the connect.
  svc->statusGate.Open();
  ASSERT_TRUE(until([&] {
    std::lock_guard lk(svc->mu);
    return svc->statusCalls == 1;
  }));
  // Advance(0s) runs the posted result without moving the clock.
  loop.Advance(0s);
  EXPECT_EQ(a->conn, app::connConnecting) << "a poll result must not decide the state during a connect";
  svc->connectGate.Open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->conn, app::connConnected);
  // Still one call, so the second pollStatus never reached the service.
  EXPECT_EQ(svc->statusCalls, 1);
}

TEST_F(AppFixture, ResultsOfTheOldAccountAreDroppedAfterTheSessionEnds) {
  make();
  ASSERT_FALSE(a->servers.empty());
  Gate serversGate;
  serversGate.Close();
  http->on("GET servers", [&](const api::Request& req) {
    // Takes the request's context: if ending the session ends that context the handler returns
    // early, otherwise Open releases it; either way the late list must be dropped.
    serversGate.Pass(req.Ctx, true);
    return FakeHTTP::json(200, base::OrderedJson::array({{{"id", 9}, {"name", "late"}, {"endpoint", "x.test:1"}}}));
  });
  a->refreshServers();
  ASSERT_TRUE(serversGate.WaitForWaiter());
  a->sessionEnded("expired_token");
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_EQ(a->errorMsg, i18n::T("err.logged_out"));
  serversGate.Open();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(a->servers.empty());
  // Only the late answer carries id 9, so a selection of 9 would mean the old account's list was
  // used.
  EXPECT_NE(a->settings->SelectedServerID, std::optional<std::int64_t>(9));
}

TEST_F(AppFixture, QuitEndsWithinTwentySecondsWhenTheServiceNeverAnswers) {
  svc->state = "connected";
  make();
  ASSERT_EQ(a->conn, app::connConnected);
  // With respectCtx off, the held disconnect ends only when the gate opens, which TearDown does.
  svc->respectCtx = false;  // a hung service that ignores deadlines
  svc->disconnectGate.Close();
  a->quit();
  EXPECT_EQ(a->conn, app::connDisconnecting);
  ASSERT_TRUE(svc->disconnectGate.WaitForWaiter());
  // Manual time: after 19 s the loop must still run, and the next second reaches the 20-second
  // limit, after which the App has quit with code 0 and removed the tray once.
  loop.Advance(19s);
  EXPECT_FALSE(loop.Quitted());
  loop.Advance(1s);
  ASSERT_TRUE(loop.Quitted());
  EXPECT_EQ(*loop.ExitCode(), 0);
  EXPECT_EQ(view.trayRemoved, 1);
}

TEST_F(AppFixture, QuitWhileDisconnectedEndsAtOnce) {
  make();
  a->quit();
  EXPECT_TRUE(loop.Quitted());
  EXPECT_EQ(svc->disconnects, 0);
}

// The service keeps a connection that failed wanted (reconnecting, or given up), and with it
// the kill switch's filters; the app shows it as not protected, and disconnect must still reach it.
TEST_F(AppFixture, DisconnectEndsAConnectionTheServiceStillWants) {
  make();
  a->disconnect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(svc->disconnects, 0) << "nothing is wanted: nothing to send";

  // In both states the service still wants a connection while the App shows disconnected; each
  // disconnect must send exactly one request and leave the status "disconnected".
  for (std::string state : {"connecting", "error"}) {
    SCOPED_TRACE(state);
    svc->state = state;
    a->pollStatus();
    ASSERT_TRUE(settle());
    ASSERT_EQ(a->conn, app::connDisconnected);
    int before = svc->disconnects;
    a->disconnect();
    ASSERT_TRUE(settle());
    EXPECT_EQ(svc->disconnects, before + 1);
    ASSERT_TRUE(a->status);
    EXPECT_EQ(a->status->State, "disconnected");
  }
}

TEST_F(AppFixture, EndpointNotAllowedAsksAndOnlyAProperHostReachesTheElevatedTool) {
  struct Case {
    std::string endpoint;
    Error elevation;
    bool asked;
    bool connected;
    std::string message;
  };
  // Each row gives the server's endpoint, what the elevated tool returns, whether the user is
  // asked, whether it ends connected, and the message key shown. Hosts with a space, a semicolon
  // or a leading dash are refused without asking, and no elevated command runs.
  const std::vector<Case> cases = {
      {"se1.vpn.veltrin.test:51820", {}, true, true, ""},
      {"198.51.100.10:51820", {}, true, true, ""},
      {"se1.vpn.veltrin.test:51820", platform::ErrElevationCancelled, true, false, ""},
      {"se1.vpn.veltrin.test:51820", platform::ErrElevatedToolFailed, true, false, "svc.elevated_failed"},
      {"se1.vpn.veltrin.test:51820", platform::ErrElevationUnavailable, true, false, "elevation.unavailable"},
      {"se1.vpn.veltrin.test:51820", platform::ErrElevationRefused, true, false, "elevation.refused"},
      {"x.test; rm -rf /:51820", {}, false, false, "svc.endpoint_not_allowed"},
      {"--purge:51820", {}, false, false, "svc.endpoint_not_allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint + " / " + c.elevation.Text());
    svc = std::make_shared<FakeService>();
    http = std::make_shared<FakeHTTP>();
    desktop.elevated.clear();
    desktop.waits.clear();
    desktop.elevationResult = c.elevation;
    view.asked.clear();
    std::atomic<int> registrations{0};
    enrolling(*http, registrations);
    http->on("GET servers", [&](const api::Request&) {
      return FakeHTTP::json(200, base::OrderedJson::array({{{"id", 1}, {"name", "se1"}, {"endpoint", c.endpoint}}}));
    });
    // One scripted error: the first Connect is refused, and any later one succeeds.
    svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "not in allowlist")};
    make();
    a->connect();
    ASSERT_TRUE(settle());
    EXPECT_EQ(view.asked.size(), c.asked ? 1u : 0u);
    std::string host = c.endpoint.substr(0, c.endpoint.rfind(':'));
    if (c.asked) {
      ASSERT_EQ(desktop.elevated.size(), 1u);
      EXPECT_EQ(desktop.elevated[0], (std::vector<std::string>{"allowlist-add", host}));
      EXPECT_EQ(desktop.waits[0], platform::ElevatedWait::Short);
    } else {
      EXPECT_TRUE(desktop.elevated.empty());
    }
    EXPECT_EQ(a->conn == app::connConnected, c.connected);
    EXPECT_EQ(a->errorMsg, c.message.empty() ? "" : i18n::T(c.message));
    a.reset();
  }
}

// Two ensureDevice calls and a connect start before anything settles; the backend must see one
// registration, and the connection uses the device 7 it returned.
TEST_F(AppFixture, EnrolmentRunsOnceWhenLoginAndConnectRace) {
  std::atomic<int> registrations{0};
  enrolling(*http, registrations);
  make();
  a->ensureDevice();
  a->ensureDevice();
  a->connect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(registrations.load(), 1);
  EXPECT_EQ(a->ownDeviceID, 7);
  EXPECT_EQ(a->conn, app::connConnected);
}

TEST_F(AppFixture, SignOutTellsTheBackendBeforeTheTunnelGoesDown) {
  svc->state = "connected";
  std::vector<std::string> events;
  std::mutex mu;
  http->on("POST auth/logout", [&](const api::Request& req) {
    std::lock_guard lk(mu);
    events.push_back("logout " + req.Body);
    return api::Response{204, {}, ""};
  });
  make();
  svc->disconnectGate.Close();
  a->signOut();
  // The disconnect is held at its gate; the logout must already be recorded by then, which shows
  // that it went first and asked for the device to be removed.
  ASSERT_TRUE(svc->disconnectGate.WaitForWaiter());
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(events.size(), 1u) << "the backend call must come before the disconnect";
    EXPECT_NE(events[0].find("\"remove_device\":true"), std::string::npos);
  }
  svc->disconnectGate.Open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(svc->disconnects, 1);
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(a->busy);
}

TEST_F(AppFixture, AccountDeletionDisconnectsOnlyAfterTheBackendAgreed) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "deleted");
    svc = std::make_shared<FakeService>();
    svc->state = "connected";
    // http is shared between rounds, so each round's on() replaces the DELETE route of the last.
    http->on("DELETE account", [refused](const api::Request&) {
      if (refused) return FakeHTTP::json(403, {{"detail", {{"error", "invalid_password"}, {"message", "no"}}}});
      return api::Response{204, {}, ""};
    });
    make();
    Error result;
    bool called = false;
    a->deleteAccount("pw", "", [&](Error e) {
      called = true;
      result = e;
    });
    ASSERT_TRUE(settle());
    ASSERT_TRUE(called);
    EXPECT_EQ(static_cast<bool>(result), refused);
    // A 403 leaves the tunnel up and the App on its home phase, with the error passed to the
    // callback; a 204 disconnects once and returns to login.
    EXPECT_EQ(svc->disconnects, refused ? 0 : 1);
    EXPECT_EQ(a->phase, refused ? app::phaseHome : app::phaseLogin);
    a.reset();
  }
}

// The first restart fails to start a new copy, so the lock stays held, the loop keeps running and
// a generic error shows; the second succeeds, releases the lock and quits.
TEST_F(AppFixture, RestartKeepsTheInstanceLockWhenTheNewCopyFails) {
  make();
  lock.held = true;
  desktop.newCopyResult = errors::New("start: no such file");
  a->restart();
  EXPECT_TRUE(lock.held);
  EXPECT_FALSE(loop.Quitted());
  EXPECT_EQ(a->errorMsg, i18n::T("err.generic"));
  desktop.newCopyResult = {};
  a->restart();
  EXPECT_FALSE(lock.held);
  EXPECT_TRUE(loop.Quitted());
}

// The subscription is checked before the server list, and neither failure sends a Connect; the
// empty list also makes the App fetch it again.
TEST_F(AppFixture, ConnectChecksComeBeforeAnyRequest) {
  make();
  a->subscription->Active = false;
  a->connect();
  EXPECT_EQ(a->errorMsg, i18n::T("msg.need_subscription"));
  a->subscription->Active = true;
  a->servers.clear();
  a->connect();
  EXPECT_EQ(a->errorMsg, i18n::T("msg.no_server"));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->servers.empty()) << "the list is asked for again";
  EXPECT_TRUE(svc->connects.empty());
  EXPECT_EQ(a->conn, app::connDisconnected);
}

}  // namespace
}  // namespace veltrin::testing
