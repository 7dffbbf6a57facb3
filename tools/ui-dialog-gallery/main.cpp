// Renders the dialogs of the account and the settings, the tray menu, and the home and sign-in
// pages while the kill switch blocks the internet, with sample data, one PNG file each per
// language.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "i18n/i18n.h"
#include "ui/qt/account_dialogs.h"
#include "ui/qt/blocked_strip.h"
#include "ui/qt/components.h"
#include "ui/qt/home_page.h"
#include "ui/qt/login_page.h"
#include "ui/qt/settings_dialog.h"
#include "ui/qt/tray.h"
#include "update/semver.h"

namespace {

using namespace veltrin;
using namespace veltrin::ui;
using i18n::T;

void offerUpdate(app::App& a);

// An App holding sample state only: no service, no backend, nothing started.
std::unique_ptr<app::App> sampleApp(app::EventLoop& loop) {
  app::Options o;
  o.Settings = app::Settings{};
  o.Settings->KillSwitch = true;
  o.Settings->AutoConnect = true;
  o.UpdateKey = base::Bytes(32, 1);  // a release build: updates on (nothing is checked here)
  auto a = std::make_unique<app::App>(o, app::Parts{&loop, nullptr, nullptr});
  a->phase = app::phaseHome;
  a->email = "anna.lindqvist@example.se";
  a->twoFactor = true;
  api::SubscriptionInfo sub;
  sub.Active = true;
  sub.State = "active";
  sub.PlanName = "Premium";
  sub.DaysLeft = 23;
  sub.ExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now() + std::chrono::hours(24 * 23));
  sub.MaxDevices = 5;
  sub.DevicesUsed = 3;
  a->subscription = sub;
  auto device = [](std::int64_t id, std::string name, std::optional<std::string> platform) {
    api::Device d;
    d.ID = id;
    d.Name = std::move(name);
    d.PublicKey = "key" + std::to_string(id);
    d.Platform = std::move(platform);
    return d;
  };
  a->devices = {device(11, "anna-thinkpad", "linux"), device(12, "Anna’s iPhone", "ios"),
                device(13, "Living room TV", "androidtv")};
  a->ownDeviceID = 11;
  api::DeviceLimitInfo limit;
  limit.MaxDevices = 2;
  limit.DevicesUsed = 2;
  limit.Devices = {{21, "anna-desktop", "windows"}, {22, "Pixel 8", "android"}, {23, "Old laptop", std::nullopt}};
  a->deviceLimit = limit;
  api::Server s;
  s.ID = 1;
  s.Name = "se1";
  s.City = "Stockholm";
  s.CountryCode = "SE";
  a->servers = {s};
  offerUpdate(*a);
  return a;
}

bool save(QWidget* w, const QString& path) {
  w->show();
  // A dialog is shot as a user first sees it, active with its focus frame. The X server's focus
  // events for the window hidden before and for this one arrive some time after the show, so
  // the shot waits until this one has been active for a while (at most two seconds).
  if (w->windowType() != Qt::Popup) {
    w->activateWindow();
    QElapsedTimer waited, active;
    waited.start();
    bool wasActive = false;
    while (waited.elapsed() < 2000) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      const bool now = w->isActiveWindow();
      if (now && !wasActive) active.start();
      wasActive = now;
      if (now && active.elapsed() >= 150) break;
      if (!now) w->activateWindow();
    }
  }
  QApplication::processEvents();
  const QPixmap shot = w->grab();
  w->hide();
  if (!shot.save(path)) {
    std::fprintf(stderr, "ui-dialog-gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  return true;
}

// An update on offer, as a finished check leaves it.
void offerUpdate(app::App& a) {
  update::Result r;
  r.Version = update::ParseVersion("0.4.0").value();
  r.Available = true;
  a.upd = r;
}

bool dialogs(app::App& a, const uiFonts& fonts, const QString& prefix) {
  bool ok = true;
  {
    SettingsDialog d(nullptr, a, fonts);
    ok &= save(&d, prefix + "settings.png");
  }
  {
    // The whole content at once, so that no section hides below the fold. (A new dialog: one
    // shown again after a hide is not made active again by an X server without a window manager.)
    SettingsDialog d(nullptr, a, fonts);
    d.resize(470, 1500);
    ok &= save(&d, prefix + "settings-full.png");
  }
  {
    DeleteAccountDialog d(nullptr, a, fonts, nullptr);
    d.password->setText("password");
    d.understand->setChecked(true);
    d.errorLine->setText(QString::fromStdString(T("del.err.totp_invalid")));
    ok &= save(&d, prefix + "delete-account.png");
  }
  {
    DeviceLimitDialog d(nullptr, a, fonts);
    ok &= save(&d, prefix + "device-limit.png");
  }
  return ok;
}

// The home page (signed in) or the sign-in page under the header bar with the blocked-internet
// strip, as the window shows them.
bool blockedPage(const uiFonts& fonts, bool signedIn, const QString& path) {
  QWidget page;
  QPalette pal = page.palette();
  pal.setColor(QPalette::Window, toQColor(darkBg));
  page.setPalette(pal);
  page.setAutoFillBackground(true);
  auto* box = new QVBoxLayout(&page);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* header = new HeaderBar(&page, fonts);
  box->addWidget(header);
  if (!signedIn) {
    auto* login = new LoginPage(&page, fonts, catalogueLoginTexts());
    BlockedStrip::IntoLogin(login, fonts, nullptr)->show();
    login->setFixedHeight(640 - 58);
    box->addWidget(login);
    page.setFixedWidth(440);
    return save(&page, path);
  }
  header->setEmail("anna.lindqvist@example.se");
  auto* home = new HomePage(&page, fonts,
                            {.locations = T("home.locations"),
                             .refresh = T("common.refresh"),
                             .settings = T("home.settings"),
                             .signOut = T("home.sign_out"),
                             .serviceDown = T("svc.not_running")});
  BlockedStrip::IntoHome(home, fonts, nullptr)->show();
  heroState st;
  st.headline = T("status.not_protected");
  st.city = "Stockholm";
  st.country = "SE";
  st.button = T("home.connect");
  home->hero->Set(st);
  home->subCard->Set(darkGreen, darkText, "Premium",
                     T("sub.valid_until", i18n::Date(std::chrono::sys_days(std::chrono::year(2027) / 3 / 1))), "");
  home->subCard->show();
  home->serverList->SetItems(
      {{.id = 1, .city = "Stockholm", .name = "se-sto-01", .code = "SE", .load = 4, .online = true},
       {.id = 2, .city = "Oslo", .name = "no-osl-01", .code = "NO", .load = 19, .online = true}});
  home->serverList->SetSelected(1);
  home->setFixedHeight(760 - 58);
  box->addWidget(home);
  page.setFixedWidth(440);
  return save(&page, path);
}

}  // namespace

int main(int argc, char** argv) {
  QString out, scale = "1", langs = "all";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--out") out = argv[i + 1];
    if (flag == "--scale") scale = argv[i + 1];
    if (flag == "--langs") langs = argv[i + 1];
  }
  if (out.isEmpty()) {
    std::fprintf(stderr, "usage: ui-dialog-gallery --out DIR [--scale S] [--langs all|en,sv,...]\n");
    return 2;
  }
  qputenv("QT_SCALE_FACTOR", scale.toUtf8());
  QApplication qapp(argc, argv);
  if (Error err = i18n::Load()) {
    std::fprintf(stderr, "ui-dialog-gallery: %s\n", err.Text().c_str());
    return 1;
  }
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "ui-dialog-gallery: cannot create %s\n", qPrintable(out));
    return 1;
  }
  std::vector<std::string> codes;
  for (const i18n::Language& l : i18n::Languages()) {
    if (langs == "all" || langs.split(',').contains(QString::fromUtf8(l.code.data(), l.code.size()))) {
      codes.emplace_back(l.code);
    }
  }
  const uiFonts fonts = newUIFonts();
  app::EventLoop loop;
  std::unique_ptr<app::App> a = sampleApp(loop);
  bool ok = true;
  for (const std::string& code : codes) {
    i18n::SetLocale(code);
    const QString prefix = out + "/" + QString::fromStdString(code) + "-x" + scale + "-";
    ok &= dialogs(*a, fonts, prefix);
    ok &= blockedPage(fonts, true, prefix + "home-blocked.png");
    ok &= blockedPage(fonts, false, prefix + "login-blocked.png");
    if (code == "en" || code == "sv") {
      Result<std::unique_ptr<Tray>> tray = Tray::Build(*a, {[] {}, [] {}, [] {}});
      // Disconnected behind the kill switch, with an update offered: every entry shows.
      if (tray) {
        (*tray)->renderTray();
        ok &= save(&(*tray)->menu, prefix + "tray-menu.png");
      } else {
        std::fprintf(stderr, "ui-dialog-gallery: no tray menu for %s: %s\n", code.c_str(), tray.error().Text().c_str());
        ok = false;
      }
    }
  }
  return ok ? 0 : 1;
}
