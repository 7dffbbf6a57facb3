// Drawing images onto the canvas: scaled sources and rounded clipping of another canvas.
#include <cmath>
#include <cstdint>

#include "gfx/canvas.h"
#include "gfx/raster.h"
#include "gfx/resample.h"

namespace veltrin::gfx {
namespace {

// Source-over of a premultiplied 16-bit-scale pixel onto an 8-bit one.
void over16(std::uint8_t* d, const float* s) {
  std::uint32_t keep = (0xffff - static_cast<std::uint32_t>(s[3])) * 0x101;
  for (int c = 0; c < 4; ++c) {
    d[c] = static_cast<std::uint8_t>((d[c] * keep / 0xffff + static_cast<std::uint32_t>(s[c])) >> 8);
  }
}

// Source-over of a premultiplied 8-bit pixel through a uniform mask m (0-255).
void overMasked(std::uint8_t* d, const std::uint8_t s[4], std::uint32_t m) {
  std::uint32_t ma = m * 0x101;
  std::uint32_t keep = (0xffff - s[3] * 0x101u * ma / 0xffff) * 0x101;
  for (int c = 0; c < 4; ++c) {
    d[c] = static_cast<std::uint8_t>((d[c] * keep / 0xffff + s[c] * 0x101u * ma / 0xffff) >> 8);
  }
}

}  // namespace

void Canvas::Image(ImageView src, Rect dst, double alpha) {
  Rect vis = dst.Intersect(Img.Bounds());
  if (vis.Empty() || src.width < 1 || src.height < 1 || !(alpha > 0)) return;
  Rect local{vis.x0 - dst.x0, vis.y0 - dst.y0, vis.x1 - dst.x0, vis.y1 - dst.y0};
  detail::ScaledPart s = detail::resample(src, dst.Dx(), dst.Dy(), local);
  // Below full opacity the scaled image is first stored in 8 bits, as an intermediate image
  // would hold it, and then faded through the mask.
  std::uint32_t mask = alpha >= 1 ? 255 : static_cast<std::uint32_t>(clamp01(alpha) * 255);
  if (mask == 0) return;
  for (int y = local.y0; y < local.y1; ++y) {
    for (int x = local.x0; x < local.x1; ++x) {
      std::uint8_t* d = Img.At(dst.x0 + x, dst.y0 + y);
      const float* q = s.At(x, y);
      if (alpha >= 1) {
        over16(d, q);
        continue;
      }
      std::uint8_t s8[4];
      for (int c = 0; c < 4; ++c) s8[c] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(q[c]) >> 8);
      overMasked(d, s8, mask);
    }
  }
}

void Canvas::compositeRounded(const Canvas& src, int ox, int oy, double r) {
  double w = src.W(), h = src.H();
  auto sd = [&](double x, double y) { return sdRoundRect(x - ox, y - oy, w / 2, h / 2, w / 2 - r, h / 2 - r, r); };
  // The source pixel under a destination pixel centre, un-premultiplied.
  auto paint = [&](double x, double y) {
    const std::uint8_t* p = src.Img.At(static_cast<int>(x) - ox, static_cast<int>(y) - oy);
    if (p[3] == 0 || p[3] == 255) return NRGBA{p[0], p[1], p[2], p[3]};  // c / 1 is c
    double a = p[3] / 255.0;
    auto un = [a](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(c / a, 255.0)); };
    return NRGBA{un(p[0]), un(p[1]), un(p[2]), p[3]};
  };
  detail::fillShape(Img, Rect::XYWH(ox, oy, src.W(), src.H()), sd, paint);
}

}  // namespace veltrin::gfx
