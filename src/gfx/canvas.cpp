// The canvas itself, the colour helpers and the primitives that are not distance shapes.
#include "gfx/canvas.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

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
  int a = std::clamp(toInt(std::ceil(cx - half - pad - 0.5)), lo, hi);
  int b = std::clamp(toInt(std::floor(cx + half + pad - 0.5)) + 1, a, hi);
  return {a, b};
}

}  // namespace

Raster::Raster(int w, int h)
    : Width(std::clamp(w, 0, kMaxSide)),
      Height(std::clamp(h, 0, kMaxSide)),
      Stride(4 * Width),
      Pix(static_cast<size_t>(Stride) * Height) {}

NRGBAImage ToNRGBA(const RGBAImage& img) {
  NRGBAImage out(img.Width, img.Height);
  for (int y = 0; y < img.Height; ++y) {
    for (int x = 0; x < img.Width; ++x) {
      const std::uint8_t* p = img.At(x, y);
      if (p[3] == 0) continue;
      std::uint8_t* q = out.At(x, y);
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
      q[3] = p[3];
    }
  }
  return out;
}

NRGBA Mix(NRGBA a, NRGBA b, double t) {
  t = std::isnan(t) ? 0 : clamp01(t);
  return NRGBA{mixChannel(a.r, b.r, t), mixChannel(a.g, b.g, t), mixChannel(a.b, b.b, t), mixChannel(a.a, b.a, t)};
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

Canvas New(int width, int height) { return Canvas{RGBAImage(std::max(width, 1), std::max(height, 1))}; }

void Canvas::Fill(NRGBA c) {
  std::uint8_t px[4] = {premultiply(c.r, c.a), premultiply(c.g, c.a), premultiply(c.b, c.a), c.a};
  if (Img.Stride == 4 * W()) {  // rows follow each other without a gap: one span
    detail::storeSpan(Img.Pix.data(), 0, W() * H(), px);
    return;
  }
  for (int y = 0; y < H(); ++y) detail::storeSpan(Img.At(0, y), 0, W(), px);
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
    detail::coverSpan(Img.At(0, y), r.x0, r.x1, 0, solid(Mix(top, bottom, static_cast<double>(y - r.y0) / n)));
  }
}

namespace {

// A centre on a pixel edge or pixel centre mirrors a radial pattern exactly: pixel i and pixel
// 2c − 1 − i are at opposite distances from it. Returns that mirror sum, or nothing.
std::optional<long long> mirrorSum(double c) {
  double twice = 2 * c;
  if (std::floor(twice) != twice || std::abs(twice) > 1e9) return std::nullopt;
  return static_cast<long long>(twice) - 1;
}

// Glow strength of one row's pixels [o0, o1) at vertical offset dy (0 where nothing is drawn);
// pixels whose mirror was already computed copy it.
void glowRow(std::vector<double>& k, int o0, int o1, double cx, double dy, double r0, double r1,
             std::optional<long long> mirror) {
  k.resize(o1 - o0);
  for (int x = o0; x < o1; ++x) {
    long long mx = mirror ? *mirror - x : x;
    if (mx >= o0 && mx < x) {
      k[x - o0] = k[mx - o0];
      continue;
    }
    double d = length(x + 0.5 - cx, dy);
    double v = 0;
    if (d < r1) {
      v = 1;
      if (d > r0) {
        double t = 1 - (d - r0) / (r1 - r0);
        v = t * t * (3 - 2 * t);
      }
    }
    k[x - o0] = v;
  }
}

}  // namespace

void Canvas::RadialGlow(double cx, double cy, double r0, double r1, NRGBA c) {
  const Rect r = box(cx - r1, cy - r1, cx + r1, cy + r1).Intersect(Img.Bounds());
  const std::optional<long long> mirrorX = mirrorSum(cx), mirrorY = mirrorSum(cy);
  std::vector<double> k;
  for (int y = r.y0; y < r.y1; ++y) {
    long long my = mirrorY ? *mirrorY - y : y;
    if (my >= r.y0 && my < y) continue;  // drawn together with its mirror row
    double dy = y + 0.5 - cy;
    if (!(std::abs(dy) < r1)) continue;
    // Only pixels closer than r1 are touched, and those well inside r0 are at full strength.
    // The one-pixel margins keep both shortcuts exact despite rounding in the square roots.
    auto [o0, o1] = rowSpan(cx, std::sqrt(r1 * r1 - dy * dy), 1, r.x0, r.x1);
    int i0 = o1, i1 = o1;
    if (r0 < r1 && r0 * r0 > dy * dy) {
      std::tie(i0, i1) = rowSpan(cx, std::sqrt(r0 * r0 - dy * dy), -1, o0, o1);
    }
    glowRow(k, o0, o1, cx, dy, r0, r1, mirrorX);
    const int rows = my > y && my < r.y1 ? 2 : 1;
    for (int i = 0; i < rows; ++i) {
      std::uint8_t* row = Img.At(0, i == 0 ? y : static_cast<int>(my));
      for (int x = o0; x < i0; ++x) detail::blendPixel(row + 4 * x, c, k[x - o0]);
      detail::coverSpan(row, i0, i1, 0, solid(c));
      for (int x = i1; x < o1; ++x) detail::blendPixel(row + 4 * x, c, k[x - o0]);
    }
  }
}

}  // namespace veltrin::gfx
