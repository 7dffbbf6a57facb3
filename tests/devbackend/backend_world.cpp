/*
 * Sets up the shared sandbox world once for the whole test program, through a registered gtest
 * environment. SetUp creates and enters the world, reads its facts from the sandbox script's
 * status output and points TLS at the world's CA. TearDown removes the world only if SetUp got all
 * the way through. The helpers run the sandbox script against this world's instance, and
 * MemorySecrets keeps an AppUser's vault in a mutex-guarded map.
 */
#include "devbackend/backend_world.h"

#include <cstdlib>
#include <ctime>

#include "api/curl_doer.h"
#include "api/errors.h"
#include "devbackend/totp.h"

namespace veltrin::testing {
namespace {

BackendWorld gWorld;
// Set only as SetUp's last step, so an ASSERT failure part-way through leaves it false and
// TearDown leaves the world alone.
bool gReady = false;

std::string script() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox"; }

class WorldEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    ::setenv("VELTRIN_DEVBACKEND", (std::string(VELTRIN_BIN_DIR) + "/veltrin-devbackend").c_str(), 1);
    Result<World> w = CreateAndEnterWorld();
    ASSERT_TRUE(w.ok()) << w.error().Text();
    gWorld.world = *w;
    Result<base::Json> facts = [&]() -> Result<base::Json> {
      std::string out;
      if (Sandbox({"status"}, &out) != 0) return errors::New("status failed");
      // The status output may start with other text, so parsing begins at the first brace.
      return base::ParseJSON(out.substr(out.find('{')));
    }();
    ASSERT_TRUE(facts.ok()) << facts.error().Text();
    gWorld.facts = *facts;
    ASSERT_TRUE(gWorld.facts["backend"].is_object()) << "the world has no backend";
    gWorld.caFile = gWorld.facts["backend"]["ca_file"];
    ::setenv("SSL_CERT_FILE", gWorld.caFile.c_str(), 1);
    gReady = true;
  }
  void TearDown() override {
    if (gReady) RemoveWorld(gWorld.world);
  }
};

// Registering at static initialisation makes gtest run SetUp before any test and TearDown after
// all of them.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

}  // namespace

const BackendWorld& TheWorld() { return gWorld; }
bool WorldReady() { return gReady; }

int Sandbox(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{"/bin/bash", script(), "--instance", gWorld.world.instance};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, out);
}

std::optional<base::Json> Ctl(const std::string& cmd, const std::string& arg) {
  std::string out;
  std::vector<std::string> args{"ctl", cmd};
  if (!arg.empty()) args.push_back(arg);
  if (Sandbox(args, &out) != 0) {
    ADD_FAILURE() << "ctl " << cmd << " " << arg << ": " << out;
    return std::nullopt;
  }
  Result<base::Json> j = base::ParseJSON(out);
  // A reply that is not JSON gives nothing, but unlike a failed command it records no test
  // failure.
  if (!j) return std::nullopt;
  return *j;
}

Result<std::optional<std::string>> MemorySecrets::Get(std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = items_.find(key);
  // A missing key is a successful lookup with an empty value, not an error.
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Error MemorySecrets::Set(std::string_view key, std::string_view value) {
  std::lock_guard lk(mu_);
  items_[std::string(key)] = std::string(value);
  return {};
}

Error MemorySecrets::Delete(std::string_view key) {
  std::lock_guard lk(mu_);
  items_.erase(std::string(key));
  return {};
}

AppUser::AppUser() {
  client.BaseURL = api::ParseURL("https://www.veltrin.net/").value();
  client.HTTP = std::make_shared<api::CurlDoer>();
  client.Store = &vault;
  client.UserAgent = "Veltrin-Windows/0.3.2";
  client.Language = [] { return std::string("en"); };
}

std::string TotpNow() {
  // The seeded authenticator secret; a code is computed for the current time step.
  auto key = devbackend::DecodeBase32("JBSWY3DPEHPK3PXP");
  return devbackend::Hotp(*key, devbackend::TotpStep(std::time(nullptr)), 6);
}

std::string CodeOf(const Error& e) {
  auto a = errors::As<api::Error>(e);
  return a ? a->Code : std::string();
}

}  // namespace veltrin::testing
