// Rectangles and sizes of the interface, in device pixels unless a name says DIPs.
#pragma once

#include <algorithm>

#include "gfx/color.h"

namespace veltrin::ui {

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int w = 0, h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// x, y, width, height. A rectangle with no width and no height is "null": no such part.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;

  bool isNull() const { return w == 0 && h == 0; }
  bool empty() const { return w <= 0 || h <= 0; }
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  // The middle pixel (of an even size, the one above and left of the middle).
  Point center() const { return Point{(2 * x + w - 1) / 2, (2 * y + h - 1) / 2}; }
  double centerX() const { return x + w / 2.0; }
  double centerY() const { return y + h / 2.0; }
  gfx::Rect toCanvas() const { return gfx::Rect::XYWH(x, y, w, h); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A rectangle from fractional pixels, truncated.
inline Rect rectF(double x, double y, double w, double h) {
  return Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace veltrin::ui
