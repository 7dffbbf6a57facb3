// The tray icon's menu and tooltip per phase and connection state, the offer to restore a
// blocked internet, and renders that change nothing touching nothing.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "parts_fixture.h"

namespace veltrin::testing {
namespace {

// Unlike the dialogs' helper, this one takes a text key and returns its translation.
QString q(const std::string& key) { return QString::fromStdString(i18n::T(key)); }

// The cuts fall at 120 code points: after the prefix, 111 x's fill it exactly, 110 leave 119, and
// an empty state leaves only the prefix.
TEST(TrayTooltip, IsCutToOneHundredTwentyCodePoints) {
  struct Case {
    std::string state;
    qsizetype length;
  };
  // "Veltrin: " is nine code points; "å" and "€" are one code point each, several bytes.
  for (const Case& c : {Case{std::string(130, 'x'), 120}, Case{std::string(111, 'x'), 120},
                        Case{std::string(110, 'x'), 119}, Case{"", 9}}) {
    EXPECT_EQ(ui::Tray::tooltip(c.state).toUcs4().size(), c.length) << c.state.size();
  }
  // 130 euro signs are cut by code point rather than by byte, so the tip still ends on a whole
  // euro sign.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "€";
  QString tip = ui::Tray::tooltip(wide);
  EXPECT_EQ(tip.toUcs4().size(), 120);
  EXPECT_TRUE(tip.endsWith(QString::fromUtf8("€")));
}

TEST_F(PartsFixture, TrayMenuFollowsPhaseAndConnection) {
  makeUI({}, false);
  ui::Tray* t = parts->tray.get();
  // Signed out: status, open, settings and quit only.
  EXPECT_EQ(a->phase, app::phaseLogin);
  EXPECT_FALSE(t->trayToggle->isVisible());
  EXPECT_FALSE(t->traySignOut->isVisible());
  EXPECT_FALSE(t->trayRenew->isVisible());
  EXPECT_FALSE(t->trayUpdate->isVisible());
  EXPECT_FALSE(t->trayRestore->isVisible());
  EXPECT_TRUE(t->trayOpen->isVisible());
  EXPECT_TRUE(t->traySettings->isVisible());
  EXPECT_TRUE(t->trayQuit->isVisible());
  // Signed out, the default action opens the window, and the status line is an entry that cannot
  // be picked.
  EXPECT_EQ(t->menu.defaultAction(), t->trayOpen);
  EXPECT_FALSE(t->trayStatus->isEnabled());
  // The signed-out App and parts are dropped so that makeUI can build a signed-in pair.
  parts.reset();
  a.reset();

  makeUI();
  t = parts->tray.get();
  ASSERT_EQ(a->phase, app::phaseHome);
  struct Case {
    app::ConnState conn;
    std::string text;  // the toggle's text
    bool enabled;
    std::string state;  // the status line
  };
  const std::string connected = i18n::T("status.protected") + " – Stockholm";
  // A transition keeps the toggle's previous text but disables it. The tooltip is "Veltrin: "
  // followed by the status line, and the second icon is used only while connected.
  for (const Case& c : {Case{app::connDisconnected, "home.connect", true, i18n::T("status.not_protected")},
                        Case{app::connConnecting, "home.connect", false, i18n::T("status.connecting")},
                        Case{app::connConnected, "home.disconnect", true, connected},
                        Case{app::connDisconnecting, "home.disconnect", false, i18n::T("status.disconnecting")}}) {
    SCOPED_TRACE(c.state);
    a->conn = c.conn;
    parts->render();
    EXPECT_TRUE(t->trayToggle->isVisible());
    EXPECT_TRUE(t->traySignOut->isVisible());
    EXPECT_TRUE(t->trayRenew->isVisible());
    EXPECT_EQ(t->trayToggle->text(), q(c.text)) << "a transition keeps the text it had";
    EXPECT_EQ(t->trayToggle->isEnabled(), c.enabled);
    EXPECT_EQ(t->trayStatus->text().toStdString(), c.state);
    EXPECT_EQ(t->icon.toolTip().toStdString(), "Veltrin: " + c.state);
    EXPECT_EQ(t->icon.icon().cacheKey(), t->trayIcons[c.conn == app::connConnected ? 1 : 0].cacheKey());
  }
  // A server without a city is named by its name.
  a->servers[0].City.clear();
  a->conn = app::connConnected;
  parts->render();
  EXPECT_EQ(t->trayStatus->text().toStdString(), i18n::T("status.protected") + " – se1");
}

TEST_F(PartsFixture, RendersThatChangeNothingLeaveTheTrayAlone) {
  makeUI();
  ui::Tray& t = *parts->tray;
  // updates counts the tray's changes: renders with the same state add none, and one changed
  // connection state adds one.
  int before = t.updates;
  parts->render();
  parts->render();
  EXPECT_EQ(t.updates, before);
  a->conn = app::connConnecting;
  parts->render();
  EXPECT_EQ(t.updates, before + 1);
}

TEST_F(PartsFixture, TrayAndHomeOfferToRestoreABlockedInternet) {
  app::Settings s;
  // s.intact together with the kill switch makes the App report traffic as blocked, so both the
  // tray and the home strip offer a restore.
  s.intact = true;
  s.KillSwitch = true;
  makeUI(s);
  // The home page is parented to the window, which frees it.
  auto* home = new ui::HomePage(window.get(), *fonts, ui::HomeTexts{});
  parts->attachHome(home);
  parts->render();
  ASSERT_TRUE(a->trafficBlocked());
  EXPECT_TRUE(parts->tray->trayRestore->isVisible());
  EXPECT_FALSE(parts->blocked->isHidden());

  // Closing the service's preference gate holds the request, so the disabled state can be seen
  // before the gate opens and the loop settles.
  svc->prefsGate.Close();
  parts->tray->trayRestore->trigger();
  EXPECT_FALSE(parts->tray->trayRestore->isEnabled()) << "waits for the service";
  EXPECT_FALSE(parts->blocked->restore->buttonEnabled());
  svc->prefsGate.Open();
  ASSERT_TRUE(settleUI());
  EXPECT_FALSE(parts->tray->trayRestore->isVisible());
  EXPECT_TRUE(parts->blocked->isHidden());
  EXPECT_FALSE(a->settings->KillSwitch);
  ASSERT_FALSE(svc->prefs.empty());
  // The last preferences sent turn the kill switch off.
  EXPECT_EQ(svc->prefs.back().KillSwitch, std::optional<bool>(false));
}

// Signed out, the sign-in page carries the offer; its button restores as the home page's does,
// and the strip of the page that is not in use stays hidden.
TEST_F(PartsFixture, SignInPageOffersToRestoreABlockedInternet) {
  app::Settings s;
  s.intact = true;
  s.KillSwitch = true;
  makeUI(s, false);
  auto* home = new ui::HomePage(window.get(), *fonts, ui::HomeTexts{});
  auto* login = new ui::LoginPage(window.get(), *fonts, ui::LoginTexts{});
  parts->attachHome(home);
  parts->attachLogin(login);
  parts->render();
  ASSERT_EQ(a->phase, app::phaseLogin);
  ASSERT_TRUE(a->trafficBlocked());
  // Signed out, only the sign-in page's strip shows, and it sits first in that page's layout.
  EXPECT_FALSE(parts->loginBlocked->isHidden());
  EXPECT_TRUE(parts->blocked->isHidden());
  EXPECT_EQ(parts->loginBlocked->restore->text(), i18n::T("restore.button"));
  EXPECT_EQ(login->layout()->indexOf(parts->loginBlocked), 0) << "above the badge, where it is seen first";

  svc->prefsGate.Close();
  // Calling onClick directly starts the restore. Both the strip's button and the tray entry stay
  // disabled until the service answers, and afterwards the App reports the restore as done.
  parts->loginBlocked->restore->onClick(1);
  EXPECT_FALSE(parts->loginBlocked->restore->buttonEnabled()) << "waits for the service";
  EXPECT_FALSE(parts->tray->trayRestore->isEnabled());
  svc->prefsGate.Open();
  ASSERT_TRUE(settleUI());
  EXPECT_TRUE(parts->loginBlocked->isHidden());
  EXPECT_FALSE(parts->tray->trayRestore->isVisible());
  EXPECT_FALSE(a->settings->KillSwitch);
  EXPECT_EQ(a->infoMsg, i18n::T("restore.done"));
  ASSERT_FALSE(svc->prefs.empty());
  EXPECT_EQ(svc->prefs.back().KillSwitch, std::optional<bool>(false));
}

}  // namespace
}  // namespace veltrin::testing
