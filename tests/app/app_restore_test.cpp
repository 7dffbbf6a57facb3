// When the App says the kill switch keeps the computer offline, and the way back: the setting
// follows the service's answer, never the click alone.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "i18n/i18n.h"
#include "ipc/client.h"

namespace veltrin::testing {
namespace {

// The messages give the reason for each step; the kill switch is on from the start, so the first
// check sees the filters of the previous connection.
TEST_F(AppFixture, TrafficCountsAsBlockedOnlyWhileTheFiltersCanBeInForce) {
  app::Settings s;
  s.intact = true;
  s.KillSwitch = true;
  make(s);
  EXPECT_TRUE(a->trafficBlocked()) << "a kill switch on at start-up has filters from the last connection";

  a->status = ipc::Status{.State = "connecting"};
  EXPECT_FALSE(a->trafficBlocked()) << "the service is reconnecting";
  a->status = ipc::Status{.State = "error", .Error = "tunnel_gave_up"};
  EXPECT_TRUE(a->trafficBlocked()) << "reconnecting gave up";

  // Set through the service and settled, so trafficBlocked follows the service's answer and not
  // just the call.
  a->setServicePref(std::nullopt, false);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->trafficBlocked());
  a->setServicePref(std::nullopt, true);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->trafficBlocked()) << "switched on while disconnected: nothing installed until a connection";

  // The state is changed in the service and then polled, so the App learns of the connection the
  // same way it would from a real service.
  svc->state = "connected";
  a->pollStatus();
  ASSERT_TRUE(settle());
  ASSERT_EQ(a->conn, app::connConnected);
  EXPECT_FALSE(a->trafficBlocked()) << "connected";
  a->disconnect();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(a->trafficBlocked()) << "the filters of that connection stay after the disconnect";

  // Both are set: helloErr so that any hello meets an absent service, and serviceDown so that the
  // App already treats it as away.
  svc->helloErr = ipc::ErrServiceNotRunning;
  a->serviceDown = true;
  EXPECT_FALSE(a->trafficBlocked()) << "nothing to ask while the service is away";
}

TEST_F(AppFixture, RestoringTurnsTheSwitchOffOnlyWhenTheServiceDidSo) {
  app::Settings s;
  s.intact = true;
  s.KillSwitch = true;
  make(s);
  ASSERT_TRUE(a->trafficBlocked());
  // Start-up already sent preferences; clearing them lets the count below see only what the
  // restore sent.
  svc->prefs.clear();

  // The refusal comes first, to show that the setting stays on and the offer stays; the second
  // click comes before settle, while restoring is still true.
  svc->prefsErr = ipc::NewServiceError(ipc::code::kTunnelFailed, "");
  a->restoreInternet();
  EXPECT_TRUE(a->restoring);
  a->restoreInternet();  // a second click while the first is out sends nothing
  ASSERT_TRUE(settle());
  ASSERT_EQ(svc->prefs.size(), 1u);
  EXPECT_EQ(svc->prefs[0].KillSwitch, std::optional<bool>(false));
  EXPECT_FALSE(svc->prefs[0].AutoConnect) << "only the kill switch is sent";
  EXPECT_FALSE(a->restoring);
  EXPECT_TRUE(a->settings->KillSwitch);
  EXPECT_TRUE(a->trafficBlocked()) << "a refusal keeps the offer";
  EXPECT_FALSE(a->errorMsg.empty());

  svc->prefsErr = {};
  // The backend is made unreachable first, so the test can check that a successful restore asks it
  // again and clears backendDown.
  http->down = true;
  a->refreshSubscription();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(a->backendDown);
  http->down = false;
  a->restoreInternet();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->settings->KillSwitch);
  EXPECT_FALSE(a->trafficBlocked());
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  EXPECT_EQ(a->infoMsg, i18n::T("restore.done"));
  EXPECT_FALSE(a->backendDown) << "the backend is asked again once the way is free";
}

}  // namespace
}  // namespace veltrin::testing
