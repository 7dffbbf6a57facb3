/*
 * Checks MainWindow's fixed title, icon and size rules, what a window-manager close does with and
 * without a system tray, and how MessageBar chooses between an error and an informational text.
 * closeRequest delivers a QCloseEvent synchronously and then flushes the events that follow it, so
 * the effects of each close can be read straight after. The close tests count onFirstHide calls to
 * see when the one-time hint fires. The tray case forces trayAvailable to true, while the no-tray
 * case depends on the display really lacking a tray.
 */
#include "ui/qt/main_window.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/qt/message_bar.h"
#include "ui/qt/theme.h"
#include "ui/qt/window_rules.h"

namespace veltrin::ui {
namespace {

// Asks the window to close the way the window manager does.
void closeRequest(MainWindow& w) {
  QCloseEvent e;
  QApplication::sendEvent(&w, &e);
  QApplication::processEvents();
}

TEST(MainWindow, TitleSizeAndIcon) {
  MainWindow w;
  EXPECT_EQ(w.windowTitle(), "Veltrin");
  EXPECT_FALSE(w.windowIcon().isNull());
  EXPECT_EQ(w.width(), kWindowWidth);
  // The height follows the work area through mainWindowHeight, so it is compared with that
  // function's answer rather than with a constant.
  EXPECT_EQ(w.height(), mainWindowHeight(workAreaHeight()));
  EXPECT_EQ(w.minimumSize(), QSize(400, 640));
}

TEST(MainWindow, WithoutATrayClosingMinimisesInsteadOfHiding) {
  MainWindow w;
  int hints = 0;
  w.onFirstHide = [&] { ++hints; };
  // The system's own answer is what this checks; plain Xvfb, as the ui tier runs it, has no tray.
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray runs on this display";
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  closeRequest(w);
  EXPECT_TRUE(w.isVisible());
  // Minimising is polled for up to 2 s rather than read right after the close.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 2000));
  // The window never hid, so the first-hide hint does not fire.
  EXPECT_EQ(hints, 0);
  w.bringToFront();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isMinimized(); }, 2000));
  EXPECT_TRUE(w.isVisible());
}

TEST(MainWindow, WithATrayClosingHidesAndHintsOnce) {
  MainWindow w;
  int hints = 0;
  w.trayAvailable = [] { return true; };
  w.onFirstHide = [&] { ++hints; };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  closeRequest(w);
  EXPECT_FALSE(w.isVisible());
  w.bringToFront();
  EXPECT_TRUE(w.isVisible());
  closeRequest(w);
  EXPECT_FALSE(w.isVisible());
  // There were two hides, but the hint fires only the first time.
  EXPECT_EQ(hints, 1);
  EXPECT_TRUE(w.shownHint());
}

}  // namespace
}  // namespace veltrin::ui

namespace veltrin::ui {
namespace {

TEST(MessageBar, ErrorsComeFirstAndClosingAsksForBothToClear) {
  QWidget top;
  const uiFonts fonts = newUIFonts();
  auto* bar = new MessageBar(&top, fonts, "Close");
  int closes = 0;
  bar->onClose = [&] { ++closes; };
  top.resize(440, 120);
  bar->setGeometry(0, 0, 440, 60);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  EXPECT_FALSE(bar->isVisible());

  // When both texts are given, the error is the one shown, in its own tint.
  bar->Set("Could not connect. Try again.", "Copied to the clipboard.");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->text(), "Could not connect. Try again.");
  EXPECT_EQ(bar->tint(), gfx::RGB(0x502A3E));

  // With no error the info text is shown, in a tint different from the error's.
  bar->Set("", "Copied to the clipboard.");
  EXPECT_EQ(bar->text(), "Copied to the clipboard.");
  EXPECT_EQ(bar->tint(), gfx::RGB(0x094566));

  IconButton* close = bar->closeButton();
  ASSERT_NE(close, nullptr);
  close->repaint();
  const QPoint mid = toQPoint(close->regions.at(0).r.center());
  const double r = close->ratio();
  // Region rectangles are in device pixels while QTest takes widget coordinates, hence the
  // division: at ratio 2 a centre of (40, 30) becomes (20, 15).
  const QPoint at(static_cast<int>(mid.x() / r), static_cast<int>(mid.y() / r));
  QTest::mousePress(close, Qt::LeftButton, {}, at);
  QTest::mouseRelease(close, Qt::LeftButton, {}, at);
  EXPECT_EQ(closes, 1);

  // With both texts empty the bar is hidden again.
  bar->Set("", "");
  EXPECT_FALSE(bar->isVisible());
}

}  // namespace
}  // namespace veltrin::ui
