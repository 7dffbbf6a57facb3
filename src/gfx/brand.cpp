// The PNG bytes come from src/gfx/assets/, turned into arrays at build time (embed.cmake); the
// artwork itself is drawn by tools/brandgen.
#include "gfx/brand.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gfx/png.h"
#include "gfx/resample.h"

namespace veltrin::gfx {
namespace assets {
// Each pair gives the bytes and length that decodePNG reads for one image.
extern const std::uint8_t app_icon[];
extern const std::size_t app_icon_size;
extern const std::uint8_t shield[];
extern const std::size_t shield_size;
extern const std::uint8_t wordmark[];
extern const std::size_t wordmark_size;
}  // namespace assets

// The function-local static is decoded on the first call only and kept for the rest of the
// program, so every caller gets a reference to the same image.
const NRGBAImage& imgAppIcon() {
  static const NRGBAImage img = decodePNG({assets::app_icon, assets::app_icon_size});
  return img;
}

const NRGBAImage& imgShield() {
  static const NRGBAImage img = decodePNG({assets::shield, assets::shield_size});
  return img;
}

const NRGBAImage& imgWordmark() {
  static const NRGBAImage img = decodePNG({assets::wordmark, assets::wordmark_size});
  return img;
}

NRGBAImage trayImage(int size, bool dot) {
  // Sizes below 1 become 1, so the image always has a pixel.
  size = std::max(size, 1);
  NRGBAImage img = scaled(imgAppIcon(), size, size);
  if (!dot) return img;
  // The dot's radius is 30% of size, and its centre sits r pixels in from the bottom-right corner:
  // for size 32, r is 9 and c is 22. Pixels within r-1 of the centre turn green, and those out to
  // r+1 form a white rim; the loop bounds cut off the part of the rim that lies past the edge.
  const int r = size * 3 / 10, c = size - 1 - r;
  constexpr NRGBA green{18, 162, 107, 255}, white{255, 255, 255, 255};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int d2 = (x - c) * (x - c) + (y - c) * (y - c);
      if (d2 <= (r - 1) * (r - 1)) {
        img.Set(x, y, green);
      } else if (d2 <= (r + 1) * (r + 1)) {
        img.Set(x, y, white);
      }
    }
  }
  return img;
}

}  // namespace veltrin::gfx
