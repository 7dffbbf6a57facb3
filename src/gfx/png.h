// PNG reading and writing through libpng's simplified interface, always as 8-bit RGBA with
// straight alpha.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "gfx/image.h"

namespace veltrin::gfx {

// "png too large": the image has more than kMaxPNGPixels pixels or a side above
// Raster::kMaxSide.
extern const Error ErrPNGTooLarge;
inline constexpr std::int64_t kMaxPNGPixels = std::int64_t{1} << 24;

// Decodes a whole PNG. Truncated, corrupt or non-PNG data gives an error that starts with
// "decode png: "; an image above the pixel limit wraps ErrPNGTooLarge.
Result<NRGBAImage> ParsePNG(std::span<const std::uint8_t> data);

// As ParsePNG, but any failure gives a 1 × 1 fully transparent image.
NRGBAImage decodePNG(std::span<const std::uint8_t> data);

// Encodes the image as 8-bit RGBA, or as RGB with the alpha channel dropped.
Result<std::vector<std::uint8_t>> EncodePNG(const NRGBAImage& img, bool withAlpha = true);

}  // namespace veltrin::gfx
