// What the App says and leaves behind when the backend cuts the tunnel before it answers (a
// deletion or removal while connected), when a sign-out never reaches the backend, when the
// program quits during a slow connect, and when the service answers only after the first
// contact failed.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

// This computer is device 7, enrolled in this session and connected.
class ConnectedApp : public AppFixture {
protected:
  // The device record goes into the same secret store the App will open, so make() starts an App
  // that already counts as enrolled as device 7, and the service's "connected" state is read at
  // start-up. Callers that replace svc or http must do so before calling this.
  void makeConnected() {
    svc->state = "connected";
    vault::CredentialVault v(store.get(), app::Base().Host);
    ASSERT_FALSE(v.SaveDevice({.DeviceID = 7, .SessionID = 1, .PrivateKey = "k", .PublicKey = "p"}));
    make();
    ASSERT_EQ(a->conn, app::connConnected);
  }
  // The request still reaches its handler (carriedOut turns true in the test below), but the App
  // never gets the answer. The lock is held because the fake reads this set under its own mutex.
  void lose(const std::string& route) {
    std::lock_guard lk(http->mu);
    http->lost.insert(route);
  }
};

TEST_F(ConnectedApp, RemovalWhoseAnswerTheCutTunnelLostEndsSignedOutAndDisconnected) {
  struct Case {
    std::string name, route;
    std::function<void(app::App&)> act;
    std::string info;
  };
  // Each case pairs the backend route that is lost, the action that calls it, and the info text
  // the App must end up showing.
  const std::vector<Case> cases = {
      {"account deleted", "DELETE account", [](app::App& a) { a.deleteAccount("pw", "", [](Error) {}); },
       "del.done"},
      {"own device removed", "DELETE devices/7", [](app::App& a) { a.deleteDevice(7); }, "msg.device_removed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes and a fresh view in each round, so the previous case's handler, lost route and
    // recorded dialogs do not carry over.
    svc = std::make_shared<FakeService>();
    http = std::make_shared<FakeHTTP>();
    view = RecordingView();
    bool carriedOut = false;
    http->on(c.route, [&](const api::Request&) {
      carriedOut = true;
      return api::Response{204, {}, ""};
    });
    lose(c.route);
    makeConnected();
    c.act(*a);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(carriedOut);
    EXPECT_EQ(a->phase, app::phaseLogin);
    // Even with no answer, the App must treat the removal as done: signed out, tokens gone, and
    // the tunnel taken down exactly once.
    EXPECT_TRUE(a->errorMsg.empty()) << "the lost answer is no network error: " << a->errorMsg;
    EXPECT_EQ(a->infoMsg, i18n::T(c.info));
    EXPECT_FALSE(a->vault->Tokens());
    EXPECT_EQ(svc->disconnects, 1) << "the tunnel whose peer is gone comes down";
    EXPECT_EQ(a->conn, app::connDisconnected);
    a.reset();
  }
}

TEST_F(ConnectedApp, RemovalIsNotSentWhenTheBackendCannotBeReachedThroughTheTunnel) {
  bool sent = false;
  http->on("DELETE account", [&](const api::Request&) {
    sent = true;
    return api::Response{204, {}, ""};
  });
  makeConnected();
  // The backend goes down only after make(), so start-up succeeds and only the deletion meets the
  // unreachable backend.
  http->down = true;
  Error result;
  a->deleteAccount("pw", "", [&](Error e) { result = e; });
  ASSERT_TRUE(settle());
  EXPECT_FALSE(sent);
  std::optional<api::Error> e = api::AsError(result);
  ASSERT_TRUE(e) << "the deletion dialog shows what went wrong";
  EXPECT_EQ(e->Kind, api::KindNetwork);
  // A deletion that was never sent keeps the session, the tokens and the tunnel as they were.
  EXPECT_EQ(a->phase, app::phaseHome);
  EXPECT_TRUE(a->vault->Tokens());
  EXPECT_EQ(svc->disconnects, 0);
}

TEST_F(AppFixture, SignOutNotesOnceWhenTheBackendCouldNotBeTold) {
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "backend told" : "backend down");
    http = std::make_shared<FakeHTTP>();
    make();
    http->down = !reachable;
    a->signOut();
    ASSERT_TRUE(settle());
    EXPECT_EQ(a->phase, app::phaseLogin);
    EXPECT_FALSE(a->vault->Tokens());
    EXPECT_TRUE(a->errorMsg.empty());
    // Only the failed case leaves a note, and it is a note rather than an error.
    EXPECT_EQ(a->infoMsg, reachable ? "" : i18n::T("signout.device_kept"));
    a->login("user@example.test", "pw", "");
    // Checked before settle(): starting a login clears the note at once.
    EXPECT_TRUE(a->infoMsg.empty()) << "the note goes with the next action";
    ASSERT_TRUE(settle());
    a.reset();
  }
}

// The service completes a connect whose requester gave up, so the program that quits during it
// must still ask for the disconnect.
TEST_F(ConnectedApp, QuitDuringASlowConnectLeavesNoTunnelBehind) {
  // Same record as makeConnected, but the service keeps its default state, so the App starts
  // disconnected and connect() has to go all the way to the service.
  vault::CredentialVault v(store.get(), app::Base().Host);
  ASSERT_FALSE(v.SaveDevice({.DeviceID = 7, .SessionID = 1, .PrivateKey = "k", .PublicKey = "p"}));
  http->on("GET devices", [](const api::Request&) {
    return FakeHTTP::json(200, base::OrderedJson::array({{{"id", 7}, {"public_key", "p"}}}));
  });
  http->on("GET devices/7/config", [](const api::Request&) {
    return FakeHTTP::json(200, {{"server_id", 1},
                                {"interface", {{"address", "10.66.12.7/32"}, {"dns", {"10.66.0.1"}}}},
                                {"peer", {{"public_key", "k"}, {"endpoint", "se1.vpn.veltrin.test:51820"}}}});
  });
  make();
  // With the gate closed, the service's connect blocks; WaitForWaiter returns once the App's
  // request is parked there, so quit() lands mid-connect.
  svc->connectGate.Close();
  a->connect();
  ASSERT_TRUE(svc->connectGate.WaitForWaiter());
  a->quit();
  // Advancing by the quit limit lets the quit finish even though the connect is still blocked.
  loop.Advance(app::kQuitLimit);
  ASSERT_TRUE(loop.Quitted());
  a.reset();
  // The fake may still be finishing the connect on its own thread, so its state is read under its
  // mutex.
  std::lock_guard lk(svc->mu);
  EXPECT_EQ(svc->connects.size(), 1u);
  EXPECT_EQ(svc->state, "disconnected") << "the tunnel the user quit on stays up";
}

TEST_F(AppFixture, BlockedStripAppearsOnceTheServiceAnswersAfterAFailedFirstContact) {
  app::Settings s;
  s.KillSwitch = true;
  // The first hello fails, so the App sees no service at all, even though the kill switch setting
  // is on.
  svc->helloErr = ipc::ErrServiceNotRunning;
  make(s);
  EXPECT_FALSE(a->trafficBlocked()) << "no service, no filters";
  svc->helloErr = {};
  a->pollStatus();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->serviceDown);
  EXPECT_TRUE(a->trafficBlocked());
}

}  // namespace
}  // namespace veltrin::testing
