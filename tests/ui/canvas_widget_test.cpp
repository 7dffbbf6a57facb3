#include "ui/qt/canvas_widget.h"

#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ui/qt/theme.h"
#include "ui_test_util.h"

namespace veltrin::ui {
namespace {

using namespace testing;  // the mouse helpers of ui_test_util.h

// A 200 × 100 DIP canvas widget inside a larger window, with two overlapping regions: region 1
// over the left half and region 2 over the middle (added later, so it wins where they overlap).
struct TwoRegions {
  QWidget top;
  canvasWidget* w = nullptr;
  std::vector<int> clicks;
  int layerDraws = 0;
  std::string layerKey = "a";
  QSize layerSize;

  TwoRegions() {
    top.resize(300, 200);
    w = new canvasWidget(&top, 100, [this](QPainter& p, canvasWidget& cw, QRect b) {
      cw.addRegion(1, QRect(0, 0, cw.px(100), cw.px(100)));
      cw.addRegion(2, QRect(cw.px(50), 0, cw.px(100), cw.px(100)));
      cw.drawShapes(p, b, layerKey, [this](gfx::Canvas& c) {
        ++layerDraws;
        layerSize = QSize(c.W(), c.H());
        c.Fill(darkBg);
      });
    });
    w->setGeometry(20, 20, 200, 100);
    w->onClick = [this](int id) { clicks.push_back(id); };
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    paint(*w);
  }
  int px(double v) const { return w->px(v); }
};

// The device pixel ratio this run was started with (the ui tier runs this program at 1, 1.5 and
// 2 through QT_SCALE_FACTOR).
double startedRatio() {
  const char* s = std::getenv("QT_SCALE_FACTOR");
  return s ? std::atof(s) : 1.0;
}

TEST(CanvasWidget, PixelsFollowTheDeviceRatio) {
  struct Case {
    double v, ratio;
    int px;
  };
  // Halves round away from zero, also below zero.
  for (const Case& c : {Case{13, 1, 13}, Case{13, 1.5, 20}, Case{-13, 1.5, -20}, Case{54, 1.5, 81}, Case{0.25, 2, 1},
                        Case{-0.25, 2, -1}, Case{7, 1.25, 9}, Case{54, 2, 108}}) {
    EXPECT_EQ(pxAt(c.v, c.ratio), c.px) << c.v << " at " << c.ratio;
  }
  TwoRegions t;
  const double r = startedRatio();
  EXPECT_DOUBLE_EQ(t.w->ratio(), r);
  EXPECT_EQ(t.w->px(54), pxAt(54, r));
  EXPECT_DOUBLE_EQ(t.w->pxf(13), 13 * r);
  // The layer is rasterised at device pixels, not at DIPs scaled up afterwards.
  EXPECT_EQ(t.layerSize, QSize(pxAt(200, r), pxAt(100, r)));
}

TEST(CanvasWidget, ClickNeedsPressAndReleaseOnTheSameTopmostRegion) {
  struct Case {
    const char* name;
    double pressX, releaseX;  // DIPs, at mid-height
    Qt::MouseButton button;
    std::vector<int> clicks;
  };
  const std::vector<Case> cases = {
      {"overlap goes to the later region", 75, 75, Qt::LeftButton, {2}},
      {"first region alone", 25, 25, Qt::LeftButton, {1}},
      {"second region alone", 125, 140, Qt::LeftButton, {2}},
      {"press on one, release on another", 25, 75, Qt::LeftButton, {}},
      {"press on a region, release outside", 125, 180, Qt::LeftButton, {}},
      {"press outside, release on a region", 180, 25, Qt::LeftButton, {}},
      {"right button", 25, 25, Qt::RightButton, {}},
      {"middle button", 75, 75, Qt::MiddleButton, {}},
  };
  for (const Case& c : cases) {
    TwoRegions t;
    const int y = t.px(50);
    press(*t.w, t.px(c.pressX), y, c.button);
    if (c.button != Qt::LeftButton) {
      EXPECT_EQ(t.w->down, 0) << c.name;
    }
    release(*t.w, t.px(c.releaseX), y, c.button);
    EXPECT_EQ(t.clicks, c.clicks) << c.name;
    EXPECT_EQ(t.w->down, 0) << c.name;
  }
}

TEST(CanvasWidget, RightButtonLeavesAPendingLeftPressAlone) {
  TwoRegions t;
  const int y = t.px(50);
  press(*t.w, t.px(25), y);
  press(*t.w, t.px(75), y, Qt::RightButton);
  release(*t.w, t.px(75), y, Qt::RightButton);
  EXPECT_EQ(t.w->down, 1);
  release(*t.w, t.px(25), y);
  EXPECT_EQ(t.clicks, std::vector<int>{1});
}

TEST(CanvasWidget, HoverShowsTheHandOverRegionsAndResetsOnLeave) {
  TwoRegions t;
  const int y = t.px(50);
  move(*t.w, t.px(75), y);
  EXPECT_EQ(t.w->hover, 2);
  EXPECT_EQ(t.w->cursor().shape(), Qt::PointingHandCursor);
  move(*t.w, t.px(25), y);
  EXPECT_EQ(t.w->hover, 1);
  move(*t.w, t.px(180), y);
  EXPECT_EQ(t.w->hover, 0);
  EXPECT_EQ(t.w->cursor().shape(), Qt::ArrowCursor);

  // Leaving straight from a region (no move event over empty space in between).
  move(*t.w, t.px(75), y);
  ASSERT_EQ(t.w->hover, 2);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(t.w, &leave);
  EXPECT_EQ(t.w->hover, 0);
  EXPECT_EQ(t.w->cursor().shape(), Qt::ArrowCursor);
}

TEST(CanvasWidget, LayerIsRedrawnOnlyForANewKeyOrSize) {
  TwoRegions t;
  const int first = t.layerDraws;
  ASSERT_GE(first, 1);
  paint(*t.w);
  paint(*t.w);
  EXPECT_EQ(t.layerDraws, first) << "same key and size reuse the layer";
  move(*t.w, t.px(75), t.px(50));
  paint(*t.w);
  EXPECT_EQ(t.layerDraws, first) << "hover alone does not change this key";

  t.layerKey = "b";
  paint(*t.w);
  EXPECT_EQ(t.layerDraws, first + 1);
  paint(*t.w);
  EXPECT_EQ(t.layerDraws, first + 1);

  t.w->resize(240, 100);
  paint(*t.w);
  EXPECT_EQ(t.layerDraws, first + 2);
  EXPECT_EQ(t.layerSize, QSize(t.px(240), t.px(100)));
}

TEST(CanvasWidget, WrappedTextEndsWithAnEllipsisWhenCut) {
  TwoRegions t;
  const uiFonts fonts = newUIFonts();
  const QFont& f = fonts.small;
  const int line = t.w->measure("Xg", f, 0, false).height();
  const int width = t.px(160);
  const std::string longText =
      "Your subscription ends soon and the connection will stop working unless you renew it "
      "before the last day of the period shown on your account page.";

  const auto two = t.w->wrapLines(longText, f, width, 2 * line);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].endsWith(QChar(0x2026)));
  EXPECT_TRUE(two[1].endsWith(QChar(0x2026))) << two[1].toStdString();
  const QFont pf = t.w->pixelFont(f);
  for (const QString& l : two) EXPECT_LE(QFontMetrics(pf).horizontalAdvance(l), width);

  const auto all = t.w->wrapLines(longText, f, width, 100 * line);
  EXPECT_GT(all.size(), 2u);
  EXPECT_FALSE(all.back().endsWith(QChar(0x2026)));
  EXPECT_EQ(t.w->measure(longText, f, width, true).height(), static_cast<int>(all.size()) * line);

  // Too little height for even one line still shows the first, cut.
  EXPECT_EQ(t.w->wrapLines(longText, f, width, line / 2).size(), 1u);
  // A word longer than the box breaks instead of running out of it.
  const auto word = t.w->wrapLines(std::string(80, 'W'), f, width, 100 * line);
  EXPECT_GT(word.size(), 1u);

  EXPECT_EQ(t.w->measure("", f, width, true), QSize(0, 0));
  EXPECT_EQ(t.w->measure("", f, 0, false), QSize(0, 0));
  EXPECT_TRUE(t.w->wrapLines("", f, width, line).empty());
}

TEST(CanvasWidget, FontsAreSizedInDevicePixels) {
  TwoRegions t;
  const uiFonts fonts = newUIFonts();
  const double r = t.w->ratio();
  // Points at the window's density, truncated like the system's font height.
  EXPECT_EQ(t.w->pixelFont(fonts.body).pixelSize(), static_cast<int>(96 * r * 10 / 72));
  EXPECT_EQ(t.w->pixelFont(fonts.headline).pixelSize(), static_cast<int>(96 * r * 19 / 72));
  EXPECT_TRUE(fonts.link.underline());
  EXPECT_FALSE(fonts.body.underline());
  EXPECT_GT(fonts.bold.weight(), fonts.body.weight());
  EXPECT_GT(workAreaHeight(), 0);
}

}  // namespace
}  // namespace veltrin::ui
