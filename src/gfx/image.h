// 8-bit RGBA rasters with bounds starting at (0, 0): the canvas's premultiplied image, the
// straight-alpha images that decoding and scaling produce, and a read-only view of either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/color.h"

namespace veltrin::gfx {

// Width × Height pixels of four bytes R, G, B, A, rows Stride bytes apart.
struct Raster {
  static constexpr int kMaxSide = 1 << 15;
  int Width = 0, Height = 0, Stride = 0;
  std::vector<std::uint8_t> Pix;

  std::uint8_t* At(int x, int y) { return Pix.data() + static_cast<size_t>(y) * Stride + 4 * x; }
  const std::uint8_t* At(int x, int y) const { return Pix.data() + static_cast<size_t>(y) * Stride + 4 * x; }
  Rect Bounds() const { return Rect{0, 0, Width, Height}; }
  bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }

protected:
  Raster() = default;
  // A fully transparent image; sizes below 0 become 0 and sizes above kMaxSide become
  // kMaxSide, so that no size overflows the pixel arithmetic.
  Raster(int w, int h);
};

// Colour channels premultiplied by alpha.
struct RGBAImage : Raster {
  RGBAImage() = default;
  RGBAImage(int w, int h) : Raster(w, h) {}
};

// Colour channels independent of alpha.
struct NRGBAImage : Raster {
  NRGBAImage() = default;
  NRGBAImage(int w, int h) : Raster(w, h) {}
  NRGBA Get(int x, int y) const {
    const std::uint8_t* p = At(x, y);
    return NRGBA{p[0], p[1], p[2], p[3]};
  }
  void Set(int x, int y, NRGBA c) {
    std::uint8_t* p = At(x, y);
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  }
};

// A borrowed view of either kind; the image must outlive it.
struct ImageView {
  const std::uint8_t* pix = nullptr;
  int width = 0, height = 0, stride = 0;
  bool premultiplied = false;

  ImageView(const RGBAImage& m)  // NOLINT(implicit)
      : pix(m.Pix.data()), width(m.Width), height(m.Height), stride(m.Stride), premultiplied(true) {}
  ImageView(const NRGBAImage& m)  // NOLINT(implicit)
      : pix(m.Pix.data()), width(m.Width), height(m.Height), stride(m.Stride) {}
  const std::uint8_t* At(int x, int y) const { return pix + static_cast<size_t>(y) * stride + 4 * x; }
};

// The canvas pixels with colour channels divided by alpha (rounded), e.g. for encoding.
NRGBAImage ToNRGBA(const RGBAImage& img);

}  // namespace veltrin::gfx
