// The main window as the App's view, on an App that is not started: what render makes of the
// App's state (pages, hero, header, banners, message bar), the hero's texts, the boxes, and the
// window's start without a tray.
#include "ui/qt/desktop_view.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>

#include "app/app_fakes.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "ui/qt/home_page.h"
#include "ui/qt/qt_loop.h"
#include "ui/qt/window_rules.h"
#include "ui_test_util.h"

namespace veltrin::ui {
namespace {

using i18n::T;
using std::chrono::seconds;

// Current Unix time in whole seconds, used to build Status timestamps relative to now.
std::int64_t unixNow() {
  return std::chrono::duration_cast<seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Builds an online server named "srv" plus its id; that name is what the hero shows when the city
// is blank.
api::Server server(std::int64_t id, std::string city, std::string code) {
  api::Server s;
  s.ID = id;
  s.Name = "srv" + std::to_string(id);
  s.City = std::move(city);
  s.CountryCode = std::move(code);
  s.Online = true;
  s.LoadPeers = 3;
  return s;
}

class DesktopViewTest : public ::testing::Test {
protected:
  // i18n::Load must report no error, and the locale is fixed to en so T() values match. The App
  // gets an in-memory secret store, a fake service, default settings, the Qt loop and a fake
  // desktop. It is never started, so tests set its fields directly and call Render.
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    i18n::SetLocale("en");
    app::Options o;
    o.SecretStore = std::make_shared<veltrin::testing::MemoryStore>();
    o.Service = std::make_shared<veltrin::testing::FakeService>();
    o.Settings = app::Settings{};
    // startHidden is read here, so a fixture subclass has to set it in its constructor, which runs
    // before SetUp.
    o.StartHidden = startHidden;
    a = std::make_unique<app::App>(o, app::Parts{&loop, &desktop, nullptr});
    view = std::make_unique<DesktopView>(*a);
  }
  // build is separate from SetUp so a test can set tray first; trayPresent is only replaced when
  // tray is true.
  void build() {
    if (tray) view->trayPresent = [] { return true; };
    ASSERT_FALSE(view->buildView());
  }
  void TearDown() override {
    // The view is released before the App because it was constructed with a reference to it.
    view.reset();
    a.reset();
  }
  const heroState& hero() { return view->home->hero->state(); }

  bool startHidden = false;
  bool tray = false;
  QtLoop loop;
  veltrin::testing::FakeDesktop desktop;
  std::unique_ptr<app::App> a;
  std::unique_ptr<DesktopView> view;
};

TEST_F(DesktopViewTest, RenderShowsOnePageAndTheAccountOnlyAtHome) {
  build();
  // Each phase maps to the index of its single visible page: loading 0, login 1, home 2.
  for (auto [phase, expected] : {std::pair{app::phaseLoading, 0}, {app::phaseLogin, 1}, {app::phaseHome, 2}}) {
    a->phase = phase;
    a->email = "anna@example.test";
    view->Render();
    QWidget* pages[] = {view->pageLoading, view->login, view->home};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(!pages[i]->isHidden(), i == expected) << "phase " << phase << " page " << i;
      // The visible page gets stretch 1000 in the column and the hidden ones 1, so it takes the
      // spare height.
      EXPECT_EQ(view->mw->column()->stretch(view->mw->column()->indexOf(pages[i])), i == expected ? 1000 : 1);
    }
    // The account email shows in the header only in phaseHome.
    EXPECT_EQ(view->header->email(), phase == app::phaseHome ? "anna@example.test" : "");
  }
  // The strip about the service shows only on the home page.
  a->serviceDown = true;
  // The phase is still phaseHome from the loop's last pass, so the service banner shows; switching
  // to login hides it.
  view->Render();
  EXPECT_FALSE(view->home->svcBanner->isHidden());
  a->phase = app::phaseLogin;
  view->Render();
  EXPECT_TRUE(view->home->svcBanner->isHidden());
}

TEST_F(DesktopViewTest, BusyLocksTheFormAndSignOut) {
  build();
  a->phase = app::phaseLogin;
  // busy disables the email field, swaps the button text and disables sign-out; clearing busy
  // restores all three.
  a->busy = true;
  view->Render();
  EXPECT_FALSE(view->login->email->isEnabled());
  EXPECT_EQ(view->login->button->text(), T("login.busy"));
  EXPECT_FALSE(view->home->bottom->signOutEnabled());
  a->busy = false;
  view->Render();
  EXPECT_TRUE(view->login->email->isEnabled());
  EXPECT_EQ(view->login->button->text(), T("login.button"));
  EXPECT_TRUE(view->home->bottom->signOutEnabled());
}

TEST_F(DesktopViewTest, MessageBarPrefersTheErrorAndItsCloseClearsBoth) {
  build();
  a->phase = app::phaseLogin;
  a->infoMsg = "copied";
  // With only infoMsg set, the bar shows it tinted 30% towards the accent colour; an errorMsg set
  // afterwards takes its place with a red tint.
  view->Render();
  EXPECT_FALSE(view->msgBar->isHidden());
  EXPECT_EQ(view->msgBar->text(), "copied");
  EXPECT_EQ(view->msgBar->tint(), mixColor(darkBg, colAccent, 0.3));
  a->errorMsg = "it failed";
  view->Render();
  EXPECT_EQ(view->msgBar->text(), "it failed");
  EXPECT_EQ(view->msgBar->tint(), mixColor(darkBg, darkRed, 0.3));

  view->mw->show();
  // The click lands where the close button is drawn once the window has its final size: wait
  // for the window to be shown and laid out before painting and pressing.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->mw.get()));
  QApplication::processEvents();
  // The close button is painted first so it can take the click, then pressed and released at its
  // centre; that clears both messages and hides the bar.
  IconButton& close = *view->msgBar->closeButton();
  testing::paint(close);
  testing::press(close, close.width() / 2, close.height() / 2);
  testing::release(close, close.width() / 2, close.height() / 2);
  EXPECT_TRUE(a->errorMsg.empty());
  EXPECT_TRUE(a->infoMsg.empty());
  EXPECT_TRUE(view->msgBar->isHidden());
}

TEST_F(DesktopViewTest, StripsAndBarsGrowTheWindowInsteadOfSqueezingTheHero) {
  build();
  a->phase = app::phaseHome;
  a->servers = {server(1, "Stockholm", "SE"), server(2, "Frankfurt", "DE")};
  a->subscription = api::SubscriptionInfo{.Active = true, .State = "active", .PlanName = "Premium", .DaysLeft = 364};
  view->Render();
  // Starting from the smallest window means the extra strip and the long message must grow it.
  view->mw->resize(kWindowWidth, kWindowMinHeight);
  view->mw->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->mw.get()));
  // The service strip and a two-line message together need more than the smallest window.
  a->serviceDown = true;
  a->errorMsg = "Reconnecting failed several times. Connect again when your network is back.";
  view->Render();
  // The window system applies the new size asynchronously.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    // Passes once the minimum height exceeds kWindowMinHeight and the actual height has caught up
    // with it.
    return view->mw->minimumHeight() > kWindowMinHeight && view->mw->height() >= view->mw->minimumHeight();
  })) << "the window stays "
      << view->mw->height() << " high";
  QApplication::processEvents();
  HomePage& home = *view->home;
  // The hero must keep its minimum height, and its bottom, mapped into window coordinates, must
  // not lie below the card's top.
  EXPECT_EQ(home.hero->height(), home.hero->minimumHeight()) << "the hero is squeezed";
  const int heroBottom = home.hero->mapTo(view->mw.get(), QPoint(0, home.hero->height())).y();
  const int cardTop = home.subCard->mapTo(view->mw.get(), QPoint(0, 0)).y();
  EXPECT_LE(heroBottom, cardTop) << "the card covers the hero's button";
}

TEST_F(DesktopViewTest, HeroFollowsTheConnection) {
  build();
  a->phase = app::phaseHome;
  // Server 2 has a blank city and country NO, used by the selection checks at the end.
  a->servers = {server(1, "Stockholm", "SE"), server(2, " ", "NO")};
  const std::int64_t now = unixNow();
  // up is connected 65 s with a 5 s old handshake; stale only moves the handshake back to 400 s,
  // which turns a connected hero degraded with the health note.
  ipc::Status up{
      .State = "connected", .ConnectedSince = now - 65, .LastHandshake = now - 5, .RxBytes = 2048, .TxBytes = 512};
  ipc::Status stale = up;
  stale.LastHandshake = now - 400;
  struct Case {
    app::ConnState conn;
    std::optional<ipc::Status> status;
    heroKind kind;
    std::string headline, button, note;
    bool buttonOn, enabled;
  };
  const Case cases[] = {
      {app::connDisconnected, std::nullopt, heroUnprotected, T("status.not_protected"), T("home.connect"), "", false,
       true},
      {app::connConnecting, std::nullopt, heroTransition, T("status.connecting"), T("status.connecting"), "", false,
       false},
      {app::connDisconnecting, up, heroTransition, T("status.disconnecting"), T("status.disconnecting"), "", false,
       false},
      {app::connConnected, up, heroProtected, T("status.protected"), T("home.disconnect"), T("status.encrypted"), true,
       true},
      {app::connConnected, stale, heroDegraded, T("status.protected"), T("home.disconnect"), T("health.stale"), true,
       true},
  };
  // Transition states disable the hero and show no note; only the degraded kind colours the note
  // amber.
  for (const Case& c : cases) {
    a->conn = c.conn;
    a->status = c.status;
    view->Render();
    SCOPED_TRACE(c.headline + " / " + c.note);
    EXPECT_EQ(hero().kind, c.kind);
    EXPECT_EQ(hero().headline, c.headline);
    EXPECT_EQ(hero().button, c.button);
    EXPECT_EQ(hero().note, c.note);
    EXPECT_EQ(hero().noteColor, c.kind == heroDegraded ? darkAmber : darkMuted);
    EXPECT_EQ(hero().buttonOn, c.buttonOn);
    EXPECT_EQ(hero().enabled, c.enabled);
    // No server is selected, so the first one is shown.
    EXPECT_EQ(hero().city, "Stockholm") << "no selection: the first server";
    if (c.conn == app::connConnected) {
      // Stats are the traffic text, a separator and the duration; 65 s gives "01:05", and matching
      // only "01:0" allows for seconds that pass during the test.
      EXPECT_EQ(hero().stats.substr(0, hero().stats.find("    ·    ")), trafficText(*a));
      EXPECT_NE(hero().stats.find("    ·    01:0"), std::string::npos) << hero().stats;
    } else {
      EXPECT_EQ(hero().stats, "");
    }
  }
  // A selection that is gone falls back to the first server; a blank city shows the name.
  a->settings->SelectedServerID = 2;
  view->Render();
  EXPECT_EQ(hero().city, "srv2");
  EXPECT_EQ(hero().country, "NO");
  EXPECT_EQ(view->home->serverList->selected(), 2);
  a->settings->SelectedServerID = 99;
  view->Render();
  EXPECT_EQ(hero().city, "Stockholm");
}

TEST_F(DesktopViewTest, TrafficDurationAndTheVisibleSignature) {
  build();
  EXPECT_EQ(trafficText(*a), "");
  const auto now = std::chrono::system_clock::now();
  const std::int64_t t = std::chrono::duration_cast<seconds>(now.time_since_epoch()).count();
  a->conn = app::connConnected;
  a->status = ipc::Status{
      .State = "connected", .ConnectedSince = t - 3725, .LastHandshake = t, .RxBytes = 1536, .TxBytes = 100};
  // The traffic text is the received bytes after a down arrow and the sent bytes after an up
  // arrow, four spaces apart.
  EXPECT_EQ(trafficText(*a), "↓ " + i18n::Bytes(1536) + "    ↑ " + i18n::Bytes(100));
  // 3725 s is 1 h 2 min 5 s, giving "1:02:05"; 126 s earlier only 3599 s have passed, shown as
  // "59:59" with no hour field.
  EXPECT_EQ(connectedFor(*a, now), "1:02:05");
  EXPECT_EQ(connectedFor(*a, now - seconds(3725 - 3599)), "59:59");
  a->status->ConnectedSince = 0;
  // A ConnectedSince of 0 counts as an unknown start.
  EXPECT_EQ(connectedFor(*a, now), "") << "an unknown start shows no duration";

  // The first call reports a change and an unchanged second call does not; a rise in RxBytes or a
  // new connection state then each report a change again.
  EXPECT_TRUE(view->visibleStatusChanged());
  EXPECT_FALSE(view->visibleStatusChanged());
  a->status->RxBytes = 5 * 1024 * 1024;
  EXPECT_TRUE(view->visibleStatusChanged());
  a->conn = app::connDisconnected;
  EXPECT_TRUE(view->visibleStatusChanged());
  EXPECT_EQ(connectedFor(*a, now), "");
}

// Answers the next box with fn once it is on screen.
void answer(DesktopView& v, std::function<void(QMessageBox&)> fn) {
  // The timer polls the view's openBox every 10 ms because Ask blocks until the box is answered;
  // once the box is visible, the timer stops, schedules its own deletion and runs fn.
  auto* t = new QTimer;
  QObject::connect(t, &QTimer::timeout, [t, &v, fn] {
    if (auto* box = qobject_cast<QMessageBox*>(v.openBox.data()); box && box->isVisible()) {
      t->stop();
      t->deleteLater();
      fn(*box);
    }
  });
  t->start(10);
}

TEST_F(DesktopViewTest, BoxesAnswerAndEscapeIsTheSafeAnswer) {
  build();
  answer(*view, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); });
  // Escape on a Yes/No box counts as a refusal.
  EXPECT_FALSE(view->Ask("t", "allow?", app::Buttons::YesNo, app::Icon::Question));
  answer(*view, [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); });
  EXPECT_TRUE(view->Ask("t", "allow?", app::Buttons::YesNo, app::Icon::Question));
  answer(*view, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); });
  EXPECT_FALSE(view->Ask("t", "sign out?", app::Buttons::OKCancel, app::Icon::Warning));
  // Return takes the default button, and for OKCancel that default is the refusing one, so Ask
  // returns false.
  answer(*view, [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); });
  EXPECT_FALSE(view->Ask("t", "sign out?", app::Buttons::OKCancel, app::Icon::Warning))
      << "Enter takes the default, which is the safe answer";
  answer(*view, [](QMessageBox& b) {
    EXPECT_EQ(b.text(), "done & dusted") << "plain text: ampersands and markup stay literal";
    QTest::keyClick(&b, Qt::Key_Escape);
  });
  view->Ask("t", "done & dusted", app::Buttons::OK, app::Icon::Information);
  // openBox is cleared again once Ask returns.
  EXPECT_EQ(view->openBox, nullptr);
}

TEST_F(DesktopViewTest, ClipboardHoldsWhatWasCopied) {
  build();
  // Non-ASCII text has to round-trip through the clipboard as UTF-8.
  EXPECT_TRUE(view->SetClipboard("diagnostics: ok ✓"));
  EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8("diagnostics: ok ✓"));
}

class HiddenStart : public DesktopViewTest {
protected:
  // Set in the constructor because gtest runs it before SetUp, which reads startHidden.
  HiddenStart() { startHidden = true; }
};

TEST_F(HiddenStart, WithoutATrayTheWindowStartsMinimisedAndComesBack) {
  build();
  // Without a tray the window starts visible but minimised, and closing minimises it again instead
  // of hiding it.
  EXPECT_TRUE(view->mw->isVisible()) << "nothing else could bring a hidden window back";
  EXPECT_TRUE(view->mw->isMinimized());
  a->phase = app::phaseLogin;
  view->Show();
  EXPECT_TRUE(view->mw->isVisible());
  EXPECT_FALSE(view->mw->isMinimized());
  view->mw->close();
  EXPECT_TRUE(view->mw->isVisible()) << "closing minimises where there is no tray";
  EXPECT_TRUE(view->mw->isMinimized());
}

TEST_F(HiddenStart, WithATrayTheWindowStaysHiddenUntilShown) {
  tray = true;
  build();
  // With a tray a hidden start keeps the window invisible until Show, and closing hides it again.
  EXPECT_FALSE(view->mw->isVisible());
  a->phase = app::phaseLogin;
  view->Show();
  EXPECT_TRUE(view->mw->isVisible());
  view->mw->close();
  EXPECT_FALSE(view->mw->isVisible()) << "closing hides to the tray";
}

}  // namespace
}  // namespace veltrin::ui
