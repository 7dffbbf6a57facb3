// PNG decoding and encoding, Catmull-Rom scaling and drawing images onto the canvas.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/png.h"
#include "gfx/resample.h"
#include "gfx_test_util.h"

namespace veltrin::gfx {
namespace {

using testing::At;
using testing::Px;

NRGBAImage noise(int w, int h, bool opaque, unsigned seed = 7) {
  std::mt19937 rng(seed);
  NRGBAImage img(w, h);
  for (auto& b : img.Pix) b = static_cast<std::uint8_t>(rng());
  if (opaque) {
    for (size_t i = 3; i < img.Pix.size(); i += 4) img.Pix[i] = 255;
  }
  return img;
}

std::vector<std::uint8_t> encode(const NRGBAImage& img, bool alpha = true) {
  Result<std::vector<std::uint8_t>> png = EncodePNG(img, alpha);
  EXPECT_TRUE(png.ok()) << png.error().Text();
  return png.ok() ? *png : std::vector<std::uint8_t>{};
}

TEST(PNG, RoundTrip) {
  NRGBAImage img = noise(17, 9, false);
  Result<NRGBAImage> back = ParsePNG(encode(img));
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back->Width, 17);
  EXPECT_EQ(back->Height, 9);
  EXPECT_EQ(back->Pix, img.Pix);

  // Without alpha the colours survive and every pixel comes back opaque.
  NRGBAImage opaque = noise(5, 4, true);
  back = ParsePNG(encode(opaque, false));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Pix, opaque.Pix);
}

TEST(PNG, BadInputIsAnErrorAndDecodesToOneTransparentPixel) {
  std::vector<std::uint8_t> good = encode(noise(8, 8, false));
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<std::uint8_t> corrupt = good;
  corrupt[good.size() / 2] ^= 0xff;  // inside the compressed data: its checksum fails
  std::vector<std::uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  for (const auto& bytes : {std::vector<std::uint8_t>{}, text, truncated, corrupt}) {
    Result<NRGBAImage> r = ParsePNG(bytes);
    ASSERT_FALSE(r.ok()) << bytes.size();
    EXPECT_EQ(r.error().Text().rfind("decode png: ", 0), 0u) << r.error().Text();
    NRGBAImage fallback = decodePNG(bytes);
    EXPECT_EQ(fallback.Width, 1);
    EXPECT_EQ(fallback.Height, 1);
    EXPECT_EQ(fallback.Pix, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  }
}

// A valid PNG whose header claims w × h pixels (the IHDR checksum is patched to match).
std::vector<std::uint8_t> claimingSize(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> png = encode(noise(1, 1, false));
  for (int k = 0; k < 4; ++k) {
    png[16 + k] = static_cast<std::uint8_t>(w >> (24 - 8 * k));
    png[20 + k] = static_cast<std::uint8_t>(h >> (24 - 8 * k));
  }
  std::uint32_t crc = 0xffffffff;
  for (size_t i = 12; i < 29; ++i) {  // chunk type and data
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  crc ^= 0xffffffff;
  for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return png;
}

TEST(PNG, RefusesHugeImagesBeforeAllocating) {
  // Too many pixels, or a side too long for an image even with few pixels.
  for (auto [w, h] : {std::pair{65536u, 65536u}, {40000u, 1u}, {1u, 40000u}}) {
    Result<NRGBAImage> r = ParsePNG(claimingSize(w, h));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(errors::Is(r.error(), ErrPNGTooLarge)) << r.error().Text();
  }
  // Within the limits the header passes and the missing pixel data is the error.
  Result<NRGBAImage> r = ParsePNG(claimingSize(300, 200));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(errors::Is(r.error(), ErrPNGTooLarge)) << r.error().Text();
}

TEST(PNG, EncodeRefusesAnEmptyImage) { EXPECT_FALSE(EncodePNG(NRGBAImage()).ok()); }

TEST(Scaled, SizesFollowTheAspectWhenOneIsMissing) {
  NRGBAImage src(469, 160);
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {{0, 26, 76, 26}, {100, 0, 100, 34}, {-1, 52, 152, 52}, {30, 40, 30, 40}, {0, 0, 1, 1}};
  for (const Case& c : cases) {
    NRGBAImage out = scaled(src, c.w, c.h);
    EXPECT_EQ(out.Width, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(out.Height, c.wantH) << c.w << "x" << c.h;
  }
}

TEST(Scaled, SameSizeIsACopyAndFlatColourStaysFlat) {
  NRGBAImage img = noise(13, 11, true);
  EXPECT_EQ(scaled(img, 13, 11).Pix, img.Pix);

  NRGBAImage flat(20, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) flat.Set(x, y, NRGBA{30, 140, 220, 255});
  }
  for (auto [w, h] : {std::pair{7, 3}, {45, 61}, {1, 1}}) {
    NRGBAImage out = scaled(flat, w, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.Get(x, y), (NRGBA{30, 140, 220, 255}));
    }
  }
  EXPECT_EQ(scaled(NRGBAImage(1, 1), 9, 9).Pix, NRGBAImage(9, 9).Pix);  // transparent stays so
}

TEST(Scaled, ShrinkingAveragesInsteadOfAliasing) {
  // A one-pixel checkerboard shrunk eight times: every output pixel mixes many source pixels.
  NRGBAImage board(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t v = (x + y) % 2 ? 255 : 0;
      board.Set(x, y, NRGBA{v, v, v, 255});
    }
  }
  NRGBAImage out = scaled(board, 8, 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(out.Get(x, y).r, 128, 8) << x << "," << y;
  }
}

TEST(CanvasImage, OpacityAndClipping) {
  NRGBAImage src = noise(12, 8, true);
  Canvas full = New(12, 8);
  full.Image(src, Rect{0, 0, 12, 8}, 1);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      NRGBA c = src.Get(x, y);
      ASSERT_EQ(At(full, x, y), (Px{c.r, c.g, c.b, 255}));
    }
  }

  Canvas none = New(12, 8);
  none.Image(src, Rect{0, 0, 12, 8}, 0);
  none.Image(src, Rect{0, 0, 12, 8}, -1);
  none.Image(src, Rect{0, 0, 0, 8}, 1);
  EXPECT_TRUE(testing::Untouched(none));

  // At half opacity an opaque source lands at alpha 127 (the mask is truncate(0.5 · 255)).
  Canvas half = New(12, 8);
  half.Image(src, Rect{0, 0, 12, 8}, 0.5);
  EXPECT_EQ(At(half, 3, 3).a, 127);
  EXPECT_NEAR(At(half, 3, 3).r, src.Get(3, 3).r / 2, 1);

  // A destination hanging over the edges draws exactly the visible part of the full drawing.
  Canvas big = New(40, 30), clipped = New(20, 14);
  big.Image(src, Rect{-6 + 10, -5 + 10, 30 + 10, 20 + 10}, 0.8);
  clipped.Image(src, Rect{-6, -5, 30, 20}, 0.8);
  for (int y = 0; y < 14; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(At(clipped, x, y), At(big, x + 10, y + 10)) << x << "," << y;
  }
}

}  // namespace
}  // namespace veltrin::gfx
