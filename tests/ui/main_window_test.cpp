#include "ui/main_window.h"

#include <QCloseEvent>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>

#include "ui/theme.h"
#include "ui/window_rules.h"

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
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.isMinimized(); }, 2000));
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
  EXPECT_EQ(hints, 1);
  EXPECT_TRUE(w.shownHint());
}

}  // namespace
}  // namespace veltrin::ui
