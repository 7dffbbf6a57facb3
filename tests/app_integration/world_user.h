// A user of the sandbox world for the tests that drive an App inside the client namespace: a
// home folder of the running test's own (vault, its key, settings) and App options that reach
// the world's service and backend over the real transports; the seeded accounts' password and
// authenticator code; the backend's view of an account's devices.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "api/curl_doer.h"
#include "app/app.h"
#include "app_integration/world.h"
#include "base/json.h"
#include "devbackend/totp.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/unix_socket.h"
#include "platform/linux/user_protector.h"
#include "vault/store.h"

namespace veltrin::testing {

inline const std::string kWorldPassword = "veltrin-demo";

class WorldUser {
public:
  // prefix names the home folder, with the process id and the running test's name.
  explicit WorldUser(const std::string& prefix)
      : home(std::filesystem::temp_directory_path() /
             (prefix + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    protector = std::make_unique<platform::linux::UserProtector>(home / "vault.key");
  }
  ~WorldUser() { std::filesystem::remove_all(home); }
  WorldUser(const WorldUser&) = delete;
  WorldUser& operator=(const WorldUser&) = delete;

  // No timers (each step is driven by the test); settings and vault in the home folder.
  app::Options Options() const {
    app::Options o;
    o.HTTP = std::make_shared<api::CurlDoer>();
    o.Service = std::make_shared<ipc::Client>(platform::linux::DialPipe());
    o.SecretStore = std::make_shared<vault::FileStore>(home / "vault", protector.get());
    app::Settings s;
    s.path = home / "settings.json";
    o.Settings = s;
    o.CommandLine = true;
    return o;
  }
  // The desktop's elevated tool is the service program of this build.
  static platform::linux::DesktopOptions Desktop() {
    platform::linux::DesktopOptions d;
    d.serviceTool = std::string(VELTRIN_BIN_DIR) + "/veltrin-service";
    return d;
  }

  std::filesystem::path home;
  std::unique_ptr<platform::linux::UserProtector> protector;
};

// The current authenticator code of the seeded accounts that have one.
inline std::string WorldTotp() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return devbackend::Hotp(*devbackend::DecodeBase32("JBSWY3DPEHPK3PXP"), devbackend::TotpStep(now.count()), 6);
}

// How many devices the backend holds for the account (999 when it could not be asked).
inline size_t BackendDevices(const std::string& email) {
  Result<base::Json> j = base::ParseJSON(BackendCtl("devices", email));
  if (!j || !j->contains("devices")) return 999;
  return (*j)["devices"].size();
}

}  // namespace veltrin::testing
