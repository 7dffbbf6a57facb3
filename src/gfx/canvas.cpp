// The canvas itself, the colour helpers and the primitives that are not distance shapes.
#include "gfx/canvas.h"

#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

#include "gfx/raster.h"

namespace veltrin::gfx {
namespace {

// Float to int for rectangle corners: saturating, NaN as 0, so that absurd input clips away
// instead of overflowing.
int toInt(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

std::uint8_t mixChannel(std::uint8_t a, std::uint8_t b, double t) {
  return static_cast<std::uint8_t>(std::round(a * (1 - t) + b * t));
}

// The standard NRGBA → premultiplied conversion through 16-bit channels.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * 0x101u * a / 0xffu) >> 8);
}

// Pixels [first, last] of a row whose centres lie within half of cx, widened (pad > 0) or
// narrowed (pad < 0) by |pad| pixels, clipped to [lo, hi).
std::pair<int, int> rowSpan(double cx, double half, double pad, int lo, int hi) {
  int a = std::max(lo, toInt(std::ceil(cx - half - pad - 0.5)));
  int b = std::min(hi, toInt(std::floor(cx + half + pad - 0.5)) + 1);
  return {a, std::max(a, b)};
}

}  // namespace

Raster::Raster(int w, int h)
    : Width(std::max(w, 0)),
      Height(std::max(h, 0)),
      Stride(4 * Width),
      Pix(static_cast<size_t>(Stride) * Height) {}

NRGBAImage ToNRGBA(const RGBAImage& img) {
  NRGBAImage out(img.Width, img.Height);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      const std::uint8_t* p = img.At(x, y);
      if (p[3] == 0) continue;
      std::uint8_t* q = out.At(x, y);
      for (int c = 0; c < 3; ++c)
        q[c] = static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
      q[3] = p[3];
    }
  }
  return out;
}

NRGBA Mix(NRGBA a, NRGBA b, double t) {
  t = std::isnan(t) ? 0 : clamp01(t);
  return NRGBA{mixChannel(a.r, b.r, t), mixChannel(a.g, b.g, t), mixChannel(a.b, b.b, t),
               mixChannel(a.a, b.a, t)};
}

double turnOf(double dx, double dy) {
  double t = std::atan2(dx, -dy) / (2 * std::numbers::pi);
  return t < 0 ? t + 1 : t;
}

Rect box(double minX, double minY, double maxX, double maxY) {
  Rect r{toInt(std::floor(minX)) - 1, toInt(std::floor(minY)) - 1, toInt(std::ceil(maxX)) + 1,
         toInt(std::ceil(maxY)) + 1};
  if (r.x0 > r.x1) std::swap(r.x0, r.x1);
  if (r.y0 > r.y1) std::swap(r.y0, r.y1);
  return r;
}

Canvas New(int width, int height) {
  return Canvas{RGBAImage(std::max(width, 1), std::max(height, 1))};
}

void Canvas::Fill(NRGBA c) {
  std::uint8_t px[4] = {premultiply(c.r, c.a), premultiply(c.g, c.a), premultiply(c.b, c.a), c.a};
  for (int y = 0; y < H(); ++y) {
    for (std::uint8_t *p = Img.At(0, y), *end = p + 4 * W(); p < end; p += 4) {
      std::copy(px, px + 4, p);
    }
  }
}

void Canvas::blend(int x, int y, NRGBA c, double k) {
  if (Img.Contains(x, y)) detail::blendPixel(Img.At(x, y), c, k);
}

void Canvas::Shape(Rect r, const DistanceFunc& sd, const PaintFunc& paint) {
  r = r.Intersect(Img.Bounds());
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      double d = sd(x + 0.5, y + 0.5);
      if (d >= 0.5) continue;
      detail::blendPixel(Img.At(x, y), paint(x + 0.5, y + 0.5), clamp01(0.5 - d));
    }
  }
}

void Canvas::VGradient(Rect r, NRGBA top, NRGBA bottom) {
  r = r.Intersect(Img.Bounds());
  int n = r.y1 - r.y0 - 1;
  if (n <= 0) n = 1;
  for (int y = r.y0; y < r.y1; ++y) {
    detail::coverSpan(Img.At(0, y), r.x0, r.x1, 0,
                      solid(Mix(top, bottom, static_cast<double>(y - r.y0) / n)));
  }
}

void Canvas::RadialGlow(double cx, double cy, double r0, double r1, NRGBA c) {
  Rect r = box(cx - r1, cy - r1, cx + r1, cy + r1).Intersect(Img.Bounds());
  for (int y = r.y0; y < r.y1; ++y) {
    double dy = y + 0.5 - cy;
    if (!(r1 * r1 > dy * dy)) continue;
    // Only pixels closer than r1 are touched, and those well inside r0 are at full strength.
    // The one-pixel margins keep both shortcuts exact despite rounding in the square roots.
    auto [o0, o1] = rowSpan(cx, std::sqrt(r1 * r1 - dy * dy), 1, r.x0, r.x1);
    int i0 = o1, i1 = o1;
    if (r0 < r1 && r0 * r0 > dy * dy)
      std::tie(i0, i1) = rowSpan(cx, std::sqrt(r0 * r0 - dy * dy), -1, o0, o1);
    std::uint8_t* row = Img.At(0, y);
    for (int x = o0; x < o1; ++x) {
      if (x == i0 && i0 < i1) {
        detail::coverSpan(row, i0, i1, 0, solid(c));
        x = i1 - 1;
        continue;
      }
      double d = std::hypot(x + 0.5 - cx, dy);
      if (d >= r1) continue;
      double k = 1;
      if (d > r0) {
        double t = 1 - (d - r0) / (r1 - r0);
        k = t * t * (3 - 2 * t);
      }
      detail::blendPixel(row + 4 * x, c, k);
    }
  }
}

}  // namespace veltrin::gfx
