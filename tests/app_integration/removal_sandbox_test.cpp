// Deleting the account or removing this computer while it is connected through the real tunnel,
// with the kill switch off and on. The backend takes the device's peer off the VPN server before
// it answers, so the answer never comes back through the tunnel: the App must still end signed
// out with the tunnel down, say what the backend did, and leave no traffic blocked without the
// blocked-traffic strip that explains it.
#include <gtest/gtest.h>

#include <functional>

#include "app_sandbox.h"
#include "base/json.h"

namespace veltrin::testing {
namespace {

// True when the backend still holds an account with this address.
bool BackendHasAccount(const std::string& email) {
  Result<base::Json> j = base::ParseJSON(BackendCtl("devices", email));
  return j && j->value("ok", false);
}

enum class Removal { Account, OwnDevice };

struct Row {
  Removal removal;
  bool killSwitch;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  return std::string(info.param.removal == Removal::Account ? "DeleteAccount" : "RemoveOwnDevice") +
         (info.param.killSwitch ? "KillSwitchOn" : "KillSwitchOff");
}

class RemovalWhileConnected : public AppSandbox, public ::testing::WithParamInterface<Row> {};

TEST_P(RemovalWhileConnected, EndsSignedOutWithTheTunnelDownAndSaysWhatHappened) {
  const Row row = GetParam();
  const std::string email = "bulk@veltrin.test";
  // Whatever happens, the next test finds the kill switch off and the account back (the seed
  // brings a deleted account back when the backend starts again).
  struct Finally {
    ~Finally() { f(); }
    std::function<void()> f;
  } restore{[this, row] {
    if (row.killSwitch) {
      a->setServicePref(std::nullopt, false);
      settle();
    }
    if (row.removal == Removal::Account) {
      Sandbox("backend kill");
      Sandbox("backend start");
    }
  }};

  login(email);
  ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  if (row.killSwitch) {
    a->setServicePref(std::nullopt, true);
    ASSERT_TRUE(settle());
  }
  a->connect();
  ASSERT_TRUE(settle());
  ASSERT_EQ(a->conn, app::connConnected) << a->errorMsg;
  const std::int64_t device = a->ownDeviceID;
  ASSERT_NE(device, 0);
  view.asked.clear();

  Error result;
  if (row.removal == Removal::Account) {
    a->deleteAccount(kPassword, "", [&](Error e) { result = e; });
  } else {
    a->deleteDevice(device);
  }
  ASSERT_TRUE(settle());

  // What the backend holds.
  if (row.removal == Removal::Account) {
    EXPECT_FALSE(BackendHasAccount(email)) << "the account is gone";
  } else {
    Result<base::Json> j = base::ParseJSON(BackendCtl("devices", email));
    ASSERT_TRUE(j && j->contains("devices"));
    for (const base::Json& d : (*j)["devices"]) EXPECT_NE(d.value("id", 0), device) << "the device is gone";
  }
  // What the App shows, and the page it ends on.
  EXPECT_FALSE(result) << result.Text();
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  EXPECT_EQ(a->infoMsg, i18n::T(row.removal == Removal::Account ? "del.done" : "msg.device_removed"));
  if (row.removal == Removal::Account) {
    EXPECT_EQ(view.asked, std::vector<std::string>{"Veltrin"});
  }
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(a->vault->Tokens());
  // The tunnel is down at the service, not only on screen.
  ASSERT_TRUE(pollUntil([this] { return a->status && a->status->State == "disconnected"; }, 10s));
  EXPECT_EQ(a->conn, app::connDisconnected);
  // Blocked only with the strip that says so and offers the way back.
  EXPECT_EQ(a->trafficBlocked(), row.killSwitch);
  if (row.killSwitch) {
    a->restoreInternet();
    ASSERT_TRUE(settle());
    EXPECT_EQ(a->infoMsg, i18n::T("restore.done")) << a->errorMsg;
    EXPECT_FALSE(a->trafficBlocked());
  }
  // The backend is reachable without the tunnel: the deleted account is refused, the account
  // that only lost this computer signs in again.
  a->login(email, kPassword, "");
  ASSERT_TRUE(settle());
  if (row.removal == Removal::Account) {
    EXPECT_EQ(a->phase, app::phaseLogin);
    EXPECT_FALSE(a->errorMsg.empty());
    EXPECT_NE(a->errorMsg, i18n::T("err.network"));
  } else {
    EXPECT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RemovalWhileConnected,
                         ::testing::Values(Row{Removal::Account, false}, Row{Removal::Account, true},
                                           Row{Removal::OwnDevice, false}, Row{Removal::OwnDevice, true}),
                         rowName);

}  // namespace
}  // namespace veltrin::testing
