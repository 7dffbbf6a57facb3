/*
 * Tests the canvas-drawn components Hero, Banner, BottomBar and SubCard, plus small helpers. Each
 * component is shown in a 440 DIP wide window, painted, and driven with synthetic mouse events at
 * device-pixel points. Clickable areas come from the widget's regions list, which painting fills,
 * so the tests paint after each Set before clicking or counting regions. The checks cover which
 * states expose regions, the Hero's spin phase and layer cache, Banner's repaint suppression and
 * SubCard's height when the detail wraps.
 */
#include "ui/qt/components.h"

#include <QTest>
#include <gtest/gtest.h>

#include "ui_parts/hero_states.h"
#include "ui_test_util.h"

namespace veltrin::ui {
namespace {

using namespace testing;  // the mouse helpers of ui_test_util.h

// A press and release at the same point is what makes a region's callback fire.
void click(CanvasHost& w, QPoint devicePx) {
  press(w, devicePx.x(), devicePx.y());
  release(w, devicePx.x(), devicePx.y());
}

// A component shown in a 440 DIP wide window, as on the home page.
template <class T>
struct Shown {
  QWidget top;
  T* w;
  template <class... A>
  explicit Shown(A&&... args) : w(new T(&top, std::forward<A>(args)...)) {
    // The geometry is set before show, so the first paint already sees the final size.
    top.resize(440, w->minimumHeight() + 20);
    w->setGeometry(0, 0, 440, w->minimumHeight());
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    // This first paint fills regions before any test clicks.
    paint(*w);
  }
};

// Counts the paint events a widget receives.
struct PaintCounter : QObject {
  int n = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++n;
    // Returning false lets the paint event reach the widget; the filter only counts.
    return false;
  }
};

TEST(Hero, DiscAndButtonToggleOnlyWhileEnabled) {
  const uiFonts fonts = newUIFonts();
  int toggles = 0;
  Shown<Hero> h(fonts, [&] { ++toggles; });
  // connectState(true) gives an enabled hero; painting after Set rebuilds the regions the clicks
  // rely on.
  h.w->Set(connectState(true));
  paint(*h.w);
  // Points are given in DIPs and converted with px, so they hit the disc and button at any scale
  // factor.
  const QPoint disc(h.w->px(220), h.w->px(92));
  const QPoint button(h.w->px(220), h.w->px(277));
  click(*h.w, disc);
  click(*h.w, button);
  // The disc and the button both fire the same toggle callback, so two clicks give 2.
  EXPECT_EQ(toggles, 2);
  move(*h.w, disc.x(), disc.y());
  EXPECT_EQ(h.w->hover, 1);
  EXPECT_EQ(h.w->cursor().shape(), Qt::PointingHandCursor);
  move(*h.w, h.w->px(20), h.w->px(20));
  EXPECT_EQ(h.w->hover, 0);

  h.w->Set(connectState(false));
  paint(*h.w);
  // The disabled state paints no regions, so the hover, the cursor and both clicks below fall
  // through.
  EXPECT_TRUE(h.w->regions.empty());
  move(*h.w, disc.x(), disc.y());
  EXPECT_EQ(h.w->hover, 0);
  EXPECT_EQ(h.w->cursor().shape(), Qt::ArrowCursor);
  click(*h.w, disc);
  click(*h.w, button);
  EXPECT_EQ(toggles, 2);
}

TEST(Hero, SpinsOnlyInTransitionAndKeepsItsPhase) {
  const uiFonts fonts = newUIFonts();
  Shown<Hero> h(fonts, nullptr);
  EXPECT_FALSE(h.w->animating());
  // connectState(false) is the transition state, which starts the spin.
  h.w->Set(connectState(false));  // in transition
  EXPECT_TRUE(h.w->animating());
  // Waits up to 2000 ms for the phase to advance, which shows the animation timer is running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return h.w->phase() >= 0.1; }, 2000));

  heroState on = connectState(true);
  on.kind = heroProtected;
  h.w->Set(on);
  EXPECT_FALSE(h.w->animating());
  const double stopped = h.w->phase();
  QTest::qWait(200);
  // Leaving the transition freezes the phase exactly; re-entering it continues from that value
  // rather than starting again below it.
  EXPECT_EQ(h.w->phase(), stopped);
  h.w->Set(connectState(false));
  EXPECT_TRUE(h.w->animating());
  EXPECT_GE(h.w->phase(), stopped);
}

TEST(Hero, TextChangesReuseTheLayer) {
  const uiFonts fonts = newUIFonts();
  Shown<Hero> h(fonts, nullptr);
  heroState st = connectState(true);
  st.kind = heroProtected;
  h.w->Set(st);
  paint(*h.w);
  // layerBuilds counts layer rebuilds: stats, headline and note changes reuse the cached layer,
  // while a new kind or country each forces one rebuild.
  const int builds = h.w->layerBuilds();
  st.stats = "↓ 1.2 MB    ↑ 0.3 MB    ·    00:42";
  st.headline = "Protected";
  st.note = "Your traffic is encrypted.";
  h.w->Set(st);
  paint(*h.w);
  EXPECT_EQ(h.w->layerBuilds(), builds);
  st.kind = heroDegraded;
  h.w->Set(st);
  paint(*h.w);
  EXPECT_EQ(h.w->layerBuilds(), builds + 1);
  st.country = "NO";
  h.w->Set(st);
  paint(*h.w);
  EXPECT_EQ(h.w->layerBuilds(), builds + 2);
}

TEST(Banner, SameValuesDoNotRepaintAndProgressHidesThePill) {
  const uiFonts fonts = newUIFonts();
  Shown<Banner> b(fonts, darkRed, bannerIconAlert);
  int actions = 0, closes = 0;
  b.w->OnAction = [&] { ++actions; };
  b.w->OnClose = [&] { ++closes; };
  b.w->Set(darkAmber, "Your subscription ends in 3 days.", "Renew", true, -1);
  paint(*b.w);
  EXPECT_EQ(b.w->toolTip(), "Your subscription ends in 3 days.");
  ASSERT_EQ(b.w->regions.size(), 2u);
  // Region rectangles are in device pixels, so their centres are clicked directly; each of the two
  // callbacks must fire exactly once.
  for (const hitRegion& r : b.w->regions) click(*b.w, toQPoint(r.r.center()));
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(closes, 1);

  PaintCounter counter;
  b.w->installEventFilter(&counter);
  QApplication::processEvents();
  // Pending paints are flushed and the count zeroed first, so only paints caused by the repeated
  // Set are counted.
  counter.n = 0;
  b.w->Set(darkAmber, "Your subscription ends in 3 days.", "Renew", true, -1);
  QApplication::processEvents();
  // Setting values identical to the current ones schedules no repaint.
  EXPECT_EQ(counter.n, 0);
  b.w->removeEventFilter(&counter);

  // With a progress of 0.4 the widget paints no clickable regions at all.
  b.w->Set(darkAmber, "Downloading", "Renew", false, 0.4);
  paint(*b.w);
  EXPECT_TRUE(b.w->regions.empty()) << "a progress bar replaces the action pill";
}

TEST(BottomBar, SignOutIsDrawnButInertWhileDisabled) {
  const uiFonts fonts = newUIFonts();
  Shown<BottomBar> bar(fonts, "Settings", "Log out");
  int settings = 0, signOuts = 0;
  bar.w->OnSettings = [&] { ++settings; };
  bar.w->OnSignOut = [&] { ++signOuts; };
  ASSERT_EQ(bar.w->regions.size(), 2u);
  // The sign-out point is saved now because its region is gone once sign-out is disabled.
  const QPoint out = toQPoint(bar.w->regions[1].r.center());
  click(*bar.w, toQPoint(bar.w->regions[0].r.center()));
  click(*bar.w, out);
  EXPECT_EQ(settings, 1);
  EXPECT_EQ(signOuts, 1);

  bar.w->setSignOutEnabled(false);
  paint(*bar.w);
  // Only the settings region remains, so the saved point neither clicks nor hovers.
  EXPECT_EQ(bar.w->regions.size(), 1u);
  click(*bar.w, out);
  move(*bar.w, out.x(), out.y());
  EXPECT_EQ(signOuts, 1);
  EXPECT_EQ(bar.w->hover, 0);
}

TEST(SubCard, ActionPillOnlyWithAnActionText) {
  const uiFonts fonts = newUIFonts();
  Shown<SubCard> card(fonts);
  int actions = 0;
  card.w->OnAction = [&] { ++actions; };
  // An empty action text leaves the card with no region.
  card.w->Set(darkGreen, darkText, "Premium", "valid until 1 March 2027", "");
  paint(*card.w);
  EXPECT_TRUE(card.w->regions.empty());
  card.w->Set(darkAmber, darkAmber, "3 days left", "valid until 17 December 2026", "Extend");
  paint(*card.w);
  ASSERT_EQ(card.w->regions.size(), 1u);
  click(*card.w, toQPoint(card.w->regions[0].r.center()));
  EXPECT_EQ(actions, 1);
}

// A detail too long for one line beside the action (the Spanish validity line) takes a second
// line and the card grows; a short one puts it back.
TEST(SubCard, ALongDetailWrapsInsteadOfEndingInAnEllipsis) {
  const uiFonts fonts = newUIFonts();
  Shown<SubCard> card(fonts);
  EXPECT_EQ(card.w->DetailLines(), 1);
  card.w->Set(darkGreen, darkText, "Quedan 364 días", "Premium · válida hasta el 14 de diciembre de 2027", "Renovar");
  EXPECT_EQ(card.w->DetailLines(), 2);
  // The wrapped detail takes a second line and raises minimumHeight from 70 to 87; the short text
  // below restores one line and 70.
  EXPECT_EQ(card.w->minimumHeight(), 87);
  card.w->Set(darkGreen, darkText, "364 days left", "Premium · valid until 14 December 2027", "Renew");
  EXPECT_EQ(card.w->DetailLines(), 1);
  EXPECT_EQ(card.w->minimumHeight(), 70);
}

TEST(Helpers, FlagsKeysAndRoundedRectangles) {
  EXPECT_TRUE(hasFlag("SE"));
  EXPECT_TRUE(hasFlag("se"));
  EXPECT_FALSE(hasFlag("XX"));
  EXPECT_FALSE(hasFlag(""));
  // keyField has to escape '|' and '\' so that joined keys stay distinct; otherwise "a|b" + "c"
  // and "a" + "b|c" would both join to a|b|c.
  EXPECT_NE(keyField("a|b") + "|" + keyField("c"), keyField("a") + "|" + keyField("b|c"));
  EXPECT_NE(keyField("a\\") + "|" + keyField("b"), keyField("a") + "|" + keyField("\\|b"));
  // roundRectSDF takes a point, a rectangle as x, y, width, height and a corner radius, and
  // returns a signed distance: negative inside, and 10 for a point 10 to the right of the right
  // edge.
  EXPECT_LT(roundRectSDF(50, 20, 0, 0, 100, 40, 12), 0);
  EXPECT_NEAR(roundRectSDF(110, 20, 0, 0, 100, 40, 12), 10, 1e-9);
  // Beyond a rounded corner the distance is to the arc, not to the square corner.
  EXPECT_NEAR(roundRectSDF(0, 0, 0, 0, 100, 40, 12), std::hypot(12, 12) - 12, 1e-9);
}

}  // namespace
}  // namespace veltrin::ui
