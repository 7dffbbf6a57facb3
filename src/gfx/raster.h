// The scan loop behind every built-in primitive. It gives exactly the pixels of the plain
// per-pixel rule (distance at each centre, coverage clamp01(0.5 − d)) but, for distance
// functions that never change faster than the distance moved (true distances and their
// unions, intersections and offsets), skips runs that are known to be fully outside or fully
// covered instead of evaluating them.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gfx/canvas.h"
#include "gfx/sdf.h"

namespace veltrin::gfx::detail {

inline void storePixel(std::uint8_t* p, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const std::uint8_t px[4] = {r, g, b, a};
  std::memcpy(p, px, 4);
}

// Stores one premultiplied pixel value into pixels [x0, x1) of a row. Longer spans copy the
// pixels already stored onto the rest, doubling each time, so the copying runs in wide moves.
inline void storeSpan(std::uint8_t* row, int x0, int x1, const std::uint8_t px[4]) {
  if (x1 <= x0) return;
  std::uint8_t* p = row + 4 * x0;
  const size_t total = 4 * static_cast<size_t>(x1 - x0);
  size_t done = std::min<size_t>(total, 64);
  for (size_t i = 0; i < done; i += 4) std::memcpy(p + i, px, 4);
  while (done < total) {
    size_t n = std::min(done, total - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

// Source-over of c with opacity c.a/255 · k on one premultiplied pixel.
inline void blendPixel(std::uint8_t* p, NRGBA c, double k) {
  double a = (c.a / 255.0) * k;
  if (!(a > 0)) return;  // also refuses NaN
  if (a == 1) {          // the formula below then yields the colour itself
    storePixel(p, c.r, c.g, c.b, 255);
    return;
  }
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
      const std::uint8_t px[4] = {c.r, c.g, c.b, 255};
      storeSpan(row, x0, x1, px);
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

// Scans pixels [x0, x1) of one row by stepping: each evaluated distance tells how many of the
// following pixels are certainly on the same side of the ramp.
template <class SD, class Paint>
void scanRun(std::uint8_t* row, int x0, int x1, double py, const SD& sd, const Paint& paint) {
  for (int x = x0; x < x1;) {
    double px = x + 0.5;
    double d = sd(px, py);
    if (d >= 0.5) {
      x += 1 + runAfter(d - 0.5);
    } else if (d <= -0.5) {
      int end = std::min(x1, x + 1 + runAfter(-0.5 - d));
      coverSpan(row, x, end, py, paint);
      x = end;
    } else {
      blendPixel(row + 4 * x, paint(px, py), clamp01(0.5 - d));
      ++x;
    }
  }
}

// Distance functions may say where a row is flat: flatSpan(py) gives the pixel-centre interval
// [lo, hi] of row py on which the distance takes exactly one value (the flat top and bottom of
// a rectangle, say), so that one evaluation serves the whole stretch.
template <class SD>
concept HasFlatSpan = requires(const SD& sd, double py) {
  { sd.flatSpan(py) } -> std::convertible_to<std::pair<double, double>>;
};

// Pixel indices [a, b) of x0 … x1 whose centres lie in [lo, hi].
inline std::pair<int, int> centresWithin(double lo, double hi, int x0, int x1) {
  auto clampIndex = [](double v) { return std::isnan(v) ? 0.0 : std::clamp(v, -1e9, 1e9); };
  int a = std::clamp(static_cast<int>(clampIndex(std::ceil(lo - 0.5))), x0, x1);
  int b = std::clamp(static_cast<int>(clampIndex(std::floor(hi - 0.5))) + 1, a, x1);
  return {a, b};
}

// Rasterises sd over r (clipped to the image); sd must be 1-Lipschitz along rows.
template <class SD, class Paint>
void fillShape(RGBAImage& img, Rect r, const SD& sd, const Paint& paint) {
  r = r.Intersect(img.Bounds());
  for (int y = r.y0; y < r.y1; ++y) {
    std::uint8_t* row = img.At(0, y);
    double py = y + 0.5;
    int a = r.x1, b = r.x1;
    if constexpr (HasFlatSpan<SD>) {
      auto [lo, hi] = sd.flatSpan(py);
      std::tie(a, b) = centresWithin(lo, hi, r.x0, r.x1);
    }
    scanRun(row, r.x0, a, py, sd, paint);
    if (a < b) {
      double d = sd(a + 0.5, py);
      if (d <= -0.5) {
        coverSpan(row, a, b, py, paint);
      } else if (d < 0.5) {
        for (int x = a; x < b; ++x) blendPixel(row + 4 * x, paint(x + 0.5, py), clamp01(0.5 - d));
      }
    }
    scanRun(row, b, r.x1, py, sd, paint);
  }
}

}  // namespace veltrin::gfx::detail
