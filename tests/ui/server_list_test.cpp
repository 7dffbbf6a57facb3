/*
 * Exercises ServerList's scrolling, hover, selection, layer rebuilding and the key built from its
 * items, on lists made by servers(n). servers gives item i the id 100 + i and load i and marks it
 * online, so ids and loads are predictable. The Shown fixture sizes the list to the full 440 DIP
 * width and the requested height, sets the items and the select callback, then shows and paints it
 * once. That way the row height, regions and scroll limits exist before a test reads them. Scroll
 * values are in device pixels, so the tests scale the 300 DIP height by ratio() and the padding
 * through px().
 */
#include "ui/qt/server_list.h"

#include <QTest>
#include <gtest/gtest.h>

#include "ui_test_util.h"

namespace veltrin::ui {
namespace {

using namespace testing;  // the mouse helpers of ui_test_util.h

std::vector<serverItem> servers(int n) {
  std::vector<serverItem> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.id = 100 + i,
                   .city = "City " + std::to_string(i),
                   .name = "se-" + std::to_string(i),
                   .code = "SE",
                   .load = i,
                   .online = true});
  }
  return out;
}

// A list of height DIPs in a 440 DIP wide window.
struct Shown {
  QWidget top;
  uiFonts fonts = newUIFonts();
  ServerList* list;
  std::vector<int> selected;
  explicit Shown(int height, int n) : list(new ServerList(&top, fonts)) {
    top.resize(440, height);
    list->setGeometry(0, 0, 440, height);
    list->SetItems(servers(n));
    list->OnSelect = [this](int id) { selected.push_back(id); };
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    paint(*list);
  }
};

TEST(ServerList, WheelScrollsOneRowPerNotchUpToTheEnd) {
  Shown s(300, 10);
  ServerList& l = *s.list;
  const int rowH = l.rowHeight();
  const int client = static_cast<int>(std::lround(300 * l.ratio()));
  // The content is every row plus px(6) of padding, minus the visible height; at ratio 1 this is
  // 10 × 54 + 6 − 300 = 246, which fixes the row height at 54.
  ASSERT_EQ(l.maxScroll(), 10 * rowH + l.px(6) - client);
  if (l.ratio() == 1) {
    ASSERT_EQ(l.maxScroll(), 246);
  }

  const QPoint pos(100, 150);
  for (int notch = 1; notch <= 6; ++notch) {
    wheel(l, pos, -120);  // towards the user
    // At ratio 1 the offsets go 54, 108, 162 and 216; the fifth notch would reach 270 and is
    // clamped to 246, where the sixth stays.
    EXPECT_EQ(l.scrollY(), std::min(l.maxScroll(), notch * rowH)) << "notch " << notch;
  }
  wheel(l, pos, 120);
  // One notch back from the end lands one full row above it, 192 at ratio 1, which is not on a row
  // boundary.
  EXPECT_EQ(l.scrollY(), l.maxScroll() - rowH);
  wheel(l, pos, 1200);
  // Ten notches at once overshoot the top and clamp to 0, and a further notch stays there.
  EXPECT_EQ(l.scrollY(), 0);
  wheel(l, pos, 120);
  EXPECT_EQ(l.scrollY(), 0);
}

TEST(ServerList, HoverFollowsTheRowThatScrollsUnderThePointer) {
  Shown s(300, 10);
  ServerList& l = *s.list;
  const int y = l.rowHeight() / 2;
  move(l, l.px(100), y);
  EXPECT_EQ(l.hover, 1);
  wheel(l, testing::at(l, l.px(100), y), -120);
  // The scroll alone moves a new row under the pointer, and hover follows it without a move event.
  EXPECT_EQ(l.hover, 2);
  press(l, l.px(100), y);
  release(l, l.px(100), y);
  // The click selects the row under the pointer after the scroll, the item with id 101.
  EXPECT_EQ(s.selected, std::vector<int>{101});
}

TEST(ServerList, SelectingScrollsTheRowIntoView) {
  Shown s(300, 10);
  ServerList& l = *s.list;
  const int rowH = l.rowHeight(), client = static_cast<int>(std::lround(300 * l.ratio()));
  l.SetSelected(106);  // below the visible rows
  // A row below the view is scrolled until its bottom plus the padding meets the bottom edge: at
  // ratio 1, 7 × 54 − 300 + 6 = 84.
  EXPECT_EQ(l.scrollY(), std::min(l.maxScroll(), 7 * rowH - client + l.px(6)));
  l.SetSelected(109);  // the last row: limited by the end of the list
  EXPECT_EQ(l.scrollY(), l.maxScroll());
  l.SetSelected(101);  // above: its top goes to the top edge
  // Row 1 starts one row height down, 54 at ratio 1.
  EXPECT_EQ(l.scrollY(), rowH);
  const int before = l.scrollY();
  l.SetSelected(555);  // not in the list: stored, nothing scrolls
  EXPECT_EQ(l.selected(), 555);
  EXPECT_EQ(l.scrollY(), before);
}

TEST(ServerList, ShrinkingTheListOrGrowingTheWidgetClampsTheScroll) {
  Shown s(300, 10);
  ServerList& l = *s.list;
  l.scrollBy(10000);
  ASSERT_EQ(l.scrollY(), l.maxScroll());
  l.SetItems(servers(6));
  // Six rows at ratio 1 give 6 × 54 + 6 − 300 = 30, and the old offset is pulled down to that.
  EXPECT_EQ(l.scrollY(), l.maxScroll());
  l.resize(440, 600);
  // At 600 DIPs all rows fit, so no scrolling remains.
  EXPECT_EQ(l.maxScroll(), 0);
  EXPECT_EQ(l.scrollY(), 0);
}

TEST(ServerList, OnlyShapeChangesRasteriseTheLayerAgain) {
  Shown s(300, 4);
  ServerList& l = *s.list;
  const int builds = l.layerBuilds();
  std::vector<serverItem> items = l.items();
  items[1].name = "se-renamed";
  items[2].city = "Uppsala";
  // Name and city edits leave the build count unchanged, while the load and online edits below
  // each add one rebuild; a paint follows each SetItems so that any rebuild is counted before the
  // check.
  l.SetItems(items);
  paint(l);
  EXPECT_EQ(l.layerBuilds(), builds) << "texts are drawn over the layer";
  items[1].load = 30;
  l.SetItems(items);
  paint(l);
  EXPECT_EQ(l.layerBuilds(), builds + 1);
  items[3].online = false;
  l.SetItems(items);
  paint(l);
  EXPECT_EQ(l.layerBuilds(), builds + 2);
}

TEST(ServerList, EmptyListHasNoRegions) {
  Shown s(300, 0);
  EXPECT_TRUE(s.list->regions.empty());
  press(*s.list, 50, 20);
  release(*s.list, 50, 20);
  EXPECT_TRUE(s.selected.empty());
  // With no rows there is nothing to scroll.
  EXPECT_EQ(s.list->maxScroll(), 0);
}

TEST(ServerList, ItemsKeyChangesWithEveryShownFieldAndNeverCollides) {
  const std::vector<serverItem> base = servers(2);
  const std::string k = serverItemsKey(base);
  // Equal contents give equal keys, even from separately built vectors.
  EXPECT_EQ(serverItemsKey(servers(2)), k);
  auto changed = [&](auto edit) {
    std::vector<serverItem> v = base;
    edit(v[1]);
    return serverItemsKey(v);
  };
  // Each edit touches only the second item, and each field on its own must change the key.
  EXPECT_NE(changed([](serverItem& s) { s.load = 9; }), k);
  EXPECT_NE(changed([](serverItem& s) { s.online = false; }), k);
  EXPECT_NE(changed([](serverItem& s) { s.city = "Malmö"; }), k);
  EXPECT_NE(changed([](serverItem& s) { s.name = "x"; }), k);
  EXPECT_NE(changed([](serverItem& s) { s.code = "NO"; }), k);

  // Separators inside the texts cannot shift a field into its neighbour.
  struct Pair {
    serverItem a, b;
  };
  const serverItem x{.id = 1, .city = "A|B", .name = "C", .code = "SE", .load = 1, .online = true};
  const serverItem y{.id = 1, .city = "A", .name = "B|C", .code = "SE", .load = 1, .online = true};
  // Joined plainly with '|', both would read A|B|C; the key must still tell them apart.
  EXPECT_NE(serverItemsKey({x}), serverItemsKey({y}));
  const serverItem one{.id = 1, .city = "A;2|SE|B", .name = "C", .code = "SE", .load = 1, .online = true};
  const serverItem two1{.id = 1, .city = "A", .name = "", .code = "SE", .load = 1, .online = true};
  // One item whose city carries ';', '|' and a country code must not produce the same key as two
  // items.
  EXPECT_NE(serverItemsKey({one}), serverItemsKey({two1, two1}));
  const serverItem slash{.id = 1, .city = "A\\", .name = "|B", .code = "SE", .load = 1, .online = true};
  const serverItem slash2{.id = 1, .city = "A\\|", .name = "B", .code = "SE", .load = 1, .online = true};
  // A backslash next to a '|' must not let the separator move from one field into the other.
  EXPECT_NE(serverItemsKey({slash}), serverItemsKey({slash2}));
}

}  // namespace
}  // namespace veltrin::ui
