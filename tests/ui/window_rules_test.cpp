/*
 * Checks the window's rules against fixed tables (window height per work area, colour mixing, the
 * connected-time text, the sign-in button's enable rule). Then it drives a FlatButton with real
 * mouse and key events to show that it fires only while enabled and widens for a long label.
 */
#include "ui/qt/window_rules.h"

#include <QTest>
#include <gtest/gtest.h>

#include "ui/qt/flat_button.h"
#include "ui_test_util.h"

namespace veltrin::ui {
namespace {

// The cases expect the work area less 24, held between 640 and 760: 700 gives 676, 664 and below
// give 640, 784 and above give 760. A work area of 0 gets the largest height.
TEST(WindowRules, HeightFollowsTheWorkArea) {
  struct Case {
    int workArea, height;
  };
  for (const Case& c :
       {Case{600, 640}, Case{664, 640}, Case{700, 676}, Case{783, 759}, Case{784, 760}, Case{900, 760}, Case{0, 760}}) {
    EXPECT_EQ(mainWindowHeight(c.workArea), c.height) << c.workArea;
  }
}

TEST(WindowRules, SurfaceTints) {
  EXPECT_EQ(mixColor(darkBg, darkAmber, 0.28), gfx::RGB(0x4C4230));
  EXPECT_EQ(mixColor(darkBg, darkRed, 0.3), gfx::RGB(0x502A3E));
  EXPECT_EQ(mixColor(darkBg, colAccent, 0.3), gfx::RGB(0x094566));
}

// Under an hour the text is mm:ss; from 3600 seconds it is h:mm:ss with no cap on hours (360001
// gives 100:00:01). A clock behind the start shows 00:00, and a start of 0 gives no text at all.
TEST(WindowRules, ConnectedFor) {
  const std::int64_t since = 1'700'000'000;
  struct Case {
    std::int64_t elapsed;
    const char* text;
  };
  for (const Case& c : {Case{0, "00:00"}, Case{65, "01:05"}, Case{3599, "59:59"}, Case{3600, "1:00:00"},
                        Case{3725, "1:02:05"}, Case{100 * 3600 + 1, "100:00:01"}, Case{-30, "00:00"}}) {
    EXPECT_EQ(connectedFor(since, since + c.elapsed), c.text) << c.elapsed;
  }
  EXPECT_EQ(connectedFor(0, since), "");
}

TEST(WindowRules, LoginEnabled) {
  struct Case {
    bool busy;
    const char *email, *password;
    bool totp;
    const char* code;
    bool enabled;
  };
  // A blank email or an empty password keeps the button off. When a code is required it must have
  // six digits, with spaces allowed; otherwise the code is not looked at.
  for (const Case& c :
       {Case{false, "a@b.se", "pw", false, "", true}, Case{true, "a@b.se", "pw", false, "", false},
        Case{false, " \t", "pw", false, "", false}, Case{false, "a@b.se", "", false, "", false},
        Case{false, "a@b.se", "pw", true, "12345", false}, Case{false, "a@b.se", "pw", true, "123 456", true},
        Case{false, "a@b.se", "pw", true, "12-34-5x", false}, Case{false, "a@b.se", "pw", false, "1", true}}) {
    EXPECT_EQ(loginEnabled(c.busy, c.email, c.password, c.totp, c.code), c.enabled)
        << c.email << "/" << c.password << "/" << c.totp << "/" << c.code;
  }
}

TEST(FlatButton, ReactsOnlyWhileEnabledAndFitsItsLabel) {
  QWidget top;
  const uiFonts fonts = newUIFonts();
  int clicks = 0;
  auto* b = new FlatButton(&top, fonts, "Log in", colAccent, darkBg, Font::button, 320, 44, [&] { ++clicks; });
  b->setGeometry(QRect(QPoint(10, 10), b->sizeHint()));
  top.resize(600, 100);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  EXPECT_EQ(b->sizeHint(), QSize(320, 44));
  testing::paint(*b);
  const QPoint mid = toQPoint(b->regions.at(0).r.center());
  testing::press(*b, mid.x(), mid.y());
  testing::release(*b, mid.x(), mid.y());
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(clicks, 2);

  b->setButtonEnabled(false);
  testing::paint(*b);
  // A disabled button paints no hit region, so the press at the old centre and the Return key both
  // do nothing.
  EXPECT_TRUE(b->regions.empty());
  testing::press(*b, mid.x(), mid.y());
  testing::release(*b, mid.x(), mid.y());
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(clicks, 2);

  b->setText(std::string(60, 'W'));
  EXPECT_GT(b->sizeHint().width(), 320);
  EXPECT_EQ(b->accessibleName().size(), 60);
}

}  // namespace
}  // namespace veltrin::ui
