// The tray, the settings and account dialogs and the restore offer against the real
// veltrin-service and the development backend, on a private X display inside the client
// machine: tray states with and without a tray host, the kill switch set in the settings
// reaching the firewall, restoring a blocked internet, the device-limit dialog and device
// removals, and the delete dialog's error handling.
#include <QApplication>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "api/curl_doer.h"
#include "app/app.h"
#include "app_integration/world.h"
#include "base/json.h"
#include "devbackend/totp.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/unix_socket.h"
#include "platform/linux/user_protector.h"
#include "ui/view_parts.h"
#include "ui_dialogs/parts_fixture.h"
#include "ui_dialogs/x_display.h"
#include "vault/store.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPassword = "veltrin-demo";

int sh(const std::string& cmd) {
  int ws = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}
bool killSwitchTable() { return sh("nft list table inet veltrin") == 0; }
bool outsideReachable() { return sh("ping -c1 -W1 192.0.2.130") == 0; }

// The display and the application object, once for the program (inside the namespace only).
class QtWorld : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(x.Start()) << "Xvfb did not start";
    static int argc = 1;
    static char name[] = "ui_sandbox_test";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app.reset();
    x.Stop();
  }
  static XDisplay x;
  std::unique_ptr<QApplication> app;
};
XDisplay QtWorld::x;

class UISandbox : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    home = fs::temp_directory_path() / ("vt-uihome-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    protector = std::make_unique<platform::linux::UserProtector>(home / "vault.key");
    platform::linux::DesktopOptions d;
    d.serviceTool = std::string(VELTRIN_BIN_DIR) + "/veltrin-service";
    desktop = std::make_unique<platform::linux::LinuxDesktop>(d);
    app::Options o;
    o.HTTP = std::make_shared<api::CurlDoer>();
    o.Service = std::make_shared<ipc::Client>(platform::linux::DialPipe());
    o.SecretStore = std::make_shared<vault::FileStore>(home / "vault", protector.get());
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
    view.parts = parts.get();
    ASSERT_FALSE(parts->buildTray());
  }
  void TearDown() override {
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
    fs::remove_all(home);
  }
  bool settle(std::chrono::seconds limit = 90s) {
    return loop.RunUntil(
        [this] {
          QApplication::processEvents();
          return a->Idle();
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
  size_t backendDevices(const std::string& email) {
    Result<base::Json> j = base::ParseJSON(BackendCtl("devices", email));
    if (!j || !j->contains("devices")) return 999;
    return (*j)["devices"].size();
  }
  std::string totp() {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return devbackend::Hotp(*devbackend::DecodeBase32("JBSWY3DPEHPK3PXP"), devbackend::TotpStep(now.count()), 6);
  }

  app::EventLoop loop;
  fs::path home;
  std::unique_ptr<platform::linux::UserProtector> protector;
  std::unique_ptr<platform::linux::LinuxDesktop> desktop;
  PartsView view;
  std::unique_ptr<app::App> a;
  std::unique_ptr<ui::uiFonts> fonts;
  std::unique_ptr<QWidget> window;
  ui::HomePage* homePage = nullptr;
  std::unique_ptr<ui::ViewParts> parts;
};

QString T(const std::string& key) { return QString::fromStdString(i18n::T(key)); }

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
  EXPECT_EQ(backendDevices("full@veltrin.test"), 2u);

  view.OpenDialog(app::Dialog::Settings);
  ASSERT_TRUE(settle());
  ui::SettingsDialog* d = parts->settingsDlg;
  ASSERT_EQ(d->removeButtons.size(), 2u);
  std::int64_t other = 0;
  for (const auto& [id, b] : d->removeButtons) other = id == a->ownDeviceID ? other : id;
  d->removeButtons.at(other)->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(backendDevices("full@veltrin.test"), 1u);
  ASSERT_EQ(d->removeButtons.size(), 1u) << "the list was refreshed";
  EXPECT_EQ(d->removeButtons.begin()->first, a->ownDeviceID);

  d->removeButtons.begin()->second->click();
  ASSERT_TRUE(settle());
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_EQ(a->infoMsg, i18n::T("msg.device_removed"));
  EXPECT_FALSE(view.DialogOpen(app::Dialog::Settings));
  EXPECT_EQ(backendDevices("full@veltrin.test"), 0u);
}

TEST_F(UISandbox, DeleteDialogErrorsClearAndFocusTheirField) {
  a->login("totp@veltrin.test", kPassword, "");
  ASSERT_TRUE(settle());
  login("totp@veltrin.test", totp());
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
  std::string wrong = totp() == "000000" ? "111111" : "000000";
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

}  // namespace
}  // namespace veltrin::testing

// Registered before main runs; the environment is set up only inside the client machine.
static ::testing::Environment* const qtWorld = ::testing::AddGlobalTestEnvironment(new veltrin::testing::QtWorld);
