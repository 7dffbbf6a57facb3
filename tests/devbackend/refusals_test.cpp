// Every refusal the client reacts to, each produced by a real request to the sandbox backend,
// and the control channel's changes to the world as the client then sees them.
#include <gtest/gtest.h>

#include <functional>

#include "api/errors.h"
#include "devbackend/backend_world.h"
#include "devbackend/raw_request.h"
#include "service_process/service_process_fixture.h"

namespace veltrin::testing {
namespace {

// The seeded accounts used here share this password.
const std::string kPassword = "veltrin-demo";
// A seeded device key of full@veltrin.test.
const std::string kTakenKey = "QqX2vEr/RwE0dC/LkTu3+b1W7ohdPTlgGEZ6p2DzwAw=";

std::shared_ptr<const api::Error> apiError(const Error& e) { return errors::As<api::Error>(e); }

// An ASSERT failure returns only from this helper. The calling lambda still sends its request, but
// the test is already marked failed.
void signIn(AppUser& u, const std::string& email) {
  Result<api::Tokens> t = u.client.Login(u.ctx, email, kPassword, "", "Refusals");
  ASSERT_TRUE(t.ok()) << email << ": " << t.error().Text();
}

// A parameter case: the API code and HTTP status the request must be refused with. The request
// returns the call's Error, which is empty when the call succeeds.
struct RefusalCase {
  std::string code;
  int status;
  std::function<Error(AppUser&)> request;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Each case runs with a new, signed-out user. The refusal must come back as a backend API error
// with the expected code, status and a non-empty message.
TEST_P(Refusals, ComeFromARealRequest) {
  ASSERT_TRUE(WorldReady());
  AppUser user;
  Error err = GetParam().request(user);
  ASSERT_TRUE(err) << "the request was not refused";
  auto e = apiError(err);
  ASSERT_TRUE(e) << err.Text();
  // A plain API refusal, as opposed to the session-ended kind produced by token problems.
  EXPECT_EQ(e->Kind, api::KindAPI) << err.Text();
  EXPECT_EQ(e->Code, GetParam().code) << err.Text();
  EXPECT_EQ(e->Status, GetParam().status) << err.Text();
  EXPECT_FALSE(e->Message.empty());
}

// A successful login gives an empty Error, which the test's ASSERT_TRUE(err) then reports as not
// refused.
Error loginAs(AppUser& u, const std::string& email, const std::string& password, const std::string& totp = "") {
  return u.client.Login(u.ctx, email, password, totp, "Refusals").error();
}

Error registerAs(AppUser& u, const std::string& email, const std::string& key) {
  signIn(u, email);
  return u.client.RegisterDevice(u.ctx, "Refusals", key).error();
}

// A newly generated key is in use nowhere, so the only refusal left is the account's own state.
std::string freshKey() { return account::X25519().Generate()->PublicKey; }

INSTANTIATE_TEST_SUITE_P(
    Backend, Refusals,
    ::testing::Values(
        RefusalCase{"invalid_credentials", 400, [](AppUser& u) { return loginAs(u, "demo@veltrin.test", "wrong"); }},
        RefusalCase{"invalid_credentials", 400, [](AppUser& u) { return loginAs(u, "nobody-else@veltrin.test", "x"); }},
        RefusalCase{"totp_required", 400, [](AppUser& u) { return loginAs(u, "totp@veltrin.test", kPassword); }},
        RefusalCase{"totp_invalid", 400,
                    [](AppUser& u) {
                      // Any code other than the current one is wrong. "000000" is used unless it
                      // happens to be the current code.
                      std::string wrong = TotpNow() == "000000" ? "111111" : "000000";
                      return loginAs(u, "totp@veltrin.test", kPassword, wrong);
                    }},
        RefusalCase{"account_banned", 403, [](AppUser& u) { return loginAs(u, "banned@veltrin.test", kPassword); }},
        RefusalCase{"subscription_inactive", 403,
                    [](AppUser& u) { return registerAs(u, "expired@veltrin.test", freshKey()); }},
        RefusalCase{"public_key_in_use", 409, [](AppUser& u) { return registerAs(u, "demo@veltrin.test", kTakenKey); }},
        RefusalCase{"invalid_public_key", 400,
                    [](AppUser& u) { return registerAs(u, "demo@veltrin.test", "bm90IGEga2V5"); }},
        RefusalCase{"not_found", 404,
                    [](AppUser& u) {
                      signIn(u, "demo@veltrin.test");
                      // No device 987654 exists on this account.
                      return u.client.Config(u.ctx, 987654, 1).error();
                    }},
        RefusalCase{"not_found", 404,
                    [](AppUser& u) {
                      // Another account's device is not found either.
                      signIn(u, "demo@veltrin.test");
                      // Device 1 is taken as another account's. The backend answers 404, the same
                      // as for a device that does not exist.
                      return u.client.DeleteDevice(u.ctx, 1);
                    }},
        RefusalCase{"confirmation_required", 400,
                    [](AppUser& u) {
                      signIn(u, "demo@veltrin.test");
                      // The last argument is the confirmation flag. With it false, even the right
                      // password is refused.
                      return u.client.DeleteAccount(u.ctx, kPassword, "", false);
                    }},
        RefusalCase{"invalid_password", 400,
                    [](AppUser& u) {
                      signIn(u, "demo@veltrin.test");
                      return u.client.DeleteAccount(u.ctx, "wrong", "", true);
                    }},
        RefusalCase{"admin_account", 403,
                    [](AppUser& u) {
                      signIn(u, "admin@veltrin.test");
                      return u.client.DeleteAccount(u.ctx, kPassword, "", true);
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      // invalid_credentials and not_found each appear twice, so the index keeps the test names
      // unique.
      return info.param.code + "_" + std::to_string(info.index);
    });

TEST(Refusal, DeviceLimitCarriesTheRegisteredDevices) {
  ASSERT_TRUE(WorldReady());
  AppUser user;
  Error err = registerAs(user, "full@veltrin.test", freshKey());
  auto e = apiError(err);
  ASSERT_TRUE(e) << err.Text();
  EXPECT_EQ(e->Code, "device_limit_reached");
  EXPECT_EQ(e->Lang, "sv");
  std::optional<api::DeviceLimitInfo> info = e->DeviceLimit();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->MaxDevices, 2);
  EXPECT_EQ(info->DevicesUsed, 2);
  ASSERT_EQ(info->Devices.size(), 2u);
  EXPECT_EQ(info->Devices[0].Name, "Telefon");
}

TEST(Refusal, RepeatedFailuresAreRateLimited) {
  ASSERT_TRUE(WorldReady());
  AppUser user;
  std::string last;
  // Six wrong passwords in a row. Only the last answer is kept, and it must already be
  // rate_limited.
  for (int i = 0; i < 6; ++i) last = CodeOf(loginAs(user, "limited@veltrin.test", "wrong"));
  EXPECT_EQ(last, "rate_limited");
  // The limit holds for the seventh try too, with HTTP 429.
  auto e = apiError(loginAs(user, "limited@veltrin.test", "wrong"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Status, 429);
  // After the reset the same wrong password is judged on its merits again.
  ASSERT_TRUE(Ctl("reset-rate-limits"));
  EXPECT_EQ(CodeOf(loginAs(user, "limited@veltrin.test", "wrong")), "invalid_credentials");
}

// A bogus access token, no token at all, and an unknown refresh token each give 401 with a token
// code.
TEST(Refusal, TokenProblemsAreTheOnly401s) {
  ASSERT_TRUE(WorldReady());
  RawAnswer bogus = RawRequest("GET", "me", "", "vta_not-a-token");
  EXPECT_EQ(bogus.status, 401);
  EXPECT_EQ(bogus.code, "invalid_token");
  RawAnswer none = RawRequest("GET", "servers");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.code, "invalid_token");
  RawAnswer refresh = RawRequest("POST", "auth/refresh", R"({"refresh_token":"vtr_unknown"})");
  EXPECT_EQ(refresh.status, 401);
  EXPECT_EQ(refresh.code, "invalid_refresh_token");
}

// The control channel: a ban ends the session at the next call, a revoked session cannot be
// refreshed, an expired subscription refuses the configuration, and an offline server is shown
// as such and loses the devices' peers.
TEST(ControlChannel, ChangesTheWorldTheClientSees) {
  ASSERT_TRUE(WorldReady());
  {
    AppUser user;
    signIn(user, "bulk@veltrin.test");
    std::string ended;
    std::mutex mu;
    std::condition_variable cv;
    // The handler may be called on another thread. The reason is handed over under the mutex and
    // signalled to the wait below.
    user.client.SetSessionEndedHandler([&](const std::string& reason) {
      std::lock_guard lk(mu);
      ended = reason;
      cv.notify_all();
    });
    ASSERT_TRUE(Ctl("ban", "bulk@veltrin.test"));
    EXPECT_EQ(CodeOf(user.client.FetchMe(user.ctx).error()), "account_banned");
    std::unique_lock lk(mu);
    // Waits up to five seconds, so a handler that never fires shows up as an empty reason, not a
    // hang.
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return !ended.empty(); });
    EXPECT_EQ(ended, "account_banned");
    // The ended session's tokens are gone from the vault.
    EXPECT_FALSE(user.vault.Tokens());
    ASSERT_TRUE(Ctl("unban", "bulk@veltrin.test"));
  }
  {
    AppUser user;
    signIn(user, "bulk@veltrin.test");
    // With the sessions revoked, the client's refresh fails. It reports the session as ended, not
    // as a plain API error.
    ASSERT_TRUE(Ctl("revoke-sessions", "bulk@veltrin.test"));
    Error e = user.client.FetchMe(user.ctx).error();
    auto rep = apiError(e);
    ASSERT_TRUE(rep) << e.Text();
    EXPECT_EQ(rep->Kind, api::KindSessionEnded);
    EXPECT_EQ(rep->Code, "invalid_refresh_token");
  }
  {
    AppUser user;
    signIn(user, "bulk@veltrin.test");
    // Enrols a device first, so the configuration request below is refused only for the
    // subscription.
    Result<vault::DeviceRecord> dev = user.account.EnsureDevice(user.ctx, "Control");
    ASSERT_TRUE(dev.ok()) << dev.error().Text();
    ASSERT_TRUE(Ctl("expire-subscription", "bulk@veltrin.test"));
    EXPECT_EQ(CodeOf(user.client.Config(user.ctx, dev->DeviceID, 1).error()), "subscription_inactive");
    EXPECT_FALSE(user.client.FetchMe(user.ctx)->Subscription.Active);
    ASSERT_TRUE(Ctl("renew-subscription", "bulk@veltrin.test"));

    // Server 2 is the second entry in the server list.
    ASSERT_TRUE(Ctl("server-offline", "2"));
    Result<std::vector<api::Server>> servers = user.client.Servers(user.ctx);
    ASSERT_TRUE(servers.ok());
    EXPECT_TRUE((*servers)[0].Online);
    EXPECT_FALSE((*servers)[1].Online);
    EXPECT_EQ(CodeOf(user.client.Config(user.ctx, dev->DeviceID, 2).error()), "server_offline");
    ASSERT_TRUE(Ctl("server-online", "2"));
    // Once the server is back online, the same request succeeds.
    EXPECT_TRUE(user.client.Config(user.ctx, dev->DeviceID, 2).ok());
    user.account.SignOut(user.ctx);
  }
}

TEST(ControlChannel, IsRefusedToOtherUsers) {
  ASSERT_TRUE(WorldReady());
  std::string socket = TheWorld().facts["backend"]["ctl_socket"];
  // The ctl command runs with the other identity given as the third argument and must exit
  // non-zero.
  RunResult r = runProgram(
      {std::string(VELTRIN_BIN_DIR) + "/veltrin-devbackend", "ctl", "--socket", socket, "ban", "demo@veltrin.test"}, {},
      65534);
  EXPECT_NE(r.status, 0) << r.out;
  AppUser user;
  signIn(user, "demo@veltrin.test");
  // The refused ban had no effect: demo can still sign in and fetch its profile.
  EXPECT_TRUE(user.client.FetchMe(user.ctx).ok());
  user.client.Logout(user.ctx, false);
}

}  // namespace
}  // namespace veltrin::testing
