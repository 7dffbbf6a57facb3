// The simplified libpng interface reports failures in png_image.message and never longjmps
// into our frames, so it fits error values without any setjmp handling here.
#include "gfx/png.h"

#include <png.h>

#include <string>

namespace veltrin::gfx {

// Returned with the actual size appended when ParsePNG rejects an image's dimensions.
const Error ErrPNGTooLarge = errors::New("png too large");

namespace {

// Frees libpng's read state on every way out.
struct ImageGuard {
  png_image img{};
  // The simplified API needs a zeroed struct with its version set before any call; the destructor
  // frees it on every return.
  ImageGuard() { img.version = PNG_IMAGE_VERSION; }
  ~ImageGuard() { png_image_free(&img); }
};

Error pngError(const char* what, const png_image& img) {
  // An empty libpng message becomes "failed".
  return errors::New(std::string(what) + ": " + (img.message[0] ? img.message : "failed"));
}

}  // namespace

Result<NRGBAImage> ParsePNG(std::span<const std::uint8_t> data) {
  ImageGuard g;
  if (data.empty()) return errors::New("decode png: no data");
  if (!png_image_begin_read_from_memory(&g.img, data.data(), data.size())) {
    return pngError("decode png", g.img);
  }
  // The product is taken in 64 bits, since 70000 × 70000 would overflow 32.
  std::int64_t pixels = std::int64_t{g.img.width} * g.img.height;
  // The side limit matches Raster's clamp, so the image allocated below really holds width ×
  // height pixels for libpng to fill.
  if (pixels > kMaxPNGPixels || g.img.width > Raster::kMaxSide || g.img.height > Raster::kMaxSide) {
    return errors::WithText(ErrPNGTooLarge, "decode png: png too large: " + std::to_string(g.img.width) + "x" +
                                                std::to_string(g.img.height));
  }
  // Set after the header is read, so libpng converts any source format to 8-bit straight RGBA, the
  // layout of NRGBAImage.
  g.img.format = PNG_FORMAT_RGBA;
  NRGBAImage out(static_cast<int>(g.img.width), static_cast<int>(g.img.height));
  if (!png_image_finish_read(&g.img, nullptr, out.Pix.data(), out.Stride, nullptr)) {
    return pngError("decode png", g.img);
  }
  return out;
}

NRGBAImage decodePNG(std::span<const std::uint8_t> data) {
  Result<NRGBAImage> r = ParsePNG(data);
  // A failed decode gives a transparent 1 × 1 image instead of an error.
  return r.ok() ? std::move(r).value() : NRGBAImage(1, 1);
}

Result<std::vector<std::uint8_t>> EncodePNG(const NRGBAImage& img, bool withAlpha) {
  if (img.Width < 1 || img.Height < 1) return errors::New("encode png: empty image");
  std::vector<std::uint8_t> rgb;
  const void* pixels = img.Pix.data();
  int stride = img.Stride;
  // Without alpha, the first three bytes of each pixel are copied into a tightly packed buffer
  // with a row stride of 3·width.
  if (!withAlpha) {
    rgb.reserve(static_cast<size_t>(img.Width) * img.Height * 3);
    for (int y = 0; y < img.Height; ++y) {
      for (int x = 0; x < img.Width; ++x) rgb.insert(rgb.end(), img.At(x, y), img.At(x, y) + 3);
    }
    pixels = rgb.data(), stride = 3 * img.Width;
  }
  ImageGuard g;
  g.img.width = static_cast<png_uint_32>(img.Width);
  g.img.height = static_cast<png_uint_32>(img.Height);
  g.img.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The needed size is computed first, and the output is trimmed to the size actually written.
  if (!png_image_write_get_memory_size(g.img, size, 0, pixels, stride, nullptr)) {
    return pngError("encode png", g.img);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&g.img, out.data(), &size, 0, pixels, stride, nullptr)) {
    return pngError("encode png", g.img);
  }
  out.resize(size);
  return out;
}

}  // namespace veltrin::gfx
