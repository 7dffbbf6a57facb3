// The App against the real veltrin-service and the development backend: sign-in with and
// without an authenticator code, the device limit, an inactive subscription, a server the
// service does not know yet (question, elevated allowlist addition, connected), a session the
// backend revokes, sign-out under the kill switch that frees the device on the backend, the
// service killed and started again, and the backend down and back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/app.h"
#include "base/json.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "app_sandbox.h"
#include "world.h"
#include "world_user.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(AppSandbox, LoginWithoutAndWithAnAuthenticatorCode) {
  a->login("demo@veltrin.test", "wrong password", "");
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(a->errorMsg.empty());

  login("totp@veltrin.test");
  EXPECT_TRUE(a->needsTOTP);
  EXPECT_TRUE(a->errorMsg.empty()) << "the code field appears without a message";
  login("totp@veltrin.test", WorldTotp());
  EXPECT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  EXPECT_FALSE(a->needsTOTP);
  EXPECT_EQ(a->email, "totp@veltrin.test");
  EXPECT_NE(a->ownDeviceID, 0) << "this computer is enrolled after sign-in";
  EXPECT_EQ(BackendDevices("totp@veltrin.test"), 1u);
}

TEST_F(AppSandbox, DeviceLimitOpensTheDialog) {
  login("full@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  ASSERT_EQ(view.opened, std::vector<app::Dialog>{app::Dialog::DeviceLimit});
  ASSERT_TRUE(a->deviceLimit);
  EXPECT_EQ(a->deviceLimit->MaxDevices, 2);
  EXPECT_EQ(a->deviceLimit->Devices.size(), 2u);
  EXPECT_TRUE(a->errorMsg.empty());
}

TEST_F(AppSandbox, InactiveSubscriptionIsSilentAndBlocksConnect) {
  login("expired@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome);
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  ASSERT_TRUE(a->subscription);
  EXPECT_FALSE(a->subscription->Active);
  a->connect();
  EXPECT_EQ(a->errorMsg, i18n::T("msg.need_subscription"));
  EXPECT_EQ(a->conn, app::connDisconnected);
}

TEST_F(AppSandbox, NewServerIsAllowedOnConsentThenSignOutUnderTheKillSwitchFreesTheDevice) {
  login("demo@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  ASSERT_FALSE(a->servers.empty());
  a->connect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(view.asked, std::vector<std::string>{i18n::T("allow.title")}) << "asked once";
  ASSERT_EQ(a->conn, app::connConnected) << a->errorMsg;
  ASSERT_TRUE(a->status);
  EXPECT_EQ(a->status->Interface, "Veltrin");
  EXPECT_EQ(BackendDevices("demo@veltrin.test"), 1u);

  a->setServicePref(std::nullopt, true);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  a->signOut();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_EQ(BackendDevices("demo@veltrin.test"), 0u) << "the backend heard of the sign-out before the tunnel went";
  a->pollStatus();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->conn, app::connDisconnected);
  a->setServicePref(std::nullopt, false);
  ASSERT_TRUE(settle());
}

TEST_F(AppSandbox, SessionRevokedByTheBackendSignsOutLocally) {
  login("demo@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  BackendCtl("revoke-sessions", "demo@veltrin.test");
  BackendCtl("expire-access", "demo@veltrin.test");
  a->refreshSubscription();
  // The client reports the ended session from its own thread, possibly after the refresh task
  // has finished: wait for the sign-out itself, not only for idle tasks.
  ASSERT_TRUE(loop.RunUntil([this] { return a->phase == app::phaseLogin && a->Idle(); }, 30s));
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_EQ(a->errorMsg, i18n::T("err.logged_out"));
  EXPECT_FALSE(a->vault->Tokens());
}

// The service killed while the App is signed in and connected: the App tells the user the
// service is not running (and refuses to connect without it), and once the service is back --
// started again as its unit does -- it finds the restored connection by itself.
TEST_F(AppSandbox, ServiceKilledWhileConnectedIsReportedAndFoundAgain) {
  login("bulk@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  a->connect();
  ASSERT_TRUE(settle());
  ASSERT_EQ(a->conn, app::connConnected) << a->errorMsg;

  int before = ServicePid();
  ASSERT_GT(before, 0);
  ASSERT_EQ(::kill(before, SIGKILL), 0);
  ASSERT_TRUE(pollUntil([this] { return a->serviceDown; }, 10s)) << "the dead service was not noticed";
  EXPECT_EQ(a->conn, app::connDisconnected);
  EXPECT_EQ(a->headline(), i18n::T("status.not_protected"));
  EXPECT_EQ(a->phase, app::phaseHome) << "a missing service does not end the session";
  a->connect();
  EXPECT_EQ(a->errorMsg, i18n::T("svc.not_running"));
  EXPECT_EQ(a->conn, app::connDisconnected);

  ASSERT_TRUE(pollUntil([this] { return !a->serviceDown && a->conn == app::connConnected; }, 30s))
      << "the App did not find the restarted service and its restored connection";
  EXPECT_NE(ServicePid(), before);
  ASSERT_TRUE(a->status);
  EXPECT_EQ(a->status->Interface, "Veltrin");
  a->disconnect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->conn, app::connDisconnected) << a->errorMsg;
}

// The backend stopped: refreshes keep the session and the account data and stay quiet, a
// connect, a sign-in say the backend cannot be reached, sign-out still signs out locally, and
// everything works again once the backend is back on its data.
TEST_F(AppSandbox, BackendDownKeepsTheSessionAndWorksAgainWhenBack) {
  login("bulk@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  ASSERT_FALSE(a->servers.empty());
  size_t servers = a->servers.size();

  ASSERT_EQ(Sandbox("backend kill"), 0);
  struct Restart {
    ~Restart() {
      if (!up) Sandbox("backend start");
    }
    bool up = false;
  } restart;

  a->refreshAll();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(a->backendDown);
  EXPECT_TRUE(a->errorMsg.empty()) << "a refresh without the backend stays quiet: " << a->errorMsg;
  EXPECT_EQ(a->phase, app::phaseHome);
  EXPECT_TRUE(a->vault->Tokens()) << "an unreachable backend is not a sign-out";
  EXPECT_EQ(a->servers.size(), servers) << "the last known servers stay";

  a->connect();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->conn, app::connDisconnected);
  EXPECT_EQ(a->errorMsg, i18n::T("err.network"));

  a->signOut();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(a->vault->Tokens());

  a->login("bulk@veltrin.test", kPassword, "");
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(a->busy);
  EXPECT_EQ(a->errorMsg, i18n::T("err.network"));

  ASSERT_EQ(Sandbox("backend start"), 0);
  restart.up = true;
  login("bulk@veltrin.test");
  EXPECT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  a->refreshSubscription();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->backendDown);
  ASSERT_TRUE(a->subscription);
  EXPECT_TRUE(a->subscription->Active);
}

}  // namespace
}  // namespace veltrin::testing

namespace veltrin::testing {
namespace {

// Last: it removes the account for good.
TEST_F(AppSandbox, AccountDeletionSignsOutAndTheAccountIsGone) {
  login("expired@veltrin.test");
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  Error wrong, right;
  a->deleteAccount("not the password", "", [&](Error e) { wrong = e; });
  ASSERT_TRUE(settle());
  EXPECT_TRUE(wrong);
  EXPECT_EQ(a->phase, app::phaseHome) << "a refused deletion changes nothing";
  a->deleteAccount(kPassword, "", [&](Error e) { right = e; });
  ASSERT_TRUE(settle());
  EXPECT_FALSE(right) << right.Text();
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_EQ(a->infoMsg, i18n::T("del.done"));
  EXPECT_FALSE(a->vault->Tokens());
  a->login("expired@veltrin.test", kPassword, "");
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin) << "the account is gone";
}

}  // namespace
}  // namespace veltrin::testing
