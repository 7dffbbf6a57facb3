/*
 * Paints and scrolls the server list, keeping the scroll offset in device pixels. SetItems and
 * resizes clamp scrollY_ through scrollBy, and SetSelected also scrolls its row into view. Each
 * paint computes the geometry of the visible rows, registers one click region per row with id
 * index + 1, which onClick maps back to the server id, and builds a key that lets the cached
 * shapes layer be reused. Text is drawn over that layer afterwards.
 */
#include "ui/server_list.h"

#include <algorithm>
#include <cmath>

#include "ui/components.h"
#include "ui/paint_util.h"
#include "ui/palette.h"

namespace veltrin::ui {
namespace {

// Colour of the load meter: one bar is green, two amber, any other count red.
gfx::NRGBA levelColor(int lit) {
  switch (lit) {
    case 1:
      return darkGreen;
    case 2:
      return darkAmber;
    default:
      return darkRed;
  }
}

}  // namespace

// Geometry of one visible row, computed once in paint and used by both the shapes layer and the
// text pass. It points into items_, so it is valid only during that paint.
struct ServerListPart::rowGeom {
  double x, y, w, h;
  int fx, fy;
  int lit;
  const serverItem* it;
  bool selected, hovered;
};

// Fields go in a fixed order with '|' between them and each row ends in ';', text fields passed
// through keyField; e.g. id 3, online, load 5 gives "3|…|true|5;".
std::string serverItemsKey(const std::vector<serverItem>& items) {
  std::string k;
  for (const serverItem& s : items) {
    k += std::to_string(s.id) + '|' + keyField(s.code) + '|' + keyField(s.city) + '|' + keyField(s.name) + '|' +
         (s.online ? "true" : "false") + '|' + std::to_string(s.load) + ';';
  }
  return k;
}

ServerListPart::ServerListPart() {
  setMinimumHeightDip(60);
  // Region ids are 1-based row indexes; ids out of range are ignored, as are clicks while OnSelect
  // is empty.
  onClick = [this](int id) {
    if (id >= 1 && id <= static_cast<int>(items_.size()) && OnSelect) OnSelect(items_[id - 1].id);
  };
}

// The area height in DIPs times ratio() gives pixels, rounded up; with no surface the height is 0.
int ServerListPart::clientHeight() const {
  return surface() ? static_cast<int>(std::ceil(surface()->areaHeightDip() * ratio())) : 0;
}

int ServerListPart::maxScroll() const {
  // Content height is all rows plus a px(6) bottom margin; e.g. 10 rows of 54, a margin of 6 and a
  // 300-pixel area give 540 + 6 − 300 = 246.
  return std::max(0, static_cast<int>(items_.size()) * rowHeight() + px(6) - clientHeight());
}

void ServerListPart::scrollBy(int delta) {
  // Clamped to 0..maxScroll. A delta of 0 just re-clamps after the content or the size changed,
  // and no repaint is requested when nothing moves.
  const int next = std::min(maxScroll(), std::max(0, scrollY_ + delta));
  if (next == scrollY_) return;
  scrollY_ = next;
  repaintSoon();
}

void ServerListPart::SetItems(std::vector<serverItem> items) {
  items_ = std::move(items);
  // A shorter list can leave the old offset past the end, so it is clamped first.
  scrollBy(0);
  repaintSoon();
}

void ServerListPart::SetSelected(int id) {
  if (id == selected_) return;
  selected_ = id;
  for (const serverItem& it : items_) {
    // The accessible description names the selected server's city and name.
    if (it.id == id) describe("", it.city + " · " + it.name);
  }
  const int c = clientHeight(), rowH = rowHeight();
  auto it = std::find_if(items_.begin(), items_.end(), [id](const serverItem& s) { return s.id == id; });
  // c > 0 skips scrolling while the part has no height yet.
  if (it != items_.end() && c > 0) {
    const int i = static_cast<int>(it - items_.begin());
    // Scrolls as little as needed: a row above the view is aligned to the top, and a row below is
    // aligned to the bottom plus the px(6) margin, capped at maxScroll. E.g. rows of 54 and a
    // 200-pixel view at scroll 0: row 4 ends at 270 > 200, so the scroll becomes 270 − 200 + 6 =
    // 76.
    if (i * rowH < scrollY_) {
      scrollY_ = i * rowH;
    } else if (c + scrollY_ < (i + 1) * rowH) {
      scrollY_ = std::min(maxScroll(), (i + 1) * rowH - c + px(6));
    }
  }
  repaintSoon();
}

bool ServerListPart::wheel(int angleDelta) {
  // One notch of 120 units moves one row, and a positive delta scrolls up; the event is always
  // reported as handled.
  scrollBy(-(rowHeight() * angleDelta) / 120);
  return true;
}

void ServerListPart::paint(Painter& p, Rect b) {
  const int W = b.w, H = b.h, rowH = rowHeight();
  std::vector<rowGeom> rows;
  // The key covers the list-wide inputs of the shapes layer, and the per-row fields are appended
  // below. City and name are drawn as text outside the layer, so they are left out of the key.
  std::string k = detail::key("list", scrollY_, hover, selected_, items_.size(), W);
  for (size_t j = 0; j < items_.size(); ++j) {
    const double t = static_cast<double>(rowH) * static_cast<double>(j) - scrollY_;
    // Rows wholly outside the view are skipped; e.g. with rows of 54 at scroll 100, row 0 (top
    // −100) is skipped and row 1 (top −46) is kept.
    if (t + rowH < 0 || t > H) continue;
    const serverItem& it = items_[j];
    rowGeom g{};
    g.x = pxf(14), g.y = t + pxf(3), g.w = W - pxf(28), g.h = rowH - pxf(6);
    g.fx = static_cast<int>(g.x + pxf(14));
    g.fy = static_cast<int>(g.y + (g.h - px(20)) / 2);
    // Load to bars: up to 7 is one, 8 to 15 two, above 15 three.
    g.lit = it.load <= 7 ? 1 : (it.load <= 15 ? 2 : 3);
    g.it = &it;
    g.selected = it.id == selected_;
    g.hovered = hover == static_cast<int>(j) + 1;
    // A row partly scrolled out reacts only where it shows.
    const int top = std::max(static_cast<int>(g.y), 0), bottom = static_cast<int>(g.y + g.h);
    if (bottom > top) addRegion(static_cast<int>(j) + 1, Rect{static_cast<int>(g.x), top, static_cast<int>(g.w), bottom - top});
    k += '|' + detail::key(it.id, keyField(it.code), it.online, it.load);
    rows.push_back(g);
  }
  const int maxS = maxScroll();
  p.shapes(b, k, [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    for (const rowGeom& g : rows) {
      const gfx::NRGBA fill =
          g.selected ? gfx::Mix(darkSurface, colAccent, 0.17) : (g.hovered ? darkHover : darkSurface);
      c.RoundRect(g.x, g.y, g.w, g.h, pxf(12), fill);
      if (g.selected) c.RoundRectStroke(g.x, g.y, g.w, g.h, pxf(12), pxf(1.5), gfx::WithAlpha(colAccent, 230));
      // When Flag reports that it drew nothing for the code, a plain box takes the flag's place.
      if (!c.Flag(g.it->code, g.fx, g.fy, px(28), px(20), pxf(4))) {
        c.RoundRect(g.fx, g.fy, px(28), px(20), pxf(4), darkBorder);
      }
      const double mx = g.x + g.w - pxf(24), my = g.y + g.h / 2;
      if (g.selected) {
        c.Circle(mx, my, pxf(10), colAccent);
        c.Check(mx, my, pxf(10), pxf(2), colWhite);
      } else {
        c.Ring(mx, my, pxf(9), pxf(1.4), darkBorder);
      }
      // The meter appears only for online servers with a known load.
      if (g.it->online && g.it->load >= 0) {
        c.Bars(mx - pxf(40), my - pxf(7), pxf(14), g.lit, levelColor(g.lit), gfx::WithAlpha(colWhite, 40));
      }
    }
    if (maxS > 0) {
      // The thumb's length is the visible share of the content, at least 24 pixels; its top moves
      // from 0 to H − m as the scroll goes from 0 to maxS.
      const double m = std::max(pxf(24), double(H) * H / (px(6) + rowH * double(items_.size())));
      const double top = (H - m) * scrollY_ / maxS;
      c.RoundRect(W - pxf(6), top, pxf(3), m, pxf(1.5), gfx::WithAlpha(colWhite, 70));
    }
  });
  for (const rowGeom& g : rows) {
    const serverItem& it = *g.it;
    if (!hasFlag(it.code)) {
      p.text(it.code, Font::caption, darkText, Rect{g.fx, g.fy, px(28), px(20)}, Align::Center);
    }
    const int x = g.fx + px(28) + px(14);
    // The text stops px(80) short of the row's right edge, leaving room for the meter and the
    // selection mark.
    const int w = static_cast<int>(g.x + g.w) - px(80) - x;
    const int cy = static_cast<int>(g.y + g.h / 2);
    p.text(it.city, Font::bold, it.online ? darkText : darkMuted, Rect{x, cy - px(19), w, px(19)});
    p.text(it.name, Font::caption, it.online ? darkMuted : darkBorder, Rect{x, cy + px(1), w, px(16)});
  }
}

}  // namespace veltrin::ui
