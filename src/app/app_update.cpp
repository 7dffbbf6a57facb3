// The application's side of self-update: when to look for a new version, how an offer is
// announced, and an update itself — download, hash again, then hand the manifest and the
// package to the service tool with administrator rights, which copies both, verifies its own
// copies and installs only those. The App's update fields change on the UI thread only.
#include <cmath>
#include <filesystem>

#include "app/app.h"
#include "base/files.h"
#include "i18n/i18n.h"
#include "update/apply.h"
#include "update/download.h"

namespace veltrin::app {
namespace {

namespace fs = std::filesystem;

#if defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArchitecture = "arm64";
#else
constexpr std::string_view kArchitecture = "amd64";
#endif

constexpr const char* kManifestFile = "manifest.json";

base::Bytes releaseKey(const Options& o) {
  if (!o.UpdateKey.empty()) return o.UpdateKey;
  return update::EmbeddedPublicKey().value_or(base::Bytes{});
}

fs::path updateFolder(const Options& o) {
  if (!o.UpdateFolder.empty()) return o.UpdateFolder;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path() : tmp;
}

// Removes a download folder on every way out of the update attempt.
struct DownloadFolder {
  fs::path dir;
  ~DownloadFolder() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// The file is hashed again right before it is handed over: what the download checked must
// still be what lies on the disk. The service tool repeats every check on copies of its own,
// so a file changed after this point is refused there.
Error launchVerifiedInstaller(platform::Desktop& desktop, const base::Context& ctx, const fs::path& file,
                              const fs::path& manifest, const std::string& sha256) {
  if (Error e = update::VerifyFile(file, sha256)) return e;
  Error e =
      desktop.RunElevated(ctx, {"apply-update", manifest.string(), file.string()}, platform::ElevatedWait::Install);
  if (auto exit = errors::As<platform::ElevatedToolExit>(e); exit && exit->code == update::kExitUntrusted) {
    return ErrUpdateUntrusted;
  }
  return e;
}

}  // namespace

bool App::updatesBuiltIn() const { return !releaseKey(opts).empty(); }

void App::startUpdateChecks() {
  update::CleanupOld(updateFolder(opts), kUpdateFolderMaxAge);
  Duration first = opts.DemoPage.empty() ? Duration(kUpdateFirstCheck) : Duration(kUpdateFirstCheckDemo);
  timer(first, false, [this] {
    checkUpdate(false);
    timer(kUpdateCheckPeriod, true, [this] { checkUpdate(false); });
  });
}

void App::checkUpdate(bool manual) {
  if (updPhase == updChecking || updPhase == updDownloading || updPhase == updStarting) return;
  update::Checker c;
  c.PublicKey = releaseKey(opts);
  // A build without a release key can accept no update, so no server is asked; Settings says
  // that updates are off in this build.
  if (c.PublicKey.empty()) return renderUpdateUI();
  updPhase = updChecking;
  updCheckFailed = false;
  renderUpdateUI();
  c.HTTP = opts.UpdateHTTP ? opts.UpdateHTTP : update::NewHTTPClient(kUpdateCheckTimeout);
  c.URL = opts.UpdateURL;
  c.Current = kVersion;
  c.Architecture = std::string(kArchitecture);
  c.UserAgent = parts_.desktop->AgentSystem() + "/" + kVersion;
  bg([this, c, manual](const base::Context& ctx) {
    veltrin::Result<update::Result> r = c.Check(ctx);
    ui([this, r, manual] { checkResult(r, manual); });
  });
}

void App::checkResult(const veltrin::Result<update::Result>& r, bool manual) {
  // Only an answer the release key vouched for makes "up to date" true.
  if (r) updLastCheck = std::chrono::system_clock::now();
  // An update started while this check ran owns the phase and the offer now; replacing them
  // would offer a second download of what is already being installed.
  if (updPhase != updChecking) return renderUpdateUI();
  updPhase = updIdle;
  if (!r) {
    // Said in Settings only; an automatic check's failure quietly, a requested one's in red.
    updCheckFailed = true;
    updCheckManual = manual;
    return renderUpdateUI();
  }
  if (r->Available) {
    upd = *r;
    std::string version = r->Version.String();
    // Each version is announced once per run, and only while the program sits in the tray.
    if (version != updNotified && v && !v->WindowVisible() && v->TrayPresent()) {
      updNotified = version;
      v->Balloon(i18n::T("update.tray_title"), i18n::T("update.tray_text", version));
    }
  } else {
    upd.reset();
  }
  render();
}

void App::startUpdate() {
  if (!upd || !upd->Available || updPhase == updDownloading || updPhase == updStarting) return;
  updPhase = updDownloading;
  updProgress = 0;
  render();
  std::shared_ptr<api::Doer> http = opts.UpdateHTTP ? opts.UpdateHTTP : update::NewHTTPClient(kUpdateDownloadTimeout);
  std::string agent = parts_.desktop->AgentSystem() + "/" + kVersion;
  bg(
      [this, http, agent, result = *upd, folder = updateFolder(opts)](const base::Context& ctx) {
        auto progress = [this](std::int64_t done, std::int64_t total) {
          if (total < 1) return;
          double p = static_cast<double>(done) / static_cast<double>(total);
          ui([this, p] {
            if (updPhase != updDownloading) return;
            updProgress = p;
            renderUpdateUI();
          });
        };
        Error err = [&]() -> Error {
          if (folder.empty()) return errors::New("no temporary folder for the download");
          veltrin::Result<fs::path> file = update::Download(ctx, *http, result.Asset, folder, agent, progress);
          if (!file) return file.error();
          DownloadFolder dir{file->parent_path()};
          veltrin::Result<std::string> manifest = update::Encode(result.Manifest);
          if (!manifest) return manifest.error();
          fs::path manifestPath = dir.dir / kManifestFile;
          if (Error e = base::WriteFileAtomic(manifestPath, *manifest)) return e;
          ui([this] {
            updPhase = updStarting;
            render();
          });
          return launchVerifiedInstaller(*parts_.desktop, ctx, *file, manifestPath, result.Asset->SHA256);
        }();
        ui([this, err] { updateFinished(err); });
      },
      kUpdateDeadline);
}

void App::updateFinished(const Error& err) {
  if (!err) return exitForUpdate();
  if (errors::Is(err, platform::ErrElevationCancelled)) {
    // The user said no to the password prompt: back to the offer, no error shown.
    updPhase = updIdle;
  } else {
    updTrust = err;
    updPhase = updFailed;
  }
  render();
}

void App::dismissUpdate() {
  if (!upd) return;
  // Closing the message of a failed attempt goes back to the offer (or hides it below).
  if (updPhase == updFailed) updPhase = updIdle;
  if (!upd->Required) updDismissed = upd->Version.String();
  render();
}

void App::exitForUpdate() {
  // The package is installed once the tool has returned: the new version takes this one's
  // place, as a restart would.
  if (parts_.instance) parts_.instance->Release();
  (void)parts_.desktop->StartNewCopy();
  exitLoop();
}

void App::renderUpdateUI() {
  if (!v) return;
  v->RenderUpdate();
  if (v->DialogOpen(Dialog::Settings)) v->RefreshDialog(Dialog::Settings);
}

}  // namespace veltrin::app
