// The tray, the settings and account dialogs and the restore offer against the real
// veltrin-service and the development backend, on a private X display inside the client
// machine: tray states with and without a tray host, the kill switch set in the settings
// reaching the firewall, restoring a blocked internet from the home page and, signed out, from
// the sign-in page, the device-limit dialog and device removals, the delete dialog's error
// handling, and an update offered by the backend's feed taken from the banner to its
// installation or its refusal.
#include <QApplication>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app.h"
#include "app_integration/world.h"
#include "app_integration/world_user.h"
#include "base/codec.h"
#include "base/files.h"
#include "base/json.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "ui/qt/components.h"
#include "ui/ui_test_util.h"
#include "ui/qt/view_parts.h"
#include "ui_dialogs/parts_fixture.h"
#include "ui_dialogs/x_display.h"
#include "update/manifest.h"
#include "update/progress.h"
#include "update/text.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string& kPassword = kWorldPassword;

int sh(const std::string& cmd) {
  int ws = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}
std::string output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}
bool killSwitchTable() { return sh("nft list table inet veltrin") == 0; }
bool outsideReachable() { return sh("ping -c1 -W1 192.0.2.130") == 0; }

// The world's update feed as the tests need it: where the backend serves the "good" feed
// from, and the release key that signs it.
struct Feed {
  fs::path linuxDir;  // the good feed's downloads/linux/
  base::Bytes seed;   // the release key's 32-byte seed
  base::Bytes key;    // its public half
};

Feed& worldFeed() {
  static Feed f = [] {
    Feed f;
    std::ifstream in("/run/veltrin-sandbox/world-" + WorldVar("VELTRIN_SANDBOX_INSTANCE") + ".json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Result<base::Json> facts = base::ParseJSON(text);
    if (!facts) return f;
    fs::path updates = (*facts)["backend"]["updates_dir"].get<std::string>();
    f.linuxDir = updates / "good" / "downloads" / "linux";
    std::string secret = base::ReadFile(updates.parent_path() / "update.key").value_or("");
    Result<base::Bytes> sk = base::DecodeHex(std::string(update::TrimSpace(secret)));
    if (sk && sk->size() >= 32) f.seed.assign(sk->begin(), sk->begin() + 32);
    f.key = base::DecodeHex((*facts)["backend"]["update_public_key"].get<std::string>()).value_or(base::Bytes{});
    return f;
  }();
  return f;
}

// The display and the application object, once for the program (inside the namespace only),
// and the root side of updates: apply-update reads the release key from the world service's
// data folder and installs into a disposable package database, so the machine keeps nothing.
class QtWorld : public ::testing::Environment {
public:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vt-uidlg-root-" + std::to_string(::getpid()));
    fs::remove_all(root);
    ASSERT_FALSE(worldFeed().key.empty()) << "no release key in the world";
    ASSERT_FALSE(base::WriteFileAtomic(fs::path(WorldVar("STATE_DIRECTORY")) / "update_public_key",
                                       base::EncodeHex(worldFeed().key) + "\n", fs::perms(0644)));
    for (const char* d : {"info", "updates", "triggers"}) fs::create_directories(root / "dpkg" / d);
    std::ofstream(root / "dpkg" / "status");
    std::ofstream(root / "dpkg" / "available");
    // Set before any thread runs; only the package tool reads it.
    ::setenv("DPKG_ADMINDIR", (root / "dpkg").c_str(), 1);
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    static int argc = 1;
    static char name[] = "ui_sandbox_test";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app.reset();
    x.Stop();
    fs::remove_all(root);
  }
  static XDisplay x;
  static fs::path root;
  std::unique_ptr<QApplication> app;
};
XDisplay QtWorld::x;
fs::path QtWorld::root;

// The desktop of a root session: the elevated tool runs directly. Starting the new copy after
// an installed update is only counted (the new copy would be this test program).
class TestDesktop : public platform::linux::LinuxDesktop {
public:
  explicit TestDesktop(const platform::linux::DesktopOptions& o) : LinuxDesktop(o) {}
  Error StartNewCopy() override {
    ++newCopies;
    return {};
  }
  int newCopies = 0;
};

class UISandbox : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    user = std::make_unique<WorldUser>("vt-uihome-");
    home = user->home;
    desktop = std::make_unique<TestDesktop>(WorldUser::Desktop());
    app::Options o = user->Options();
    o.UpdateKey = worldFeed().key;
    o.UpdateFolder = home / "downloads";
    fs::create_directories(o.UpdateFolder);
    app::Settings s;
    s.path = home / "settings.json";
    o.Settings = s;
    o.CommandLine = true;  // no timers: each step is driven by the test
    a = std::make_unique<app::App>(o, app::Parts{&loop, desktop.get(), nullptr});
    a->SetView(&view);
    a->applyLocale("en");
    a->makeServices();
    fonts = std::make_unique<ui::uiFonts>(ui::newUIFonts());
    window = std::make_unique<QWidget>();
    homePage = new ui::HomePage(window.get(), *fonts, ui::HomeTexts{});
    loginPage = new ui::LoginPage(window.get(), *fonts, ui::LoginTexts{});
    makeParts();
    a->start();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(a->serviceDown) << a->helloError.Text();
  }
  void makeParts() {
    view.parts = nullptr;
    parts = std::make_unique<ui::ViewParts>(window.get(), *a, *fonts, [this] { ++view.shown; });
    parts->ask = [](QWidget*, const std::string&, const std::string&) { return true; };
    parts->attachHome(homePage);
    parts->attachLogin(loginPage);
    view.parts = parts.get();
    ASSERT_FALSE(parts->buildTray());
  }
  void TearDown() override {
    view.afterRender = nullptr;
    view.banner = nullptr;
    if (a && a->phase == app::phaseHome) {
      a->signOut();
      settle();
    }
    if (a && a->settings->KillSwitch) {
      a->restoreInternet();
      settle();
    }
    view.parts = nullptr;
    parts.reset();
    window.reset();
    QApplication::processEvents();
    a.reset();
    user.reset();
  }
  bool settle(std::chrono::seconds limit = 90s) {
    return loop.RunUntil(
        [this] {
          QApplication::processEvents();
          return a->Idle() || loop.Quitted();
        },
        limit);
  }
  void login(const std::string& email, const std::string& code = "") {
    a->login(email, kPassword, code);
    ASSERT_TRUE(settle());
    ASSERT_EQ(a->phase, app::phaseHome) << a->errorMsg;
  }
  void connect() {
    a->connect();
    ASSERT_TRUE(settle());
    ASSERT_EQ(a->conn, app::connConnected) << a->errorMsg;
  }

  app::EventLoop loop;
  std::unique_ptr<WorldUser> user;
  fs::path home;
  std::unique_ptr<TestDesktop> desktop;
  PartsView view;
  std::unique_ptr<app::App> a;
  std::unique_ptr<ui::uiFonts> fonts;
  std::unique_ptr<QWidget> window;
  ui::HomePage* homePage = nullptr;
  ui::LoginPage* loginPage = nullptr;
  std::unique_ptr<ui::ViewParts> parts;
};

QString T(const std::string& key) { return QString::fromStdString(i18n::T(key)); }

// Publishes a release of a small test package at version in the good feed, signed with the
// world's release key. Installed, its maintainer script writes a line to record; its payload
// of incompressible bytes makes the download take many reads.
void publishProbe(const std::string& version, const fs::path& work, const fs::path& record) {
  const std::string name = "veltrin-update-probe";
  fs::path src = work / "probe";
  fs::remove_all(src);
  fs::create_directories(src / "DEBIAN");
  fs::create_directories(src / work.relative_path());
  std::ofstream(src / "DEBIAN" / "control") << "Package: " << name << "\nVersion: " << version
                                            << "\nArchitecture: all\nMaintainer: Veltrin tests <tests@veltrin.test>\n"
                                               "Description: update test package\n";
  std::ofstream(src / "DEBIAN" / "postinst")
      << "#!/bin/sh\necho \"" << name << " " << version << " $1\" >>" << record.string() << "\n";
  fs::permissions(src / "DEBIAN" / "postinst", fs::perms(0755));
  ASSERT_EQ(sh("head -c 1048576 /dev/urandom >" + (src / work.relative_path() / "payload").string()), 0);
  fs::path deb = work / "probe.deb";
  ASSERT_EQ(sh("dpkg-deb --root-owner-group -Zgzip --build " + src.string() + " " + deb.string()), 0);
  std::string package = base::ReadFile(deb).value();
  update::Sha256 digest;
  digest.Update(package);
  update::Manifest m;
  m.Version = version;
  m.Notes = {{"en", "Test release " + version}};
  const std::string file = "veltrin_" + version + "_amd64.deb";
  m.X64 = update::Asset{"https://account.veltrin.net/downloads/linux/" + file, digest.HexSum(),
                        static_cast<std::int64_t>(package.size())};
  m.Signature = update::Sign(worldFeed().seed, m).value();
  const Feed& f = worldFeed();
  fs::create_directories(f.linuxDir);
  ASSERT_FALSE(base::WriteFileAtomic(f.linuxDir / file, package, fs::perms(0644)));
  ASSERT_FALSE(base::WriteFileAtomic(f.linuxDir / "latest.json", update::Encode(m).value(), fs::perms(0644)));
}

bool probeInstalled() {
  return base::ReadFile(QtWorld::root / "dpkg" / "status").value_or("").find("Package: veltrin-update-probe") !=
         std::string::npos;
}

// First: the tray host is started half-way through.
TEST_F(UISandbox, TrayFollowsTheSessionWithoutAndWithATrayHost) {
  EXPECT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a bare X server has no tray";
  ui::Tray* t = parts->tray.get();
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(t->trayToggle->isVisible());
  EXPECT_FALSE(t->traySignOut->isVisible());
  EXPECT_TRUE(t->trayOpen->isVisible());
  EXPECT_EQ(t->trayStatus->text(), T("status.not_protected"));

  login("demo@veltrin.test");
  EXPECT_TRUE(t->trayToggle->isVisible());
  EXPECT_TRUE(t->traySignOut->isVisible());
  EXPECT_EQ(t->trayToggle->text(), T("home.connect"));
  a->connect();
  EXPECT_EQ(t->trayStatus->text(), T("status.connecting"));
  EXPECT_FALSE(t->trayToggle->isEnabled());
  EXPECT_EQ(t->trayToggle->text(), T("home.connect"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(a->conn, app::connConnected) << a->errorMsg;
  EXPECT_EQ(t->trayToggle->text(), T("home.disconnect"));
  EXPECT_TRUE(t->trayToggle->isEnabled());
  EXPECT_EQ(t->icon.icon().cacheKey(), t->trayIcons[1].cacheKey());
  std::string city = a->currentServer()->DisplayCity();
  EXPECT_EQ(t->icon.toolTip().toStdString(), "Veltrin: " + i18n::T("status.protected") + " – " + city);

  ASSERT_TRUE(QtWorld::x.StartTrayHost());
  ASSERT_TRUE(loop.RunUntil(
      [] {
        QApplication::processEvents();
        return QSystemTrayIcon::isSystemTrayAvailable();
      },
      10s))
      << "trayer did not take the tray";
  makeParts();
  t = parts->tray.get();
  ASSERT_TRUE(loop.RunUntil(
      [t] {
        QApplication::processEvents();
        return t->icon.geometry().isValid() && !t->icon.geometry().isEmpty();
      },
      10s))
      << "the icon was not placed in the tray";
  EXPECT_EQ(t->icon.icon().cacheKey(), t->trayIcons[1].cacheKey());
  // A real left click on the icon, through the X server and the tray host, shows the window.
  // The click goes where the X server has the icon's own window once the host has mapped it
  // (the host places the icon first and maps it later).
  WId iconWindow = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (std::string(w->metaObject()->className()) == "QSystemTrayIconSys") iconWindow = w->winId();
  }
  ASSERT_NE(iconWindow, 0u) << "the icon has a window of its own";
  int x = -1, y = -1, w = 0, h = 0;
  EXPECT_TRUE(loop.RunUntil(
      [&] {
        QApplication::processEvents();
        const std::string info = output("xwininfo -id " + std::to_string(iconWindow));
        if (info.find("Map State: IsViewable") == std::string::npos) return false;
        auto field = [&](const std::string& name) {
          size_t at = info.find(name);
          return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
        };
        x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
        w = field("Width:"), h = field("Height:");
        return x >= 0 && y >= 0 && w > 0 && h > 0;
      },
      10s))
      << "the host never mapped the icon";
  const int shownBefore = view.shown;
  ASSERT_EQ(sh("xdotool mousemove --sync " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2) + " click 1"),
            0);
  EXPECT_TRUE(loop.RunUntil(
      [&] {
        QApplication::processEvents();
        return view.shown > shownBefore;
      },
      10s))
      << "a left click on the tray icon shows the window";
  t->trayToggle->trigger();
  EXPECT_FALSE(t->trayToggle->isEnabled()) << "disconnecting";
  EXPECT_EQ(t->trayToggle->text(), T("home.disconnect"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->conn, app::connDisconnected);
  EXPECT_EQ(t->trayToggle->text(), T("home.connect"));
  EXPECT_EQ(t->icon.icon().cacheKey(), t->trayIcons[0].cacheKey());
}

TEST_F(UISandbox, KillSwitchFromTheSettingsAndRestoringTheInternet) {
  login("demo@veltrin.test");
  connect();
  view.OpenDialog(app::Dialog::Settings);
  ASSERT_TRUE(settle());
  ui::SettingsDialog* d = parts->settingsDlg;
  ASSERT_TRUE(d);
  EXPECT_FALSE(killSwitchTable());
  d->killBox->click();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  EXPECT_TRUE(killSwitchTable()) << "the kill switch reached the client's firewall";
  d->reject();

  a->disconnect();
  ASSERT_TRUE(settle());
  ASSERT_EQ(a->conn, app::connDisconnected);
  EXPECT_TRUE(a->trafficBlocked());
  EXPECT_FALSE(outsideReachable()) << "the filters stay after the disconnect";
  EXPECT_FALSE(parts->blocked->isHidden()) << "the home page says so";
  EXPECT_TRUE(parts->tray->trayRestore->isVisible());

  parts->blocked->restore->onClick(1);
  EXPECT_FALSE(parts->blocked->restore->buttonEnabled());
  ASSERT_TRUE(settle());
  EXPECT_FALSE(killSwitchTable());
  EXPECT_TRUE(outsideReachable()) << "traffic flows again";
  EXPECT_TRUE(parts->blocked->isHidden());
  EXPECT_FALSE(parts->tray->trayRestore->isVisible());
  EXPECT_EQ(a->infoMsg, i18n::T("restore.done"));
  EXPECT_FALSE(a->settings->KillSwitch);
}

// Signed out while the kill switch holds the filters (the tunnel went with the session): the
// sign-in page says so and its button brings traffic back.
TEST_F(UISandbox, SignedOutBehindTheKillSwitchTheSignInPageRestoresTheInternet) {
  login("demo@veltrin.test");
  connect();
  a->setServicePref(std::nullopt, true);
  ASSERT_TRUE(settle());
  ASSERT_TRUE(killSwitchTable()) << a->errorMsg;
  a->signOut();
  ASSERT_TRUE(settle());
  a->pollStatus();
  ASSERT_TRUE(settle());
  ASSERT_EQ(a->phase, app::phaseLogin);
  ASSERT_EQ(a->conn, app::connDisconnected);
  EXPECT_FALSE(outsideReachable()) << "the filters stay after the sign-out";
  EXPECT_FALSE(parts->loginBlocked->isHidden()) << "the sign-in page says so";
  EXPECT_TRUE(parts->blocked->isHidden());

  parts->loginBlocked->restore->onClick(1);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(killSwitchTable());
  EXPECT_TRUE(outsideReachable()) << "traffic flows again";
  EXPECT_TRUE(parts->loginBlocked->isHidden());
  EXPECT_EQ(a->infoMsg, i18n::T("restore.done"));
}

TEST_F(UISandbox, DeviceLimitDialogThenRemovingDevicesFromTheSettings) {
  login("full@veltrin.test");
  ui::DeviceLimitDialog* limit = parts->limitDlg;
  ASSERT_TRUE(limit) << "the account is at its limit";
  ASSERT_EQ(limit->removeButtons.size(), 2u);
  limit->removeButtons.begin()->second->click();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(view.DialogOpen(app::Dialog::DeviceLimit));
  EXPECT_NE(a->ownDeviceID, 0) << "enrolment finished";
  EXPECT_TRUE(a->errorMsg.empty()) << a->errorMsg;
  EXPECT_EQ(BackendDevices("full@veltrin.test"), 2u);

  view.OpenDialog(app::Dialog::Settings);
  ASSERT_TRUE(settle());
  ui::SettingsDialog* d = parts->settingsDlg;
  ASSERT_EQ(d->removeButtons.size(), 2u);
  std::int64_t other = 0;
  for (const auto& [id, b] : d->removeButtons) other = id == a->ownDeviceID ? other : id;
  d->removeButtons.at(other)->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(BackendDevices("full@veltrin.test"), 1u);
  ASSERT_EQ(d->removeButtons.size(), 1u) << "the list was refreshed";
  EXPECT_EQ(d->removeButtons.begin()->first, a->ownDeviceID);

  d->removeButtons.begin()->second->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_EQ(a->infoMsg, i18n::T("msg.device_removed"));
  EXPECT_FALSE(view.DialogOpen(app::Dialog::Settings));
  EXPECT_EQ(BackendDevices("full@veltrin.test"), 0u);
}

TEST_F(UISandbox, DeleteDialogErrorsClearAndFocusTheirField) {
  a->login("totp@veltrin.test", kPassword, "");
  ASSERT_TRUE(settle());
  login("totp@veltrin.test", WorldTotp());
  view.OpenDialog(app::Dialog::Settings);
  ASSERT_TRUE(settle());
  parts->settingsDlg->onDeleteAccount(parts->settingsDlg);
  ui::DeleteAccountDialog* d = parts->deleteDlg;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->parentWidget(), parts->settingsDlg.data());
  EXPECT_TRUE(d->code->isVisible()) << "the account has an authenticator";

  d->password->setText("not the password");
  d->code->setText("123456");
  d->understand->setChecked(true);
  ASSERT_TRUE(d->deleteEnabled());
  d->submit();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(d->password->text().isEmpty());
  EXPECT_EQ(d->focusWidget(), d->password);
  // The backend's own wording of the refusal, in the interface language.
  EXPECT_FALSE(d->errorLine->text().isEmpty());
  const QString passwordRefused = d->errorLine->text();

  d->password->setText(QString::fromStdString(kPassword));
  std::string wrong = WorldTotp() == "000000" ? "111111" : "000000";
  d->code->setText(QString::fromStdString(wrong));
  d->submit();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(d->code->text().isEmpty());
  EXPECT_EQ(d->focusWidget(), d->code);
  EXPECT_FALSE(d->errorLine->text().isEmpty());
  EXPECT_NE(d->errorLine->text(), passwordRefused) << "each refusal says what was wrong";
  EXPECT_EQ(a->phase, app::phaseHome) << "nothing was deleted";
  BackendCtl("reset-rate-limits", "");
}

// The update path as a user takes it: the offer in the banner and the tray, "update now" in
// the banner, the download's progress in the banner, then the end. A package that does not
// match its signed digest ends in the untrusted state with nothing installed; a good release
// is installed by the real apply-update and the program makes way for the new copy.
TEST_F(UISandbox, UpdateFromTheBannerEndsUntrustedOrInstalled) {
  auto* banner = new ui::Banner(window.get(), *fonts, ui::colAccent, ui::bannerIconUpdate);
  banner->setGeometry(0, 0, 440, 60);
  banner->hide();
  view.banner = banner;
  window->resize(440, 700);
  window->show();
  struct Seen {
    double progress;
    std::string message;
  };
  std::vector<Seen> seen;
  view.afterRender = [&] {
    if (a->updPhase == app::updDownloading && banner->isVisible())
      seen.push_back({banner->progress(), banner->message()});
  };
  // The banner's action pill, clicked where it is drawn.
  auto updateNow = [&] {
    ui::testing::paint(*banner);
    auto pill =
        std::find_if(banner->regions.begin(), banner->regions.end(), [](const ui::hitRegion& r) { return r.id == 1; });
    ASSERT_NE(pill, banner->regions.end()) << "no update button in the banner";
    const QPoint c = ui::toQPoint(pill->r.center());
    ui::testing::press(*banner, c.x(), c.y());
    ui::testing::release(*banner, c.x(), c.y());
    EXPECT_EQ(a->updPhase, app::updDownloading);
  };
  auto checkNow = [&] {
    a->checkUpdate(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(a->upd) << "no update offered";
  };

  ASSERT_EQ(BackendCtl("update-feed", "tampered-package").find("error"), std::string::npos);
  EXPECT_TRUE(banner->isHidden()) << "nothing is offered before a check";
  ASSERT_NO_FATAL_FAILURE(checkNow());
  const std::string offered = a->upd->Version.String();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->message().rfind(i18n::T("update.available", offered), 0), 0u) << banner->message();
  EXPECT_EQ(banner->action(), i18n::T("update.action"));
  EXPECT_TRUE(parts->tray->trayUpdate->isVisible());
  EXPECT_EQ(parts->tray->trayUpdate->text().toStdString(), i18n::T("update.tray_menu", offered));
  ASSERT_NO_FATAL_FAILURE(updateNow());
  ASSERT_TRUE(settle());
  EXPECT_EQ(banner->message(), i18n::T("update.untrusted"));
  EXPECT_EQ(banner->action(), i18n::T("update.action")) << "the user may try again";
  EXPECT_LT(banner->progress(), 0) << "no progress bar once it failed";
  EXPECT_FALSE(seen.empty()) << "the download showed its progress";
  EXPECT_FALSE(loop.Quitted());
  EXPECT_EQ(desktop->newCopies, 0);
  EXPECT_FALSE(probeInstalled());

  const fs::path record = QtWorld::root / "record";
  ASSERT_NO_FATAL_FAILURE(publishProbe("0.4.0", QtWorld::root, record));
  ASSERT_EQ(BackendCtl("update-feed", "good").find("error"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(checkNow());
  EXPECT_EQ(banner->message(), i18n::T("update.available", "0.4.0") + " – Test release 0.4.0");
  EXPECT_EQ(parts->tray->trayUpdate->text().toStdString(), i18n::T("update.tray_menu", "0.4.0"));
  seen.clear();
  ASSERT_NO_FATAL_FAILURE(updateNow());
  ASSERT_TRUE(settle());
  ASSERT_TRUE(loop.Quitted()) << a->updTrust.Text();
  EXPECT_EQ(loop.ExitCode(), 0);
  EXPECT_EQ(desktop->newCopies, 1);
  EXPECT_EQ(banner->message(), i18n::T("update.starting")) << "the last thing shown before the new copy";
  ASSERT_GT(seen.size(), 1u) << "the download of a megabyte showed its progress in steps";
  for (const Seen& s : seen) {
    EXPECT_EQ(s.message, i18n::T("update.downloading", "0.4.0", static_cast<int>(std::trunc(100 * s.progress))));
  }
  EXPECT_TRUE(
      std::is_sorted(seen.begin(), seen.end(), [](const Seen& x, const Seen& y) { return x.progress < y.progress; }));
  EXPECT_EQ(seen.back().progress, 1.0);
  EXPECT_TRUE(probeInstalled());
  EXPECT_EQ(base::ReadFile(record).value_or(""), "veltrin-update-probe 0.4.0 configure\n");
  EXPECT_TRUE(fs::is_empty(home / "downloads")) << "the download is not left behind";
}

}  // namespace
}  // namespace veltrin::testing

// Registered before main runs; the environment is set up only inside the client machine.
static ::testing::Environment* const qtWorld = ::testing::AddGlobalTestEnvironment(new veltrin::testing::QtWorld);
