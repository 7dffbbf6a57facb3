// The scan loop behind every built-in primitive. It gives exactly the pixels of the plain
// per-pixel rule (distance at each centre, coverage clamp01(0.5 − d)) but, for distance
// functions that never change faster than the distance moved (true distances and their
// unions, intersections and offsets), skips runs that are known to be fully outside or fully
// covered instead of evaluating them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "gfx/canvas.h"
#include "gfx/sdf.h"

namespace veltrin::gfx::detail {

// Source-over of c with opacity c.a/255 · k on one premultiplied pixel.
inline void blendPixel(std::uint8_t* p, NRGBA c, double k) {
  double a = (c.a / 255.0) * k;
  if (!(a > 0)) return;  // also refuses NaN
  double keep = 1 - a;
  p[0] = static_cast<std::uint8_t>(p[0] * keep + c.r * a + 0.5);
  p[1] = static_cast<std::uint8_t>(p[1] * keep + c.g * a + 0.5);
  p[2] = static_cast<std::uint8_t>(p[2] * keep + c.b * a + 0.5);
  p[3] = static_cast<std::uint8_t>(p[3] * keep + 255 * a + 0.5);
}

// Blends pixels [x0, x1) of a row with coverage 1.
template <class Paint>
void coverSpan(std::uint8_t* row, int x0, int x1, double py, const Paint& paint) {
  if constexpr (std::is_same_v<Paint, Solid>) {
    NRGBA c = paint.c;
    if (c.a == 0) return;
    if (c.a == 255) {  // blending an opaque colour at full coverage yields the colour itself
      for (std::uint8_t* p = row + 4 * x0; p < row + 4 * x1; p += 4) {
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      }
      return;
    }
    for (int x = x0; x < x1; ++x) blendPixel(row + 4 * x, c, 1);
  } else {
    for (int x = x0; x < x1; ++x) blendPixel(row + 4 * x, paint(x + 0.5, py), 1);
  }
}

// Further pixels guaranteed to stay on the same side when the distance has this much slack
// beyond the half-pixel ramp. The margin absorbs rounding in the distance computations.
inline int runAfter(double slack) {
  constexpr double kMargin = 1e-6;
  slack -= kMargin;
  if (!(slack >= 1)) return 0;
  return slack > 1e6 ? 1000000 : static_cast<int>(slack);
}

// Rasterises sd over r (clipped to the image); sd must be 1-Lipschitz along rows.
template <class SD, class Paint>
void fillShape(RGBAImage& img, Rect r, const SD& sd, const Paint& paint) {
  r = r.Intersect(img.Bounds());
  for (int y = r.y0; y < r.y1; ++y) {
    std::uint8_t* row = img.At(0, y);
    double py = y + 0.5;
    for (int x = r.x0; x < r.x1;) {
      double px = x + 0.5;
      double d = sd(px, py);
      if (d >= 0.5) {
        x += 1 + runAfter(d - 0.5);
      } else if (d <= -0.5) {
        int end = std::min(r.x1, x + 1 + runAfter(-0.5 - d));
        coverSpan(row, x, end, py, paint);
        x = end;
      } else {
        blendPixel(row + 4 * x, paint(px, py), clamp01(0.5 - d));
        ++x;
      }
    }
  }
}

}  // namespace veltrin::gfx::detail
