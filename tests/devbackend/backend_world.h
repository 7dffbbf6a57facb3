// The sandbox world with its backend, shared by the backend's integration tests: created once
// per test program (this process then lives in the world's client namespace, where the
// backend's names resolve), with helpers for the control socket, the backend process and a
// real API client that trusts the world's test CA.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/service.h"
#include "api/client.h"
#include "base/json.h"
#include "tunnel/sandbox_world.h"
#include "vault/vault.h"

namespace veltrin::testing {

// The world of this test program; set up by the environment below before any test runs.
struct BackendWorld {
  World world;
  base::Json facts;
  std::string caFile;
};
const BackendWorld& TheWorld();
bool WorldReady();

// scripts/sandbox for this world with the given arguments; the exit status, output in *out.
int Sandbox(const std::vector<std::string>& args, std::string* out = nullptr);
// A control command; its JSON answer (nothing when the command failed).
std::optional<base::Json> Ctl(const std::string& cmd, const std::string& arg = "");

// Secrets in memory: the vault's storage for one signed-in test user.
class MemorySecrets : public vault::SecretStore {
public:
  Result<std::optional<std::string>> Get(std::string_view key) override;
  Error Set(std::string_view key, std::string_view value) override;
  Error Delete(std::string_view key) override;

private:
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> items_;
};

// One user of the app: the real API client over HTTPS to https://www.veltrin.net/, its vault
// and the device enrolment on top of them.
struct AppUser {
  AppUser();
  MemorySecrets secrets;
  vault::CredentialVault vault{&secrets, "www.veltrin.net"};
  api::Client client;
  account::X25519 keys;
  account::Service account{client, vault, keys};
  base::Context ctx = base::Context::Background();
};

// The current 6-digit code of the seeded authenticator account.
std::string TotpNow();

// The API code of a failed call (empty when it did not fail with a backend code).
std::string CodeOf(const Error& e);

}  // namespace veltrin::testing
