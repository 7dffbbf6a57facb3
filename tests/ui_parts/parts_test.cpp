// The painted parts written once for every toolkit, driven through the tests' own host: regions,
// clicks, hover, keys, texts and sizes, without a display.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_host.h"
#include "hero_states.h"
#include "ui/components.h"
#include "ui/flat_button.h"
#include "ui/server_list.h"

namespace veltrin::ui {
namespace {

using testing::connectState;
using testing::FakeHost;

// A part with two overlapping regions: 1 at x 0..99, 2 at x 50..149 (2 wins where they meet).
class TwoRegions : public Painted {
public:
  // Ids of clicked regions in order; cases compare the whole vector, so an extra click fails too.
  std::vector<int> clicks;
  TwoRegions() {
    setFixedHeightDip(100);
    onClick = [this](int id) { clicks.push_back(id); };
  }

protected:
  // Regions exist only after a paint, so the host must paint before pointer events; region 2 is
  // added last and wins the overlap.
  void paint(Painter& p, Rect b) override {
    addRegion(1, Rect{0, 0, 100, 100});
    addRegion(2, Rect{50, 0, 100, 100});
    p.shapes(b, "two", [](gfx::Canvas&) {});
  }
};

TEST(Painted, AClickNeedsPressAndReleaseOnTheSameTopmostRegion) {
  struct Case {
    const char* name;
    Point press, release;
    std::vector<int> clicks;
  };
  const Case cases[] = {
      {"inside region 1 only", {10, 10}, {20, 20}, {1}},
      {"where both meet, the later one", {60, 10}, {70, 10}, {2}},
      {"pressed on 1, released on 2", {10, 10}, {120, 10}, {}},
      {"pressed outside, released on 1", {160, 10}, {10, 10}, {}},
      {"pressed on 2, released outside", {120, 10}, {160, 10}, {}},
  };
  for (const Case& c : cases) {
    // A fresh part and host per case keep press state and earlier clicks out of the next case.
    TwoRegions part;
    FakeHost host(part);
    host.paint();
    part.pointerPress(c.press.x, c.press.y);
    part.pointerRelease(c.release.x, c.release.y);
    EXPECT_EQ(part.clicks, c.clicks) << c.name;
    // down must return to 0 after every release, whether or not a click fired.
    EXPECT_EQ(part.down, 0) << c.name;
  }
}

TEST(Painted, HoverShowsTheHandAndRepaintsOnlyOnAChange) {
  TwoRegions part;
  FakeHost host(part);
  EXPECT_EQ(host.heightDip, 100) << "the height is the part's";
  host.paint();
  part.pointerMove(120, 10);
  EXPECT_EQ(part.hover, 2);
  EXPECT_TRUE(host.hand);
  // Counted from here, so only the later moves are measured: a move within region 2 requests
  // nothing, leaving requests one.
  const int paints = host.paintsRequested;
  part.pointerMove(130, 20);
  EXPECT_EQ(host.paintsRequested, paints) << "the same region: nothing to repaint";
  part.pointerLeave();
  EXPECT_EQ(part.hover, 0);
  EXPECT_FALSE(host.hand);
  EXPECT_EQ(host.paintsRequested, paints + 1);
}

TEST(Painted, PixelsFollowTheHostsRatio) {
  TwoRegions part;
  EXPECT_EQ(part.px(54), 54) << "no host: one pixel per DIP";
  EXPECT_TRUE(part.measure("text", Font::body, 0, false) == Size{}) << "no host measures nothing";
  FakeHost host(part, 440, 1.5);
  // Once attached, px uses the host's ratio and agrees with pxAt for it.
  EXPECT_EQ(part.px(13), pxAt(13, 1.5));
  EXPECT_EQ(part.px(13), 20) << "19.5 rounds away from zero";
}

TEST(HeroPart, DiscAndButtonReactOnlyWhileEnabledAndTheRingSpinsOnlyInTransition) {
  int toggles = 0;
  HeroPart hero([&] { ++toggles; });
  FakeHost host(hero);
  EXPECT_EQ(host.heightDip, 312);
  hero.Set(connectState(true));
  host.paint();
  ASSERT_EQ(hero.regions.size(), 2u) << "the button and the disc";
  for (const hitRegion& r : hero.regions) host.click(r.r.center());
  EXPECT_EQ(toggles, 2);
  EXPECT_FALSE(hero.animating());
  EXPECT_EQ(host.name, "Connect");
  EXPECT_EQ(host.description, "Not protected");
  const std::vector<std::string> shown = host.texts();
  for (const char* t : {"Not protected", "Stockholm", "Connect"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), t), shown.end()) << t;
  }

  hero.Set(connectState(false));
  host.paint();
  EXPECT_TRUE(hero.regions.empty());
  host.click(220, 92);
  EXPECT_EQ(toggles, 2);
  ASSERT_TRUE(hero.animating());
  // The transition state starts a 50 ms ticker; FakeHost only stores the callback, so tick()
  // advances the spin by hand.
  EXPECT_EQ(host.tickerPeriod, std::chrono::milliseconds(50));
  // The first layer key of this paint is kept to show that two ticks change it.
  const std::string before = host.layerKeys.at(0);
  host.tick();
  host.tick();
  EXPECT_GT(hero.phase(), 0);
  host.paint();
  EXPECT_NE(host.layerKeys.at(0), before) << "the spinning ring is a new layer";

  const double phase = hero.phase();
  hero.Set(connectState(true));
  EXPECT_FALSE(hero.animating());
  EXPECT_EQ(hero.phase(), phase) << "a later spin continues where this one stopped";
}

TEST(FlatButtonPart, ActsOnClickAndKeyOnlyWhileEnabled) {
  int actions = 0;
  FlatButtonPart button("Log in", colAccent, darkBg, Font::button, 320, 44, [&] { ++actions; });
  FakeHost host(button);
  EXPECT_EQ(host.heightDip, 44);
  EXPECT_TRUE(button.focusable());
  host.paint();
  host.click(10, 10);
  // Activate runs the action and reports the key handled; any other key returns false and does
  // nothing.
  EXPECT_TRUE(button.keyPress(Key::Activate));
  EXPECT_FALSE(button.keyPress(Key::Other));
  EXPECT_EQ(actions, 2);

  button.pointerMove(10, 10);
  ASSERT_EQ(button.hover, 1);
  // Disabling also turns off the host's input and drops the region at the next paint, so neither
  // click nor key acts.
  button.setButtonEnabled(false);
  EXPECT_FALSE(host.inputEnabled);
  EXPECT_EQ(button.hover, 0) << "a disabled area gets no leave event";
  host.paint();
  EXPECT_TRUE(button.regions.empty());
  host.click(10, 10);
  EXPECT_FALSE(button.keyPress(Key::Activate));
  EXPECT_EQ(actions, 2);
}

TEST(FlatButtonPart, GrowsToItsLabel) {
  FlatButtonPart button("OK", colAccent, darkBg, Font::button, 160, 32, nullptr);
  // At ratio 2, FakeHost advances 14 pixels a character; the expected 40 * 7 + 48 uses the 7-DIP
  // advance at ratio 1 plus 48 beyond the text.
  FakeHost host(button, 440, 2);
  EXPECT_EQ(button.preferredWidthDip(), 160) << "a short label keeps the given width";
  const std::string longer(40, 'x');
  button.setText(longer);
  EXPECT_EQ(host.sizeChanges, 1);
  EXPECT_EQ(button.preferredWidthDip(), 40 * 7 + 48) << "measured at 96 DPI whatever the screen's ratio";
  EXPECT_EQ(host.name, longer);
}

TEST(SubCardPart, ADetailTooLongForItsColumnTakesASecondLine) {
  SubCardPart card;
  FakeHost host(card);
  EXPECT_EQ(host.heightDip, 70);
  card.Set(darkGreen, darkText, "Premium", "valid until 1 March 2027", "");
  EXPECT_EQ(card.DetailLines(), 1);
  // At 7 DIPs a character this detail is 420 DIPs, too wide for the column at width 440, so it
  // wraps onto two lines and the height grows.
  const std::string longDetail(60, 'd');
  card.Set(darkRed, darkRed, "Expired", longDetail, "Renew now");
  EXPECT_EQ(card.DetailLines(), 2);
  EXPECT_EQ(host.heightDip, 87);
  EXPECT_EQ(host.description, longDetail + " · Renew now");
  // resize calls resized(), which re-measures the detail at 900 DIPs.
  host.resize(900);
  EXPECT_EQ(card.DetailLines(), 1) << "a wider card has room again";
  EXPECT_EQ(host.heightDip, 70);
}

TEST(HeaderAndSection, TextsGoThroughTheHostsCapitals) {
  HeaderBarPart header;
  FakeHost h1(header);
  header.setEmail("anna@example.se");
  h1.paint();
  // The avatar is the address's first letter, capitalised by the host's upperCase.
  EXPECT_EQ(h1.texts(), (std::vector<std::string>{"A", "anna@example.se"}));
  EXPECT_EQ(h1.description, "anna@example.se");
  header.setEmail("");
  h1.paint();
  EXPECT_TRUE(h1.texts().empty()) << "no account: no avatar and no address";

  int refreshes = 0;
  SectionHeaderPart section("Locations", "Refresh");
  section.OnRefresh = [&] { ++refreshes; };
  FakeHost h2(section);
  h2.paint();
  // The title passes through upperCase; the refresh label is not painted, only set as the tooltip.
  EXPECT_EQ(h2.texts(), (std::vector<std::string>{"LOCATIONS"}));
  EXPECT_EQ(h2.tip, "Refresh");
  ASSERT_EQ(section.regions.size(), 1u);
  h2.click(section.regions[0].r.center());
  EXPECT_EQ(refreshes, 1);
}

// Builds n online servers with ids 1 to n, numbered cities and names, and load equal to the id.
std::vector<serverItem> servers(int n) {
  std::vector<serverItem> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({.id = i, .city = "City " + std::to_string(i), .name = "s" + std::to_string(i), .code = "SE",
                   .load = i, .online = true});
  }
  return out;
}

TEST(ServerListPart, ScrollsByTheWheelAndBySelectionWithinItsRows) {
  ServerListPart list;
  FakeHost host(list, 440);
  EXPECT_EQ(host.minimumHeightDip, 60);
  host.resize(440, 200);  // room for three rows and a bit
  list.SetItems(servers(10));
  const int row = list.rowHeight();
  // Content is ten rows plus 6 DIPs of padding; the maximum scroll is what exceeds the 200-DIP
  // area.
  EXPECT_EQ(list.maxScroll(), 10 * row + 6 - 200);

  EXPECT_TRUE(list.wheel(-120));
  EXPECT_EQ(list.scrollY(), row) << "one row a notch, towards the user";
  // Deltas far past the range clamp at maxScroll and at 0.
  list.wheel(-1200);
  EXPECT_EQ(list.scrollY(), list.maxScroll()) << "never past the end";
  list.wheel(1200);
  EXPECT_EQ(list.scrollY(), 0);

  list.SetSelected(7);
  EXPECT_EQ(list.scrollY(), 7 * row - 200 + 6) << "the row's bottom comes into view";
  EXPECT_EQ(host.description, "City 7 · s7");
  list.SetSelected(2);
  EXPECT_EQ(list.scrollY(), row) << "the row's top comes into view";

  int chosen = 0;
  list.OnSelect = [&](int id) { chosen = id; };
  host.paint();
  // With the scroll at one row, y 1 lies in the top padding, where hidden row 1 takes no click; y
  // 3 + row / 2 is row 2's middle.
  host.click(100, 1);
  EXPECT_EQ(chosen, 0) << "the row scrolled out above takes no click in the gap above row 2";
  host.click(100, 3 + row / 2);
  EXPECT_EQ(chosen, 2);

  // Two rows fit in the view, so maxScroll falls to 0 and the scroll is clamped to it.
  list.SetItems(servers(2));
  EXPECT_EQ(list.scrollY(), 0) << "a shorter list clamps the scroll";
}

}  // namespace
}  // namespace veltrin::ui
