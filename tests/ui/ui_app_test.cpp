// The desktop program's window against the real veltrin-service and the development backend:
// signing in from the login page, the home page's subscription, locations and hero, connecting
// by clicking the hero, the authenticator code rule, and the real program's single-copy rule.
// Also writes screenshots of the real window to the build's screenshots folder.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app_integration/world.h"
#include "app_integration/world_user.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "platform/linux/desktop_linux.h"
#include "ui/qt/run.h"
#include "ui/qt/window_rules.h"
#include "ui_test_util.h"

namespace veltrin::ui {
namespace {

namespace fs = std::filesystem;
using i18n::T;

const std::string& kPassword = veltrin::testing::kWorldPassword;
const char* const kLanguages[] = {"en", "sv", "da", "nb", "fi", "de", "nl", "fr", "es", "it"};

// Waits for pred while the UI thread runs; false when it did not hold within ms.
bool waitFor(const std::function<bool()>& pred, int ms = 60000) { return QTest::qWaitFor(pred, ms); }

void click(CanvasHost& w, QPoint p) {
  testing::paint(w);
  QTest::mousePress(&w, Qt::LeftButton, {}, testing::at(w, p.x(), p.y()));
  QTest::mouseRelease(&w, Qt::LeftButton, {}, testing::at(w, p.x(), p.y()));
}

// A home folder with the vault and settings of one user of the client machine.
class UserHome : public veltrin::testing::WorldUser {
public:
  explicit UserHome(const std::string& tag) : WorldUser("vt-uihome-" + tag + "-") {
    platform::linux::DesktopOptions d = Desktop();
    d.opener = "/bin/true";  // web links go nowhere in tests
    desktop = std::make_unique<platform::linux::LinuxDesktop>(d);
  }

  // The program as cmd/veltrin puts it together (its timers run), in the given language.
  std::unique_ptr<Program> start(const std::string& lang = "en") {
    app::Options o = Options();
    o.CommandLine = false;
    o.Settings->Language = lang;
    auto p = std::make_unique<Program>(o, RunParts{desktop.get(), nullptr});
    EXPECT_FALSE(p->Start());
    EXPECT_TRUE(waitFor([&] { return p->a.phase != app::phaseLoading && p->a.Idle(); }));
    return p;
  }

  std::unique_ptr<platform::linux::LinuxDesktop> desktop;
};

// Answers every box of the view with Yes or OK and remembers their titles.
class BoxAnswerer {
public:
  explicit BoxAnswerer(DesktopView& v) {
    QObject::connect(&timer_, &QTimer::timeout, [this, &v] {
      auto* box = qobject_cast<QMessageBox*>(v.openBox.data());
      if (!box || !box->isVisible()) return;
      titles.push_back(box->windowTitle().toStdString());
      QAbstractButton* yes = box->button(QMessageBox::Yes);
      (yes ? yes : box->button(QMessageBox::Ok))->click();
    });
    timer_.start(20);
  }
  std::vector<std::string> titles;

private:
  QTimer timer_;
};

void signIn(Program& p, const std::string& email, const std::string& code = "") {
  LoginPage& l = *p.view.login;
  l.email->clear();
  l.password->clear();
  QTest::keyClicks(l.email, QString::fromStdString(email));
  QTest::keyClicks(l.password, QString::fromStdString(kPassword));
  if (!code.empty()) {
    l.totp->clear();
    QTest::keyClicks(l.totp, QString::fromStdString(code));
  }
  click(*l.button, l.button->rect().center() * l.button->ratio());
  EXPECT_TRUE(waitFor([&] { return p.a.Idle() && !p.a.busy; }));
}

// Signed in: wait until the home page has its account, subscription and locations.
bool homeReady(Program& p) {
  return waitFor([&] { return p.a.phase == app::phaseHome && p.a.subscription && !p.a.servers.empty() && p.a.Idle(); });
}

QPoint heroButton(Hero& h) {
  testing::paint(h);
  return toQPoint(h.regions.at(0).r.center());
}

void signOut(Program& p) {
  if (p.a.phase != app::phaseHome) return;
  p.a.signOut();
  EXPECT_TRUE(waitFor([&] { return p.a.phase == app::phaseLogin && p.a.Idle(); }));
}

// Saves the whole window as build/screenshots/app-<lang>-x<scale>-<name>.png.
void shot(Program& p, const std::string& name) {
  QWidget& w = *p.view.mw;
  QApplication::processEvents();
  QPixmap pm = w.grab();
  const double r = w.devicePixelRatioF();
  std::string scale = std::abs(r - std::round(r)) < 0.01 ? std::to_string(static_cast<int>(std::round(r)))
                                                         : QString::number(r).toStdString();
  fs::create_directories(VELTRIN_SCREENSHOT_DIR);
  const std::string path =
      std::string(VELTRIN_SCREENSHOT_DIR) + "/app-" + i18n::Current() + "-x" + scale + "-" + name + ".png";
  EXPECT_TRUE(pm.save(QString::fromStdString(path))) << path;
}

TEST(UiApp, SignInShowsHomeAndTheHeroConnects) {
  UserHome home("main");
  std::unique_ptr<Program> p = home.start();
  ASSERT_EQ(p->a.phase, app::phaseLogin) << p->a.errorMsg;
  EXPECT_FALSE(p->view.login->isHidden());
  EXPECT_EQ(p->view.mw->windowTitle(), "Veltrin");
  BoxAnswerer boxes(p->view);

  signIn(*p, "demo@veltrin.test");
  ASSERT_TRUE(homeReady(*p)) << p->a.errorMsg;
  DesktopView& v = p->view;
  EXPECT_FALSE(v.home->isHidden());
  EXPECT_TRUE(v.login->isHidden());
  EXPECT_EQ(v.header->email(), "demo@veltrin.test");
  EXPECT_FALSE(v.home->subCard->isHidden());
  EXPECT_EQ(v.home->subCard->accessibleName().toStdString(), i18n::Subscription(*p->a.subscription).title);
  const std::vector<serverItem>& rows = v.home->serverList->items();
  ASSERT_EQ(rows.size(), p->a.servers.size());
  for (const serverItem& r : rows) EXPECT_TRUE(hasFlag(r.code)) << r.code << " has a flag";
  EXPECT_EQ(v.home->serverList->selected(), rows.front().id);
  Hero& hero = *v.home->hero;
  EXPECT_EQ(hero.state().headline, T("status.not_protected"));
  EXPECT_EQ(hero.state().city, rows.front().city);
  EXPECT_EQ(hero.state().country, rows.front().code);

  click(hero, heroButton(hero));
  EXPECT_EQ(p->a.conn, app::connConnecting);
  EXPECT_EQ(hero.state().kind, heroTransition);
  EXPECT_FALSE(hero.state().enabled) << "no second click while connecting";
  ASSERT_TRUE(waitFor([&] { return p->a.conn == app::connConnected && p->a.Idle(); }, 90000)) << p->a.errorMsg;
  EXPECT_EQ(boxes.titles, std::vector<std::string>{T("allow.title")}) << "the new server is allowed once";
  EXPECT_EQ(hero.state().headline, T("status.protected"));
  EXPECT_TRUE(hero.state().buttonOn);
  EXPECT_EQ(hero.accessibleName().toStdString(), T("home.disconnect"));
  // The 1-second ticker keeps the duration going.
  EXPECT_TRUE(waitFor([&] { return hero.state().stats.find("    ·    00:0") != std::string::npos; }, 5000))
      << hero.state().stats;
  const std::string before = hero.state().stats;
  EXPECT_TRUE(waitFor([&] { return hero.state().stats != before; }, 3000)) << "the duration advances";

  click(hero, heroButton(hero));
  ASSERT_TRUE(waitFor([&] { return p->a.conn == app::connDisconnected && p->a.Idle(); }));
  EXPECT_EQ(hero.state().headline, T("status.not_protected"));
  signOut(*p);
}

TEST(UiApp, AnAuthenticatorAccountNeedsSixDigitsBeforeTheButtonReacts) {
  UserHome home("totp");
  std::unique_ptr<Program> p = home.start();
  LoginPage& l = *p->view.login;
  signIn(*p, "totp@veltrin.test");
  ASSERT_TRUE(p->a.needsTOTP) << p->a.errorMsg;
  EXPECT_FALSE(l.totp->isHidden());
  EXPECT_FALSE(l.button->buttonEnabled());
  QTest::keyClicks(l.totp, "12345");
  EXPECT_FALSE(l.button->buttonEnabled());
  l.totp->clear();
  QTest::keyClicks(l.totp, "123 456");
  EXPECT_TRUE(l.button->buttonEnabled()) << "a blank does not count and does not block";
  l.totp->clear();
  QTest::keyClicks(l.totp, QString::fromStdString(veltrin::testing::WorldTotp()));
  QTest::keyClick(l.totp, Qt::Key_Return);
  ASSERT_TRUE(homeReady(*p)) << p->a.errorMsg;
  EXPECT_EQ(p->view.header->email(), "totp@veltrin.test");
  signOut(*p);
}

TEST(UiApp, AWrongPasswordShowsTheErrorInTheMessageBar) {
  UserHome home("wrong");
  std::unique_ptr<Program> p = home.start();
  LoginPage& l = *p->view.login;
  // Failed sign-ins use addresses of their own: the backend limits failures per address, and
  // the demo account signs in many times in this world.
  QTest::keyClicks(l.email, "erik@veltrin.test");
  QTest::keyClicks(l.password, "not the password");
  QTest::keyClick(l.password, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return !p->a.errorMsg.empty() && p->a.Idle(); }));
  EXPECT_EQ(p->a.phase, app::phaseLogin);
  EXPECT_FALSE(p->view.msgBar->isHidden());
  EXPECT_EQ(p->view.msgBar->text().toStdString(), p->a.errorMsg);
  EXPECT_EQ(p->view.msgBar->tint(), mixColor(darkBg, darkRed, 0.3));
}

// Login, error, home disconnected, connecting and connected, in English and Swedish at the
// scale this process runs at.
TEST(UiApp, Screenshots) {
  UserHome home("shots");
  for (const char* lang : {"en", "sv"}) {
    std::unique_ptr<Program> p = home.start(lang);
    BoxAnswerer boxes(p->view);
    ASSERT_EQ(p->a.phase, app::phaseLogin);
    shot(*p, "login");
    LoginPage& l = *p->view.login;
    QTest::keyClicks(l.email, "anna@veltrin.test");
    QTest::keyClicks(l.password, "not the password");
    QTest::keyClick(l.password, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !p->a.errorMsg.empty() && p->a.Idle(); }));
    shot(*p, "login-error");
    p->a.errorMsg.clear();
    signIn(*p, "demo@veltrin.test");
    ASSERT_TRUE(homeReady(*p)) << p->a.errorMsg;
    shot(*p, "home-disconnected");
    Hero& hero = *p->view.home->hero;
    click(hero, heroButton(hero));
    ASSERT_EQ(p->a.conn, app::connConnecting);
    shot(*p, "home-connecting");
    EXPECT_EQ(p->a.conn, app::connConnecting) << "the shot shows the connecting state";
    ASSERT_TRUE(waitFor([&] { return p->a.conn == app::connConnected && p->a.Idle(); }, 90000)) << p->a.errorMsg;
    ASSERT_TRUE(waitFor([&] { return !hero.state().stats.empty(); }, 5000));
    shot(*p, "home-connected");
    click(hero, heroButton(hero));
    ASSERT_TRUE(waitFor([&] { return p->a.conn == app::connDisconnected && p->a.Idle(); }));
    // An error on the home page: reconnecting gave up, then the service was found gone, as a
    // status poll that cannot reach it leaves the App: not protected, the service's strip and
    // the message bar.
    p->a.serviceDown = true;
    p->a.applyStatus(ipc::Status{.State = "disconnected"});
    p->a.errorMsg = i18n::T("svc.tunnel_gave_up");
    p->view.Render();
    EXPECT_EQ(hero.state().headline, T("status.not_protected"));
    shot(*p, "home-error");
    p->a.serviceDown = false;
    p->a.errorMsg.clear();
    signOut(*p);
  }
}

// The same screenshots at double scale, in a second process of this program (the scale is
// fixed per process) sharing this world.
TEST(UiApp, ScreenshotsAtDoubleScale) {
  if (!veltrin::testing::WorldVar("QT_SCALE_FACTOR").empty()) GTEST_SKIP() << "already scaled";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=UiApp.Screenshots", nullptr);
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the double-scale run failed";
}

TEST(UiApp, HomeInAllTenLanguages) {
  UserHome home("langs");
  {
    std::unique_ptr<Program> p = home.start("en");
    signIn(*p, "demo@veltrin.test");
    ASSERT_TRUE(homeReady(*p)) << p->a.errorMsg;
  }
  std::unique_ptr<Program> last;
  for (const char* lang : kLanguages) {
    last.reset();
    last = home.start(lang);
    ASSERT_EQ(i18n::Current(), lang);
    ASSERT_TRUE(homeReady(*last)) << lang << ": " << last->a.errorMsg;
    EXPECT_EQ(last->view.home->hero->state().button, T("home.connect"));
    shot(*last, "home");
  }
  signOut(*last);
}

// The real program: started hidden where no tray exists, it still has a window, and a second
// copy brings that window up and leaves at once.
TEST(UiApp, TheProgramStartsHiddenWithoutATrayAndASecondCopyShowsIt) {
  UserHome home("prog");
  fs::path runtime = home.home / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string env = "HOME=" + home.home.string() + " XDG_RUNTIME_DIR=" + runtime.string() +
                          " XDG_CONFIG_HOME=" + (home.home / "config").string() +
                          " XDG_DATA_HOME=" + (home.home / "data").string() + " LANGUAGE=en ";
  const std::string bin = std::string(VELTRIN_BIN_DIR) + "/veltrin";
  pid_t first = ::fork();
  if (first == 0) {
    ::execl("/bin/sh", "sh", "-c", ("exec env " + env + bin + " --tray").c_str(), nullptr);
    ::_exit(127);
  }
  // The program's window by its class (the toolkit also makes an unmapped helper window with
  // the same title).
  const std::string find =
      "id=$(xwininfo -root -tree | awk '/\"Veltrin\": \\(\"veltrin\" \"Veltrin\"\\)/ {print $1; exit}');"
      " [ -n \"$id\" ]";
  auto exists = [&] { return std::system((find + " 2>/dev/null").c_str()) == 0; };
  auto viewable = [&] {
    return std::system((find + " && xwininfo -id \"$id\" | grep -q 'Map State: IsViewable'").c_str()) == 0;
  };
  ASSERT_TRUE(waitFor(exists, 15000)) << "the program has its window";
  // Ready for a second copy once the first has started its App.
  QTest::qWait(1000);
  const auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(("env " + env + bin).c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_TRUE(waitFor(viewable, 10000)) << "the first copy shows its window";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first copy keeps running";
  ::kill(first, SIGTERM);
  ::waitpid(first, nullptr, 0);
}

// The application object, once for the program, on the display the tests were started on.
class QtApp : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_FALSE(veltrin::testing::WorldVar("DISPLAY").empty()) << "no X display: run under scripts/with-xvfb";
    static int argc = 1;
    static char name[] = "ui_app_test";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app.reset(); }
  std::unique_ptr<QApplication> app;
};

}  // namespace
}  // namespace veltrin::ui

// Registered before main runs; the environment is set up only inside the client machine.
static ::testing::Environment* const qtApp = ::testing::AddGlobalTestEnvironment(new veltrin::ui::QtApp);
