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

// Source taps of destination pixels [d0, d1): pixel d reads `count[d − d0]` source pixels from
// `first[d − d0]` with weights starting at `offset[d − d0]` in `weights`.
struct Taps {
  std::vector<int> first, count, offset;
  std::vector<float> weights;
};

// When shrinking, the support widens to 2·scale source pixels on each side and the kernel argument
// shrinks by 1/scale. For example, sn = 100 and dn = 50 give half = 4; d = 0 has centre 0.5 and
// reads source pixels 0 … 4.
Taps tapsFor(int sn, int dn, int d0, int d1) {
  double scale = static_cast<double>(sn) / dn;
  double half = 2, argScale = 1;
  if (scale > 1) half *= scale, argScale = 1 / scale;
  Taps t;
  std::vector<double> w;
  for (int d = d0; d < d1; ++d) {
    // Maps the destination pixel's centre to source coordinates, with pixel centres at n + 0.5 on
    // both sides.
    double centre = (d + 0.5) * scale - 0.5;
    int i = std::max(0, static_cast<int>(std::floor(centre - half)));
    int j = std::max(i, std::min(sn, static_cast<int>(std::ceil(centre + half))));
    double total = 0;
    w.assign(j - i, 0);
    // Taps cut off at the image edges are simply left out, and dividing by total at push time
    // makes the remaining weights sum to 1.
    for (int k = i; k < j; ++k) total += w[k - i] = catmullRom((k - centre) * argScale);
    t.first.push_back(i);
    t.count.push_back(j - i);
    t.offset.push_back(static_cast<int>(t.weights.size()));
    for (double v : w) t.weights.push_back(total != 0 ? static_cast<float>(v / total) : 0);
  }
  return t;
}

// One source row as premultiplied 16-bit-scale channels.
void loadRow(const ImageView& src, int y, float* out) {
  const std::uint8_t* p = src.At(0, y);
  for (int x = 0; x < src.width; ++x, p += 4, out += 4) {
    float a = p[3] * 257.0f;
    float k = src.premultiplied ? 257.0f : a / 255.0f;
    out[0] = p[0] * k, out[1] = p[1] * k, out[2] = p[2] * k, out[3] = a;
  }
}

}  // namespace

namespace detail {

ScaledPart resample(ImageView src, int dw, int dh, Rect part) {
  ScaledPart out{part.Intersect(Rect{0, 0, dw, dh}), {}};
  const Rect& p = out.part;
  if (p.Empty() || src.width < 1 || src.height < 1) return out;
  const Taps cols = tapsFor(src.width, dw, p.x0, p.x1);
  const Taps rows = tapsFor(src.height, dh, p.y0, p.y1);
  // first and the end of each tap range grow with d, so the first and last destination rows bound
  // every source row that is read.
  const int sy0 = rows.first.front(), sy1 = rows.first.back() + rows.count.back();
  // Horizontal pass: source rows [sy0, sy1) at the destination's columns.
  const int w = p.Dx();
  // Holds one horizontally filtered line per source row in [sy0, sy1), w pixels of four floats
  // each; rows outside that range are never loaded.
  std::vector<float> tmp(static_cast<size_t>(sy1 - sy0) * w * 4);
  std::vector<float> line(static_cast<size_t>(src.width) * 4);
  for (int sy = sy0; sy < sy1; ++sy) {
    loadRow(src, sy, line.data());
    float* row = tmp.data() + static_cast<size_t>(sy - sy0) * w * 4;
    for (int x = 0; x < w; ++x) {
      // Tap index x lines up with destination column p.x0 + x, because the column taps were built
      // from d0 = p.x0.
      const float* s = line.data() + 4 * cols.first[x];
      const float* wt = cols.weights.data() + cols.offset[x];
      float acc[4] = {0, 0, 0, 0};
      for (int k = 0; k < cols.count[x]; ++k, s += 4) {
        for (int c = 0; c < 4; ++c) acc[c] += s[c] * wt[k];
      }
      std::copy(acc, acc + 4, row + 4 * x);
    }
  }
  // Vertical pass, then clamp: the kernel's negative lobes can overshoot.
  out.px.assign(static_cast<size_t>(w) * p.Dy() * 4, 0);
  for (int y = 0; y < p.Dy(); ++y) {
    float* dst = out.px.data() + static_cast<size_t>(y) * w * 4;
    const float* wt = rows.weights.data() + rows.offset[y];
    for (int k = 0; k < rows.count[y]; ++k) {
      const float* srow = tmp.data() + static_cast<size_t>(rows.first[y] + k - sy0) * w * 4;
      for (int i = 0; i < 4 * w; ++i) dst[i] += srow[i] * wt[k];
    }
    for (int x = 0; x < w; ++x) {
      float* q = dst + 4 * x;
      // Alpha is clamped to 0 … 65535 and then colour to 0 … alpha, which keeps the ScaledPart
      // rule that colour never exceeds alpha.
      q[3] = std::clamp(q[3], 0.0f, 65535.0f);
      for (int c = 0; c < 3; ++c) q[c] = std::clamp(q[c], 0.0f, q[3]);
    }
  }
  return out;
}

}  // namespace detail

NRGBAImage scaled(ImageView src, int w, int h) {
  if (src.width > 0 && src.height > 0) {
    // Example: a 200 × 100 source with w = 50 and h = 0 gives h = 100·50/200 = 25. The long long
    // product keeps large sizes from overflowing int.
    if (h < 1) h = static_cast<int>(static_cast<long long>(src.height) * w / src.width);
    if (w < 1) w = static_cast<int>(static_cast<long long>(src.width) * h / src.height);
  }
  w = std::max(w, 1), h = std::max(h, 1);
  NRGBAImage out(w, h);
  detail::ScaledPart s = detail::resample(src, w, h, Rect{0, 0, w, h});
  // A source with no pixels yields an empty result, and the image is returned as constructed.
  if (s.px.empty()) return out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float* q = s.At(x, y);
      // Pixels with zero alpha keep their constructed value, which also keeps the division below
      // away from zero.
      if (q[3] <= 0) continue;
      std::uint8_t* p = out.At(x, y);
      // Dividing by premultiplied alpha gives straight colour; alpha/257 returns to 0 … 255, so
      // 32896 becomes 128.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(q[c] * 255 / q[3]));
      p[3] = static_cast<std::uint8_t>(std::lround(q[3] / 257));
    }
  }
  return out;
}

}  // namespace veltrin::gfx
