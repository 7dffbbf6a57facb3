// The application's update flow on fake collaborators: a feed served from memory (signed with
// the test key), a desktop whose elevated tool a test scripts, and a view that records what the
// banner and the tray would show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app.h"
#include "app/app_fakes.h"
#include "app/update_state.h"
#include "base/files.h"
#include "i18n/i18n.h"
#include "update/apply.h"
#include "update/download.h"
#include "update/fixtures.h"
#include "update/progress.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;

const std::string kFeed = "https://account.veltrin.net/downloads/linux/latest.json";

std::string hexSum(const std::string& data) {
  update::Sha256 h;
  h.Update(data);
  return h.HexSum();
}

// The feed and its packages by address; the manifest request can be held at a gate.
class FeedHTTP : public api::Doer {
public:
  Result<api::Response> Do(const api::Request& req) override {
    if (req.URL == kFeed) feedGate.Pass(req.Ctx, true);
    std::string body;
    bool found = false;
    {
      std::lock_guard lk(mu);
      log.push_back(req.URL);
      if (auto it = files.find(req.URL); it != files.end()) {
        body = it->second;
        found = true;
      }
    }
    api::Response resp{found ? 200 : 404, {}, "", req.URL, found ? static_cast<std::int64_t>(body.size()) : -1};
    if (req.OnHead) {
      if (veltrin::Error e = req.OnHead(resp)) return e;
    }
    if (!req.OnBody) {
      resp.Body = body.substr(0, req.MaxBody);
      return resp;
    }
    for (size_t at = 0; at < body.size(); at += 16384) {
      if (veltrin::Error e = req.OnBody(std::string_view(body).substr(at, 16384))) return e;
    }
    return resp;
  }
  void put(const std::string& url, const std::string& body) {
    std::lock_guard lk(mu);
    files[url] = body;
  }
  int requests(const std::string& url) {
    std::lock_guard lk(mu);
    return static_cast<int>(std::count(log.begin(), log.end(), url));
  }
  std::mutex mu;
  std::map<std::string, std::string> files;
  std::vector<std::string> log;
  Gate feedGate;
};

// The elevated tool as the flow meets it: each call is checked (the manifest and package it
// names must verify at that moment), may be held, and answers with the scripted error.
class ToolDesktop : public FakeDesktop {
public:
  Error RunElevated(const base::Context& ctx, const std::vector<std::string>& args,
                    platform::ElevatedWait wait) override {
    toolGate.Pass(ctx, true);
    std::lock_guard lk(mu);
    elevated.push_back(args);
    waits.push_back(wait);
    if (args.size() == 3) {
      Result<std::string> manifest = base::ReadFile(args[1]);
      Result<update::Manifest> m =
          manifest ? update::ParseManifest(*manifest) : Result<update::Manifest>(manifest.error());
      handedOver =
          m && !update::Verify(TestPublicKey(), *m) && m->X64 && !update::VerifyFile(args[2], m->X64->SHA256) &&
          fs::perms::none == (fs::status(args[2]).permissions() & (fs::perms::group_all | fs::perms::others_all));
    }
    return elevationResult;
  }
  Error StartNewCopy() override {
    ++newCopies;
    return {};
  }
  bool handedOver = false;
  int newCopies = 0;
  Gate toolGate;
};

class UpdateView : public RecordingView {
public:
  explicit UpdateView(app::App*& a) : app_(a) {}
  bool WindowVisible() override { return visible; }
  bool TrayPresent() override { return tray; }
  void Balloon(std::string_view title, std::string_view text) override {
    balloons.push_back(std::string(title) + ": " + std::string(text));
  }
  void RenderUpdate() override {
    if (app_ && app_->updPhase == app::updDownloading) progress.push_back(app::UpdateBannerFor(*app_).progress);
  }
  bool visible = true, tray = true;
  std::vector<std::string> balloons;
  std::vector<double> progress;

private:
  app::App*& app_;
};

class AppUpdate : public ::testing::Test {
public:
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    folder = fs::temp_directory_path() / ("vt-app-update-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    publish("0.4.0");
  }
  void TearDown() override {
    feed->feedGate.Open();
    desktop.toolGate.Open();
    a.reset();
    raw = nullptr;
    fs::remove_all(folder);
  }

  // Publishes version with a package of its own, signed with the test key.
  void publish(const std::string& version, const std::string& minSupported = "", const std::string& notes = "") {
    package = std::string(300 * 1024, 'p') + version;
    update::Manifest m = SampleManifest(version);
    m.X64->SHA256 = hexSum(package);
    m.X64->Size = static_cast<std::int64_t>(package.size());
    m.MinSupported = minSupported;
    if (!notes.empty()) m.Notes = {{"en", notes}};
    feed->put(kFeed, SignedJSON(m));
    feed->put(m.X64->URL, package);
    packageURL = m.X64->URL;
  }

  void make(bool withKey = true, std::string demoPage = "") {
    app::Options o;
    o.HTTP = std::make_shared<FakeHTTP>();
    o.Service = std::make_shared<FakeService>();
    o.SecretStore = std::make_shared<MemoryStore>();
    o.Settings = app::Settings{};
    o.UpdateHTTP = feed;
    if (withKey) o.UpdateKey = TestPublicKey();
    o.UpdateFolder = folder;
    o.DemoPage = std::move(demoPage);
    a = std::make_unique<app::App>(o, app::Parts{&loop, &desktop, &lock});
    raw = a.get();
    a->SetView(&view);
    a->applyLocale("en");
    a->makeServices();
    a->start();
    ASSERT_TRUE(settle());
  }
  bool settle() {
    return loop.RunUntil([this] { return a->Idle(); }, std::chrono::seconds(10));
  }
  void check(bool manual = true) {
    a->checkUpdate(manual);
    ASSERT_TRUE(settle());
  }
  // Offers 0.4.0 and starts the update, whose hand-over fails: the tool exits with an error.
  void failHandOver() {
    make();
    check();
    desktop.elevationResult = platform::ElevatedToolFailed(1);
    a->startUpdate();
    ASSERT_TRUE(settle());
    ASSERT_EQ(a->updPhase, app::updFailed);
  }
  int downloadFolders() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
      n += e.path().filename().string().starts_with("Veltrin-Update-");
    return n;
  }

  fs::path folder;
  std::string package, packageURL;
  app::EventLoop loop{true};
  ToolDesktop desktop;
  FakeLock lock;
  std::shared_ptr<FeedHTTP> feed = std::make_shared<FeedHTTP>();
  app::App* raw = nullptr;
  UpdateView view{raw};
  std::unique_ptr<app::App> a;
};

TEST_F(AppUpdate, OfferDownloadVerifyHandOverAndExit) {
  make();
  check();
  ASSERT_TRUE(a->upd);
  EXPECT_EQ(a->updPhase, app::updIdle);
  EXPECT_FALSE(a->updCheckFailed);
  EXPECT_TRUE(a->updLastCheck);
  app::UpdateBanner b = app::UpdateBannerFor(*a);
  EXPECT_TRUE(b.visible);
  EXPECT_EQ(b.tone, app::BannerTone::Accent);
  EXPECT_EQ(b.message, "Version 0.4.0 is available – Faster connects");
  EXPECT_EQ(b.action, "Update now");
  EXPECT_TRUE(b.closable);
  EXPECT_EQ(b.progress, -1);
  EXPECT_EQ(app::UpdateMenuText(*a), "Update to version 0.4.0");

  a->startUpdate();
  EXPECT_EQ(a->updPhase, app::updDownloading);
  EXPECT_EQ(app::UpdateBannerFor(*a).message, "Downloading version 0.4.0… 0 %");
  EXPECT_FALSE(app::UpdateBannerFor(*a).closable);
  ASSERT_TRUE(loop.RunUntil([this] { return loop.Quitted(); }, std::chrono::seconds(10)));

  // The tool got the verified manifest and an owner-only package that matches it.
  ASSERT_EQ(desktop.elevated.size(), 1u);
  EXPECT_EQ(desktop.elevated[0][0], "apply-update");
  EXPECT_EQ(desktop.waits[0], platform::ElevatedWait::Install) << "the install is not cut off after a minute";
  EXPECT_TRUE(desktop.handedOver);
  ASSERT_FALSE(view.progress.empty());
  EXPECT_EQ(view.progress.back(), 1.0);
  EXPECT_EQ(loop.ExitCode(), 0);
  EXPECT_EQ(desktop.newCopies, 1);
  EXPECT_EQ(view.trayRemoved, 1);
  EXPECT_EQ(downloadFolders(), 0);
}

TEST_F(AppUpdate, RefusedElevationReturnsQuietlyToTheOffer) {
  make();
  check();
  desktop.elevationResult = platform::ErrElevationCancelled;
  a->startUpdate();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->updPhase, app::updIdle);
  EXPECT_FALSE(a->updTrust);
  EXPECT_FALSE(loop.Quitted());
  app::UpdateBanner b = app::UpdateBannerFor(*a);
  EXPECT_EQ(b.message, "Version 0.4.0 is available – Faster connects");
  EXPECT_EQ(b.action, "Update now");
  EXPECT_EQ(downloadFolders(), 0);
}

TEST_F(AppUpdate, FailuresEndUntrustedOrFailed) {
  struct Case {
    const char* name;
    std::function<void(AppUpdate&)> arrange;
    bool toolCalled;
    bool untrusted;
    // The banner's message; empty: the plain failure.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"package changed on the server", [](AppUpdate& t) { t.feed->put(t.packageURL, t.package + "x"); }, false, true},
      {"package bytes swapped",
       [](AppUpdate& t) {
         std::string bad = t.package;
         bad[10] ^= 1;
         t.feed->put(t.packageURL, bad);
       },
       false, true},
      {"tool found the files untrusted",
       [](AppUpdate& t) { t.desktop.elevationResult = platform::ElevatedToolFailed(update::kExitUntrusted); }, true,
       true},
      {"tool failed otherwise", [](AppUpdate& t) { t.desktop.elevationResult = platform::ElevatedToolFailed(1); }, true,
       false},
      {"package missing",
       [](AppUpdate& t) {
         std::lock_guard lk(t.feed->mu);
         t.feed->files.erase(t.packageURL);
       },
       false, false},
      // Rights that could not be asked for, or were refused, are named as such.
      {"no way to ask for administrator rights",
       [](AppUpdate& t) {
         t.desktop.elevationResult = errors::WithText(platform::ErrElevationUnavailable, "pkexec is not installed");
       },
       true, false, i18n::T("elevation.unavailable")},
      {"administrator rights refused",
       [](AppUpdate& t) {
         t.desktop.elevationResult = errors::WithText(platform::ErrElevationRefused, "not authorized");
       },
       true, false, i18n::T("elevation.refused")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    desktop.elevated.clear();
    desktop.elevationResult = {};
    make();
    check();
    c.arrange(*this);
    a->startUpdate();
    ASSERT_TRUE(settle());
    EXPECT_EQ(a->updPhase, app::updFailed);
    EXPECT_EQ(desktop.elevated.size(), c.toolCalled ? 1u : 0u);
    EXPECT_EQ(app::UpdateUntrusted(a->updTrust), c.untrusted) << a->updTrust.Text();
    app::UpdateBanner b = app::UpdateBannerFor(*a);
    EXPECT_EQ(b.tone, app::BannerTone::Red);
    EXPECT_EQ(b.message, c.untrusted         ? "The update could not be verified and was not installed."
                         : c.message.empty() ? "The update failed. Try again."
                                             : c.message);
    EXPECT_EQ(b.action, "Update now");
    EXPECT_TRUE(b.closable);
    EXPECT_FALSE(loop.Quitted());
    EXPECT_EQ(downloadFolders(), 0);
  }
}

// A check that was already running when the user started the update ends while the update is
// busy: it must leave the phase and the offer alone, so no second download can start.
TEST_F(AppUpdate, CheckEndingDuringAnUpdateLeavesItAlone) {
  make();
  check();
  feed->feedGate.Close();
  a->checkUpdate(false);
  ASSERT_TRUE(feed->feedGate.WaitForWaiter());
  EXPECT_EQ(a->updPhase, app::updChecking);
  const std::string firstPackage = packageURL;
  publish("0.5.0");  // what the held check will find

  desktop.toolGate.Close();
  a->startUpdate();
  ASSERT_TRUE(desktop.toolGate.WaitForWaiter());
  ASSERT_TRUE(loop.RunUntil([this] { return a->updPhase == app::updStarting; }, std::chrono::seconds(10)));

  const auto checkedBefore = a->updLastCheck;
  feed->feedGate.Open();
  ASSERT_TRUE(loop.RunUntil([&] { return a->updLastCheck != checkedBefore; }, std::chrono::seconds(10)));
  EXPECT_EQ(a->updPhase, app::updStarting);
  EXPECT_EQ(a->upd->Version.String(), "0.4.0");
  a->startUpdate();
  a->checkUpdate(true);  // "Check for updates" while busy does nothing
  EXPECT_EQ(feed->requests(kFeed), 2);

  desktop.elevationResult = platform::ErrElevationCancelled;
  desktop.toolGate.Open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(desktop.elevated.size(), 1u);
  EXPECT_EQ(feed->requests(firstPackage), 1);
}

// After a failed hand-over, a new attempt downloads and verifies again: it never hands over a
// file that was checked before and may have changed since.
TEST_F(AppUpdate, RetryAfterFailureVerifiesAgain) {
  ASSERT_NO_FATAL_FAILURE(failHandOver());
  ASSERT_EQ(desktop.elevated.size(), 1u);

  std::string bad = package;
  bad[0] ^= 1;
  feed->put(packageURL, bad);
  desktop.elevationResult = {};
  a->startUpdate();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->updPhase, app::updFailed);
  EXPECT_TRUE(errors::Is(a->updTrust, update::ErrChecksumMismatch));
  EXPECT_EQ(desktop.elevated.size(), 1u);
  EXPECT_EQ(feed->requests(packageURL), 2);
}

TEST_F(AppUpdate, BalloonOncePerVersionWhileInTheTray) {
  make();
  check();  // window on screen: no balloon
  EXPECT_TRUE(view.balloons.empty());
  view.visible = false;
  check();
  ASSERT_EQ(view.balloons.size(), 1u);
  EXPECT_EQ(view.balloons[0], "Update available: Version 0.4.0 is available. Click to open Veltrin and update.");
  check();  // the same version again
  EXPECT_EQ(view.balloons.size(), 1u);
  view.tray = false;
  publish("0.4.1");
  check();  // no tray icon to show it
  EXPECT_EQ(view.balloons.size(), 1u);
  view.tray = true;
  check();
  EXPECT_EQ(view.balloons.size(), 2u);
}

TEST_F(AppUpdate, BannerDismissRequiredAndNotes) {
  make();
  check();
  a->dismissUpdate();
  EXPECT_FALSE(app::UpdateBannerFor(*a).visible);
  EXPECT_EQ(app::UpdateMenuText(*a), "Update to version 0.4.0");  // the tray entry stays
  check();
  EXPECT_FALSE(app::UpdateBannerFor(*a).visible);
  publish("0.4.1");
  check();
  EXPECT_TRUE(app::UpdateBannerFor(*a).visible);

  publish("0.5.0", "0.4.0", std::string(90, 'n'));
  check();
  app::UpdateBanner b = app::UpdateBannerFor(*a);
  EXPECT_EQ(b.tone, app::BannerTone::Amber);
  EXPECT_FALSE(b.closable);
  EXPECT_EQ(b.message, "This version is no longer supported – update to 0.5.0 – " + std::string(90, 'n'));
  a->dismissUpdate();
  EXPECT_TRUE(app::UpdateBannerFor(*a).visible);

  publish("0.5.0", "", std::string(91, 'n'));
  check();
  EXPECT_EQ(app::UpdateBannerFor(*a).message, "Version 0.5.0 is available");
  // Notes are counted in characters: 90 two-byte letters fit.
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "ä";
  publish("0.5.0", "", wide);
  check();
  EXPECT_EQ(app::UpdateBannerFor(*a).message, "Version 0.5.0 is available – " + wide);
}

TEST_F(AppUpdate, FailedBannerClosesBackToTheOffer) {
  ASSERT_NO_FATAL_FAILURE(failHandOver());
  a->dismissUpdate();
  EXPECT_EQ(a->updPhase, app::updIdle);
  EXPECT_FALSE(app::UpdateBannerFor(*a).visible);
}

TEST_F(AppUpdate, ChecksAndTheirFailures) {
  make();
  // Nothing newer: no offer.
  publish("0.3.2");
  check();
  EXPECT_FALSE(a->upd);
  EXPECT_FALSE(app::UpdateBannerFor(*a).visible);
  EXPECT_EQ(app::UpdateMenuText(*a), "");
  // An older manifest, correctly signed, is no offer either.
  publish("0.3.1");
  check();
  EXPECT_FALSE(a->upd);

  // A manifest changed after signing: the check failed, said quietly in Settings for an
  // automatic check and loudly for a requested one; the earlier offer is kept, and "up to date"
  // keeps the time of the last good answer.
  publish("0.4.0");
  check();
  ASSERT_TRUE(a->upd);
  update::Manifest m = update::ParseManifest(feed->files[kFeed]).value();
  m.Version = "9.9.9";
  feed->put(kFeed, update::Encode(m).value());
  const auto lastGood = a->updLastCheck;
  check(false);
  EXPECT_TRUE(a->updCheckFailed);
  EXPECT_FALSE(a->updCheckManual);
  check(true);
  EXPECT_TRUE(a->updCheckFailed);
  EXPECT_TRUE(a->updCheckManual);
  EXPECT_EQ(a->updLastCheck, lastGood);
  EXPECT_EQ(a->upd->Version.String(), "0.4.0");
  EXPECT_EQ(a->updPhase, app::updIdle);
}

TEST_F(AppUpdate, WithoutAReleaseKeyNoServerIsAsked) {
  make(false);
  check(true);
  // Nothing was checked, so nothing may read as "up to date": the build says updates are off.
  EXPECT_FALSE(a->updatesBuiltIn());
  EXPECT_FALSE(a->updLastCheck);
  EXPECT_EQ(feed->requests(kFeed), 0);
  EXPECT_EQ(a->updPhase, app::updIdle);
}

TEST_F(AppUpdate, ChecksRunAfterTwentySecondsThenEverySixHours) {
  make();
  loop.Advance(std::chrono::seconds(19));
  ASSERT_TRUE(settle());
  EXPECT_EQ(feed->requests(kFeed), 0);
  loop.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(feed->requests(kFeed), 1);
  EXPECT_TRUE(a->upd);
  loop.Advance(std::chrono::hours(6) - std::chrono::seconds(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(feed->requests(kFeed), 1);
  loop.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(settle());
  EXPECT_EQ(feed->requests(kFeed), 2);
}

TEST_F(AppUpdate, DemoModeChecksAfterAFractionOfASecond) {
  make(true, "settings");
  loop.Advance(std::chrono::milliseconds(300));
  ASSERT_TRUE(settle());
  EXPECT_EQ(feed->requests(kFeed), 1);
}

TEST_F(AppUpdate, StartUpRemovesStaleDownloadFolders) {
  fs::create_directories(folder / "Veltrin-Update-old");
  fs::last_write_time(folder / "Veltrin-Update-old", fs::file_time_type::clock::now() - std::chrono::hours(25));
  fs::create_directories(folder / "Veltrin-Update-new");
  make();
  EXPECT_FALSE(fs::exists(folder / "Veltrin-Update-old"));
  EXPECT_TRUE(fs::exists(folder / "Veltrin-Update-new"));
}

}  // namespace
}  // namespace veltrin::testing
