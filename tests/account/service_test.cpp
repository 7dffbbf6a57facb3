/*
 * Tests account::Service enrolment, tunnel configuration, sign-out and account deletion against
 * FakeBackend over real HTTP with curl. The fixture stores a file-backed CredentialVault in a
 * fresh temporary folder and makes it the client's token store, so SignIn's tokens are the ones
 * the service sends. CountingGenerator counts and can fail the key pairs the service asks for.
 * Each test checks the backend's request log together with what remains in the vault.
 */
#include "account/service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "account/fake_backend.h"
#include "api/curl_doer.h"
#include "platform/linux/user_protector.h"

namespace veltrin::account {
namespace {

namespace fs = std::filesystem;
using testing::FakeBackend;

// Counts the pairs it hands out and can be told to fail.
class CountingGenerator : public Generator {
public:
  Result<KeyPair> Generate() override {
    // Failure is checked before counting, so a failed generation does not raise made.
    if (fail) return errors::New("random source closed");
    ++made;
    return real.Generate();
  }
  X25519 real;
  int made = 0;
  bool fail = false;
};

fs::path makeTempDir() {
  char tmpl[] = "/tmp/veltrin-account-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and creates the folder, which the destructor removes
  // recursively.
  return ::mkdtemp(tmpl);
}

class EnrolmentTest : public ::testing::Test {
protected:
  EnrolmentTest() {
    // The base URL is set in the constructor body because the backend only knows its URL once it
    // has started.
    client.BaseURL = api::ParseURL(backend.URL()).value();
    client.HTTP = std::make_shared<api::CurlDoer>();
    client.Store = &vault;
  }
  ~EnrolmentTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void SignIn(std::int64_t session) {
    api::Tokens t;
    t.Access = "A1";
    // The access token expires an hour after the test starts.
    t.AccessExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now()).Add(std::chrono::hours(1));
    t.Refresh = "R1";
    t.SessionID = session;
    ASSERT_FALSE(vault.SaveTokens(t));
  }
  // A stored device record with a real key pair, registered (or not) with the backend.
  vault::DeviceRecord StoreDevice(std::int64_t id, std::int64_t session, bool listed, bool sameKey = true) {
    KeyPair pair = X25519().Generate().value();
    vault::DeviceRecord rec{.DeviceID = id,
                            .SessionID = session,
                            .PrivateKey = pair.PrivateKey,
                            .PublicKey = pair.PublicKey,
                            .Address = "10.66.0.9/32",
                            .Name = "Old"};
    EXPECT_FALSE(vault.SaveDevice(rec));
    // With sameKey false the backend lists the id under a newly generated key, standing in for a
    // device record that belongs to another key pair.
    if (listed) backend.Add(id, sameKey ? pair.PublicKey : X25519().Generate()->PublicKey);
    return rec;
  }

  // Members are set up in declaration order: dir before the protector and store that use it, and
  // client, vault and keys before svc, which refers to them.
  fs::path dir = makeTempDir();
  FakeBackend backend;
  platform::linux::UserProtector protector{dir / "vault.key"};
  vault::FileStore store{dir / "vault", &protector};
  vault::CredentialVault vault{&store, "127.0.0.1"};
  api::Client client;
  CountingGenerator keys;
  Service svc{client, vault, keys};
  base::Context ctx = base::Context::Background();
};

void expectOwnPair(const vault::DeviceRecord& rec) { EXPECT_EQ(PublicKey(rec.PrivateKey).value(), rec.PublicKey); }

TEST_F(EnrolmentTest, ReusesTheDeviceTheBackendStillLists) {
  SignIn(7);
  // Session 7 matches the sign-in and the key matches the backend's, so the test expects one list
  // request, no registration and no new pair.
  vault::DeviceRecord stored = StoreDevice(42, 7, true);
  backend.ClearLog();

  Result<vault::DeviceRecord> rec = svc.EnsureDevice(ctx, "PC");
  ASSERT_TRUE(rec.ok()) << rec.error().Text();
  EXPECT_EQ(rec->DeviceID, 42);
  EXPECT_EQ(rec->PrivateKey, stored.PrivateKey);
  EXPECT_EQ(backend.Log(), std::vector<std::string>{"GET /api/v1/devices"});
  EXPECT_EQ(keys.made, 0);
}

TEST_F(EnrolmentTest, RegistersAFreshPairWhenTheStoredOneIsStale) {
  struct Case {
    const char* name;
    std::int64_t storedSession;
    bool listed, sameKey;
    std::vector<std::string> requests;
  };
  // Stored ids are session times ten (70 or 60). A record from an older session, or no record at
  // all, skips the device list. A record the backend lists under another key, or no longer lists,
  // is checked and then replaced.
  const std::vector<Case> cases = {
      {"nothing stored", 0, false, false, {"POST /api/v1/devices"}},
      {"listed with another key", 7, true, false, {"GET /api/v1/devices", "POST /api/v1/devices"}},
      {"no longer listed", 7, false, false, {"GET /api/v1/devices", "POST /api/v1/devices"}},
      {"from an older session", 6, true, true, {"POST /api/v1/devices"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(7);
    vault.ClearDevice();
    std::optional<vault::DeviceRecord> old;
    if (c.storedSession) old = StoreDevice(c.storedSession * 10, c.storedSession, c.listed, c.sameKey);
    backend.ClearLog();

    // The padded name must reach the body and the record trimmed to "Laptop", with the platform
    // "windows".
    Result<vault::DeviceRecord> rec = svc.EnsureDevice(ctx, "  Laptop ");
    ASSERT_TRUE(rec.ok()) << rec.error().Text();
    EXPECT_EQ(backend.Log(), c.requests);
    EXPECT_EQ(base::ParseJSON(backend.LastBody()).value(),
              base::Json({{"name", "Laptop"}, {"platform", "windows"}, {"public_key", rec->PublicKey}}));
    // FakeBackend hands out IDs from 100 upward, so only a new registration passes.
    EXPECT_GE(rec->DeviceID, 100);
    EXPECT_EQ(rec->SessionID, 7);
    EXPECT_EQ(rec->Address, "10.66.0." + std::to_string(rec->DeviceID) + "/32");
    EXPECT_EQ(rec->Name, "Laptop");
    if (old) {
      EXPECT_NE(rec->PrivateKey, old->PrivateKey);
    }
    expectOwnPair(*rec);
    std::optional<vault::DeviceRecord> saved = svc.CurrentDevice();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->DeviceID, rec->DeviceID);
    EXPECT_EQ(saved->PrivateKey, rec->PrivateKey);
  }
}

TEST_F(EnrolmentTest, RefusedKeyIsReplacedOnce) {
  struct Case {
    std::vector<std::string> refusals;
    std::string code;  // of the error returned; empty for success
    int pairs;
  };
  // One refused key is retried with a second pair. A second refusal is returned after two pairs.
  // device_limit_reached is not retried, so only one pair is made and nothing is saved.
  const std::vector<Case> cases = {
      {{"public_key_in_use"}, "", 2},
      {{"invalid_public_key"}, "", 2},
      {{"public_key_in_use", "public_key_in_use"}, "public_key_in_use", 2},
      {{"device_limit_reached"}, "device_limit_reached", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals.front() + " x" + std::to_string(c.refusals.size()));
    SignIn(7);
    vault.ClearDevice();
    // The counter is reset per case because the fixture is shared by all cases.
    keys.made = 0;
    backend.RefuseRegistrations(c.refusals);
    Result<vault::DeviceRecord> rec = svc.EnsureDevice(ctx, "PC");
    EXPECT_EQ(keys.made, c.pairs);
    if (c.code.empty()) {
      ASSERT_TRUE(rec.ok()) << rec.error().Text();
      expectOwnPair(*rec);
      EXPECT_EQ(svc.CurrentDevice()->PublicKey, rec->PublicKey);
    } else {
      ASSERT_FALSE(rec.ok());
      EXPECT_EQ(api::CodeOf(rec.error()), c.code);
      EXPECT_FALSE(svc.CurrentDevice());
    }
  }
}

TEST_F(EnrolmentTest, FailuresBeforeRegistration) {
  // Not signed in: nothing is sent.
  Error err = svc.EnsureDevice(ctx, "PC").error();
  ASSERT_TRUE(api::AsError(err)) << err.Text();
  EXPECT_EQ(api::AsError(err)->Kind, api::KindNotLoggedIn);
  EXPECT_TRUE(backend.Log().empty());

  // The device list fails: the error comes back and the record stays.
  SignIn(7);
  vault::DeviceRecord stored = StoreDevice(42, 7, true);
  // A 500 on the device list comes back as an API error with that status, and the stored record is
  // kept.
  backend.FailDeviceList(500);
  err = svc.EnsureDevice(ctx, "PC").error();
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Status, 500);
  EXPECT_EQ(svc.CurrentDevice()->PrivateKey, stored.PrivateKey);

  // Key generation fails: nothing is registered.
  vault.ClearDevice();
  backend.ClearLog();
  // Generation stays broken for the rest of this test; each test gets a fresh fixture.
  keys.fail = true;
  err = svc.EnsureDevice(ctx, "PC").error();
  EXPECT_EQ(err.Text(), "random source closed");
  EXPECT_TRUE(backend.Log().empty());
}

TEST_F(EnrolmentTest, TunnelConfigFromTheBackendAndTheLocalKey) {
  SignIn(7);
  // No device is stored yet, so the service enrols before fetching the config for server 3.
  Result<ipc::TunnelConfig> cfg = svc.TunnelConfig(ctx, 3, "PC");
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  vault::DeviceRecord rec = svc.CurrentDevice().value();
  EXPECT_EQ(cfg->PrivateKey, rec.PrivateKey);
  EXPECT_EQ(cfg->Address, rec.Address);
  EXPECT_EQ(cfg->DNS, std::vector<std::string>{"10.66.0.1"});
  EXPECT_EQ(cfg->MTU, 1420);
  EXPECT_EQ(cfg->PeerPublicKey, "SERVERKEY");
  EXPECT_EQ(cfg->Endpoint, "vpn3.test:51820");
  EXPECT_EQ(cfg->AllowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_EQ(cfg->PersistentKeepalive, 25);
  EXPECT_EQ(backend.Log().back(), "GET /api/v1/devices/" + std::to_string(rec.DeviceID) + "/config");
}

TEST_F(EnrolmentTest, ConfigurationNotFoundEnrolsOnceMore) {
  // In both rounds the log has list, config, register and config: only one re-enrolment. With one
  // refusal the second config succeeds; with two it fails with not_found.
  for (int refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    SignIn(7);
    // Ids 41 and 42 keep the rounds apart.
    vault::DeviceRecord old = StoreDevice(40 + refusals, 7, true);
    backend.ClearLog();
    backend.RefuseConfigurations(refusals);
    Result<ipc::TunnelConfig> cfg = svc.TunnelConfig(ctx, 3, "PC");
    std::vector<std::string> log = backend.Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "GET /api/v1/devices");
    EXPECT_EQ(log[1], "GET /api/v1/devices/" + std::to_string(old.DeviceID) + "/config");
    EXPECT_EQ(log[2], "POST /api/v1/devices");
    vault::DeviceRecord fresh = svc.CurrentDevice().value();
    EXPECT_NE(fresh.DeviceID, old.DeviceID);
    EXPECT_EQ(log[3], "GET /api/v1/devices/" + std::to_string(fresh.DeviceID) + "/config");
    if (refusals == 1) {
      ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
      EXPECT_EQ(cfg->PrivateKey, fresh.PrivateKey);
    } else {
      ASSERT_FALSE(cfg.ok());
      EXPECT_EQ(api::CodeOf(cfg.error()), "not_found");
    }
  }
}

TEST_F(EnrolmentTest, SignOutAndDeletionClearBothItems) {
  SignIn(7);
  StoreDevice(42, 7, true);
  svc.SignOut(ctx);
  EXPECT_EQ(backend.Log().back(), "POST /api/v1/auth/logout");
  // Sign-out asks the backend to remove the device as well.
  EXPECT_EQ(backend.LastBody(), R"({"remove_device":true})");
  EXPECT_FALSE(vault.Tokens());
  EXPECT_FALSE(svc.CurrentDevice());

  // Unreachable backend: still signed out locally.
  SignIn(7);
  StoreDevice(42, 7, false);
  // Port 1 is used only for this step, and the real URL is restored afterwards.
  client.BaseURL = api::ParseURL("http://127.0.0.1:1").value();
  svc.SignOut(ctx);
  EXPECT_FALSE(vault.Tokens());
  EXPECT_FALSE(svc.CurrentDevice());
  client.BaseURL = api::ParseURL(backend.URL()).value();

  SignIn(7);
  StoreDevice(42, 7, false);
  backend.RefuseDeletion("invalid_password");
  // A refused deletion keeps both items.
  EXPECT_EQ(api::CodeOf(svc.DeleteAccount(ctx, "pw", "12 34 56")), "invalid_password");
  EXPECT_TRUE(vault.Tokens());
  EXPECT_TRUE(svc.CurrentDevice());
  // An empty code clears the refusal, so the next deletion succeeds.
  backend.RefuseDeletion("");
  EXPECT_FALSE(svc.DeleteAccount(ctx, "pw", "12 34 56"));
  // The spaced code "12 34 56" is sent as "123456".
  EXPECT_EQ(backend.LastBody(), R"({"confirm":true,"password":"pw","totp":"123456"})");
  EXPECT_FALSE(vault.Tokens());
  EXPECT_FALSE(svc.CurrentDevice());

  SignIn(7);
  StoreDevice(42, 7, false);
  // Both items are cleared locally; this step checks no request.
  svc.ForgetLocalSession();
  EXPECT_FALSE(vault.Tokens());
  EXPECT_FALSE(svc.CurrentDevice());
}

}  // namespace
}  // namespace veltrin::account
