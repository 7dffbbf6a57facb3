// The desktop program's self-update, run for the package tests on the installed package:
//   veltrin-package-self-update WORLD_JSON VERSION [--expect-untrusted]
// The App core (the desktop program's own update code, without its window) checks the world's
// feed over HTTPS with the world's release key, expects VERSION on offer, downloads and
// verifies the package and hands it to the installed /opt/veltrin/veltrin-service
// apply-update. It runs as root, so the tool is started directly, as the desktop program does
// for a root session (pkexec cannot ask anyone in a test). With --expect-untrusted the update
// must be refused as unverifiable and nothing run.
// Exit status 0 when it went as expected, 1 with the reason otherwise.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/app.h"
#include "app/loop.h"
#include "app/update_state.h"
#include "base/files.h"
#include "base/json.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "update/manifest.h"

namespace fs = std::filesystem;
using namespace veltrin;

namespace {

constexpr const char* kInstalledTool = "/opt/veltrin/veltrin-service";

// The desktop of a root session; a new copy of the desktop program is not started after the
// update (there is no display here): it is only counted.
class Desktop : public platform::linux::LinuxDesktop {
public:
  Desktop()
      : LinuxDesktop([] {
          platform::linux::DesktopOptions o;
          o.serviceTool = kInstalledTool;
          return o;
        }()) {}
  Error RunElevated(const base::Context& ctx, const std::vector<std::string>& args,
                    platform::ElevatedWait wait) override {
    ++runs;
    return LinuxDesktop::RunElevated(ctx, args, wait);
  }
  Error StartNewCopy() override {
    ++newCopies;
    return {};
  }
  int runs = 0;
  int newCopies = 0;
};

int fail(const std::string& why) {
  std::fprintf(stderr, "self-update: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--expect-untrusted")) {
    std::fprintf(stderr, "usage: veltrin-package-self-update WORLD_JSON VERSION [--expect-untrusted]\n");
    return 2;
  }
  const std::string version = argv[2];
  const bool expectUntrusted = argc == 4;
  if (::geteuid() != 0) return fail("needs root");
  if (Error e = i18n::Load()) return fail(e.Text());
  Result<std::string> text = base::ReadFile(argv[1]);
  if (!text) return fail(text.error().Text());
  Result<base::Json> facts = base::ParseJSON(*text);
  if (!facts) return fail("the world file is not JSON");
  const base::Json& backend = (*facts)["backend"];
  Result<base::Bytes> key = update::ParsePublicKey(backend["update_public_key"].get<std::string>());
  if (!key) return fail(key.error().Text());
  ::setenv("SSL_CERT_FILE", backend["ca_file"].get<std::string>().c_str(), 1);

  fs::path downloads = fs::temp_directory_path() / ("vt-self-update-" + std::to_string(::getpid()));
  fs::create_directories(downloads);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{downloads};

  app::EventLoop loop;
  Desktop desktop;
  app::Options o;
  o.Settings = app::Settings{};
  o.UpdateKey = *key;
  o.UpdateFolder = downloads;
  app::App a(o, app::Parts{&loop, &desktop, nullptr});
  a.applyLocale("en");
  auto settle = [&] { return loop.RunUntil([&] { return a.Idle() || loop.Quitted(); }, std::chrono::minutes(3)); };

  a.checkUpdate(true);
  if (!settle()) return fail("the check did not finish");
  if (!a.upd) return fail(a.updCheckFailed ? "the check failed" : "no update on offer");
  if (a.upd->Version.String() != version) return fail("version " + a.upd->Version.String() + " on offer");
  std::printf("offered: %s (%lld bytes)\n", version.c_str(), static_cast<long long>(a.upd->Asset->Size));

  a.startUpdate();
  if (!settle()) return fail("the update did not finish");
  if (expectUntrusted) {
    if (a.updPhase != app::updFailed || !app::UpdateUntrusted(a.updTrust)) {
      return fail("not refused as unverifiable: " + a.updTrust.Text());
    }
    if (desktop.runs != 0) return fail("the service tool ran on an unverified package");
    std::printf("refused: %s\n", app::UpdateBannerFor(a).message.c_str());
    return 0;
  }
  if (!loop.Quitted() || loop.ExitCode() != 0) return fail("not installed: " + a.updTrust.Text());
  if (desktop.runs != 1 || desktop.newCopies != 1) return fail("the tool or the new copy ran more than once");
  if (!fs::is_empty(downloads)) return fail("the download was left behind");
  std::printf("installed through apply-update\n");
  return 0;
}
