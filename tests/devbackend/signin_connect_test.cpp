// The whole account path against the sandbox backend through the real client parts: sign-in
// with and without an authenticator code, token refresh and rotation, enrolment, the tunnel
// configuration, and a connection through the real service to the real VPN server.
#include <gtest/gtest.h>

#include "api/errors.h"
#include "base/files.h"
#include "devbackend/backend_world.h"
#include "devbackend/raw_request.h"
#include "policy/validate.h"
#include "service_process/service_process_fixture.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPassword = "veltrin-demo";

bool peerOnServer(int server, const std::string& publicKey) {
  const WorldServer& s = TheWorld().world.servers[static_cast<size_t>(server)];
  std::string out;
  Run({"/usr/sbin/ip", "netns", "exec", s.namespaceName, "wg", "show", s.interfaceName, "allowed-ips"}, &out);
  return out.find(publicKey) != std::string::npos;
}

class SignInConnect : public ServiceProcess {
protected:
  void SetUp() override {
    ASSERT_TRUE(WorldReady());
    ServiceProcess::SetUp();
  }
  void TearDown() override {
    if (pid > 0) Stop(SIGTERM);
    ServiceProcess::TearDown();
  }
  // The service trusts the sandbox's server names (what "allow this server?" adds in the app).
  void StartService() {
    ASSERT_FALSE(TrustSandboxServers(state));
    Start(TheWorld().world.clientNamespace);
  }
};

TEST_F(SignInConnect, EnrolConfigureAndConnectThroughTheRealServer) {
  AppUser user;
  Result<api::Tokens> tokens = user.client.Login(user.ctx, "demo@veltrin.test", kPassword, "", "Testdator");
  ASSERT_TRUE(tokens.ok()) << tokens.error().Text();
  EXPECT_GT(tokens->SessionID, 0);

  Result<ipc::TunnelConfig> cfg = user.account.TunnelConfig(user.ctx, 1, "Testdator");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  Result<policy::Config> valid = policy::Validate(*cfg, *policy::ParsePrefix("10.66.0.0/16"));
  ASSERT_TRUE(valid.ok()) << valid.error().Text();
  EXPECT_EQ(cfg->Endpoint, "se1.vpn.veltrin.test:51820");
  std::optional<vault::DeviceRecord> device = user.account.CurrentDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->Address, cfg->Address);
  EXPECT_TRUE(peerOnServer(0, device->PublicKey));
  EXPECT_TRUE(peerOnServer(1, device->PublicKey));

  StartService();
  ipc::Client service = client();
  Result<std::optional<ipc::Status>> st = service.Connect(bg, *cfg);
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_EQ((*st)->State, "connected");
  EXPECT_EQ(veltrin::testing::Run({"/usr/bin/ping", "-c", "1", "-W", "2", "10.66.0.1"}), 0)
      << "no traffic through the tunnel";

  // While connected the backend is reached through the tunnel, and it sees the live device.
  Result<std::vector<api::Device>> devices = user.client.Devices(user.ctx);
  ASSERT_TRUE(devices.ok()) << devices.error().Text();
  bool live = false;
  for (const api::Device& d : *devices) live |= d.ID == device->DeviceID && d.ConnectedNow;
  EXPECT_TRUE(live) << "the device's handshake is not seen as connected_now";
  Result<std::vector<api::Server>> servers = user.client.Servers(user.ctx);
  ASSERT_TRUE(servers.ok()) << servers.error().Text();
  ASSERT_EQ(servers->size(), 2u);
  EXPECT_TRUE((*servers)[0].Online);
  EXPECT_GE((*servers)[0].LoadPeers.value_or(0), 1);

  ASSERT_TRUE(service.Disconnect(bg).ok());
  // Signing out with the device removes it from the account and from both servers.
  user.account.SignOut(user.ctx);
  EXPECT_FALSE(peerOnServer(0, device->PublicKey));
  EXPECT_FALSE(peerOnServer(1, device->PublicKey));
  std::optional<base::Json> left = Ctl("devices", "demo@veltrin.test");
  ASSERT_TRUE(left);
  for (const base::Json& d : (*left)["devices"]) EXPECT_NE(d["id"].get<std::int64_t>(), device->DeviceID);
}

TEST(SignIn, AuthenticatorCodeIsAskedForAndChecked) {
  ASSERT_TRUE(WorldReady());
  AppUser user;
  Result<api::Tokens> without = user.client.Login(user.ctx, "totp@veltrin.test", kPassword, "", "Testdator");
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(CodeOf(without.error()), "totp_required");
  EXPECT_FALSE(user.vault.Tokens());

  Result<api::Tokens> with = user.client.Login(user.ctx, "totp@veltrin.test", kPassword, TotpNow(), "Testdator");
  ASSERT_TRUE(with.ok()) << with.error().Text();
  Result<api::Me> me = user.client.FetchMe(user.ctx);
  ASSERT_TRUE(me.ok()) << me.error().Text();
  EXPECT_EQ(me->Email, "totp@veltrin.test");
  EXPECT_TRUE(me->TwoFactor);
  EXPECT_TRUE(me->Subscription.Active);
  user.account.SignOut(user.ctx);
}

TEST(SignIn, ExpiredAccessIsRefreshedAndTheOldRefreshTokenIsRefused) {
  ASSERT_TRUE(WorldReady());
  AppUser user;
  ASSERT_TRUE(user.client.Login(user.ctx, "demo@veltrin.test", kPassword, "", "Refresh").ok());
  api::Tokens first = *user.vault.Tokens();

  ASSERT_TRUE(Ctl("expire-access", "demo@veltrin.test"));
  EXPECT_EQ(RawRequest("GET", "me", "", first.Access).code, "token_expired");
  Result<api::Me> me = user.client.FetchMe(user.ctx);
  ASSERT_TRUE(me.ok()) << me.error().Text();
  EXPECT_EQ(user.client.RefreshCount(), 1);
  api::Tokens second = *user.vault.Tokens();
  EXPECT_NE(second.Refresh, first.Refresh);
  EXPECT_NE(second.Access, first.Access);
  EXPECT_EQ(second.SessionID, first.SessionID);

  // The retired refresh token is refused, and its reuse ends the session it belonged to.
  RawAnswer reuse = RawRequest("POST", "auth/refresh", R"({"refresh_token":")" + first.Refresh + R"("})");
  EXPECT_EQ(reuse.status, 401);
  EXPECT_EQ(reuse.code, "invalid_refresh_token");
  Result<api::Me> after = user.client.FetchMe(user.ctx);
  ASSERT_FALSE(after.ok());
  auto e = errors::As<api::Error>(after.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, api::KindSessionEnded);
  EXPECT_FALSE(user.vault.Tokens());
}

}  // namespace
}  // namespace veltrin::testing
