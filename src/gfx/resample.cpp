// Separable resampling: weights per destination column and row, a horizontal pass over the
// source rows that matter, then a vertical pass.
#include "gfx/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace veltrin::gfx {
namespace {

double catmullRom(double t) {
  t = std::abs(t);
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
  return 0;
}

// Source taps of one destination pixel: indices [first, first + weights.size()).
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Taps for destination pixels [d0, d1) of dn mapped onto sn source pixels.
std::vector<Taps> tapsFor(int sn, int dn, int d0, int d1) {
  double scale = static_cast<double>(sn) / dn;
  double half = 2, argScale = 1;
  if (scale > 1) half *= scale, argScale = 1 / scale;
  std::vector<Taps> out(d1 - d0);
  for (int d = d0; d < d1; ++d) {
    double centre = (d + 0.5) * scale - 0.5;
    int i = std::max(0, static_cast<int>(std::floor(centre - half)));
    int j = std::max(i, std::min(sn, static_cast<int>(std::ceil(centre + half))));
    Taps& t = out[d - d0];
    t.first = i;
    double total = 0;
    std::vector<double> w(j - i);
    for (int k = i; k < j; ++k) total += w[k - i] = catmullRom((k - centre) * argScale);
    t.weights.resize(j - i);
    for (int k = 0; k < j - i; ++k)
      t.weights[k] = total != 0 ? static_cast<float>(w[k] / total) : 0;
  }
  return out;
}

// One source pixel as premultiplied 16-bit-scale channels.
void load(const ImageView& src, int x, int y, float out[4]) {
  const std::uint8_t* p = src.At(x, y);
  std::uint32_t a = p[3] * 0x101u;
  for (int c = 0; c < 3; ++c) {
    std::uint32_t v = p[c] * 0x101u;
    out[c] = static_cast<float>(src.premultiplied ? v : v * a / 0xffff);
  }
  out[3] = static_cast<float>(a);
}

}  // namespace

namespace detail {

ScaledPart resample(ImageView src, int dw, int dh, Rect part) {
  ScaledPart out{part.Intersect(Rect{0, 0, dw, dh}), {}};
  const Rect& p = out.part;
  if (p.Empty() || src.width < 1 || src.height < 1) return out;
  std::vector<Taps> cols = tapsFor(src.width, dw, p.x0, p.x1);
  std::vector<Taps> rows = tapsFor(src.height, dh, p.y0, p.y1);
  int sy0 = rows.front().first, sy1 = sy0;
  for (const Taps& t : rows) {
    sy0 = std::min(sy0, t.first);
    sy1 = std::max(sy1, t.first + static_cast<int>(t.weights.size()));
  }
  // Horizontal pass: source rows [sy0, sy1) at the destination's columns.
  const int w = p.Dx();
  std::vector<float> tmp(static_cast<size_t>(sy1 - sy0) * w * 4);
  for (int sy = sy0; sy < sy1; ++sy) {
    float* row = tmp.data() + static_cast<size_t>(sy - sy0) * w * 4;
    for (int x = 0; x < w; ++x) {
      const Taps& t = cols[x];
      float acc[4] = {0, 0, 0, 0}, px[4];
      for (size_t k = 0; k < t.weights.size(); ++k) {
        load(src, t.first + static_cast<int>(k), sy, px);
        for (int c = 0; c < 4; ++c) acc[c] += px[c] * t.weights[k];
      }
      std::copy(acc, acc + 4, row + 4 * x);
    }
  }
  // Vertical pass, then clamp: the kernel's negative lobes can overshoot.
  out.px.assign(static_cast<size_t>(w) * p.Dy() * 4, 0);
  for (int y = p.y0; y < p.y1; ++y) {
    const Taps& t = rows[y - p.y0];
    float* dst = out.px.data() + static_cast<size_t>(y - p.y0) * w * 4;
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float* srow = tmp.data() + static_cast<size_t>(t.first + k - sy0) * w * 4;
      for (int i = 0; i < 4 * w; ++i) dst[i] += srow[i] * t.weights[k];
    }
    for (int x = 0; x < w; ++x) {
      float* q = dst + 4 * x;
      q[3] = std::clamp(q[3], 0.0f, 65535.0f);
      for (int c = 0; c < 3; ++c) q[c] = std::clamp(q[c], 0.0f, q[3]);
    }
  }
  return out;
}

}  // namespace detail

NRGBAImage scaled(ImageView src, int w, int h) {
  if (src.width > 0 && src.height > 0) {
    if (h < 1) h = static_cast<int>(static_cast<long long>(src.height) * w / src.width);
    if (w < 1) w = static_cast<int>(static_cast<long long>(src.width) * h / src.height);
  }
  w = std::max(w, 1), h = std::max(h, 1);
  NRGBAImage out(w, h);
  detail::ScaledPart s = detail::resample(src, w, h, Rect{0, 0, w, h});
  if (s.px.empty()) return out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* q = s.At(x, y);
      if (q[3] <= 0) continue;
      std::uint8_t* p = out.At(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(q[c] * 255 / q[3]));
      p[3] = static_cast<std::uint8_t>(std::lround(q[3] / 257));
    }
  }
  return out;
}

}  // namespace veltrin::gfx
