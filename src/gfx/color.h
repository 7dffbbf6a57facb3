// Colours, points and integer rectangles of the software canvas, and the small colour helpers
// every painter shares. Colours are non-premultiplied 8-bit RGBA.
#pragma once

#include <algorithm>
#include <cstdint>

namespace veltrin::gfx {

// A non-premultiplied colour.
struct NRGBA {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const NRGBA&, const NRGBA&) = default;
};

// An opaque colour from 0xRRGGBB.
constexpr NRGBA RGB(std::uint32_t rgb) {
  return NRGBA{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
               static_cast<std::uint8_t>(rgb), 255};
}

struct Point {
  double x = 0, y = 0;
};

// Integer rectangle from (x0, y0) inclusive to (x1, y1) exclusive; empty when x0 >= x1 or
// y0 >= y1.
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static constexpr Rect XYWH(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }
  constexpr int Dx() const { return x1 - x0; }
  constexpr int Dy() const { return y1 - y0; }
  constexpr bool Empty() const { return x0 >= x1 || y0 >= y1; }
  // The common part; an empty rectangle when the two do not overlap.
  constexpr Rect Intersect(const Rect& o) const {
    Rect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    return r.Empty() ? Rect{} : r;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// x limited to [0, 1]; NaN stays NaN so that callers can refuse it.
constexpr double clamp01(double x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

// Per channel a·(1 − t) + b·t with t clamped to [0, 1], rounded half away from zero.
NRGBA Mix(NRGBA a, NRGBA b, double t);

// The colour with its alpha scaled by alpha / 255 (integer arithmetic, truncating).
constexpr NRGBA WithAlpha(NRGBA c, std::uint8_t alpha) {
  c.a = static_cast<std::uint8_t>(c.a * alpha / 255);
  return c;
}

// Direction of (dx, dy) as a fraction of a turn: 0 at 12 o'clock, growing clockwise on screen
// (y down), in [0, 1).
double turnOf(double dx, double dy);

}  // namespace veltrin::gfx
