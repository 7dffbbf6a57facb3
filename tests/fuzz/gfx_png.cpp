// Arbitrary bytes as a PNG file: decoding must never crash or allocate beyond the pixel limit,
// a failure must fall back to one transparent pixel, and whatever decodes must encode and
// decode again to the same pixels and survive scaling.
#include <cstdint>
#include <cstdlib>

#include "gfx/png.h"
#include "gfx/resample.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin::gfx;
  std::span<const std::uint8_t> bytes(data, size);
  veltrin::Result<NRGBAImage> img = ParsePNG(bytes);
  NRGBAImage fallback = decodePNG(bytes);
  if (!img.ok()) {
    if (fallback.Width != 1 || fallback.Height != 1 || fallback.Pix != std::vector<std::uint8_t>(4)) std::abort();
    return 0;
  }
  if (std::int64_t{img->Width} * img->Height > kMaxPNGPixels || fallback.Pix != img->Pix) std::abort();
  veltrin::Result<std::vector<std::uint8_t>> again = EncodePNG(*img);
  if (!again.ok()) std::abort();
  veltrin::Result<NRGBAImage> back = ParsePNG(*again);
  if (!back.ok() || back->Pix != img->Pix) std::abort();
  if (img->Width * img->Height <= 4096) {
    NRGBAImage s = scaled(*img, 1 + static_cast<int>(size % 9), 0);
    if (s.Width < 1 || s.Height < 1) std::abort();
  }
  return 0;
}
