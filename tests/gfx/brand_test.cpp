// The built-in brand images and the tray icon.
#include "gfx/brand.h"

#include <gtest/gtest.h>

#include "gfx/resample.h"

namespace veltrin::gfx {
namespace {

TEST(Brand, ImagesHaveTheirSizesAndTransparency) {
  const NRGBAImage& icon = imgAppIcon();
  ASSERT_EQ(icon.Width, 1024);
  ASSERT_EQ(icon.Height, 1024);
  for (size_t i = 3; i < icon.Pix.size(); i += 4) ASSERT_EQ(icon.Pix[i], 255);

  const NRGBAImage& shield = imgShield();
  ASSERT_EQ(shield.Width, 235);
  ASSERT_EQ(shield.Height, 256);
  EXPECT_EQ(shield.Get(0, 255).a, 0);      // beside the tip
  EXPECT_EQ(shield.Get(117, 128).a, 255);  // the middle

  const NRGBAImage& word = imgWordmark();
  ASSERT_EQ(word.Width, 469);
  ASSERT_EQ(word.Height, 160);
  EXPECT_EQ(word.Get(468, 0).a, 0);
  EXPECT_EQ(&imgShield(), &shield) << "decoded once";
}

TEST(Brand, TrayImageStatusDot) {
  NRGBAImage plain = trayImage(32, false);
  EXPECT_EQ(plain.Pix, scaled(imgAppIcon(), 32, 32).Pix);

  // r = 9 and the centre at (22, 22).
  NRGBAImage dot = trayImage(32, true);
  EXPECT_EQ(dot.Get(22, 22), (NRGBA{18, 162, 107, 255}));
  EXPECT_EQ(dot.Get(22, 13), (NRGBA{255, 255, 255, 255}));  // d² = 81 ≤ 100: the white ring
  EXPECT_EQ(dot.Get(22, 11), plain.Get(22, 11));            // d² = 121: the icon
  EXPECT_EQ(dot.Get(29, 29), (NRGBA{255, 255, 255, 255}));  // d² = 98: between 64 and 100
  EXPECT_EQ(dot.Get(27, 27), (NRGBA{18, 162, 107, 255}));   // d² = 50 ≤ 64: the disc
  EXPECT_EQ(dot.Get(0, 0), plain.Get(0, 0));

  EXPECT_EQ(trayImage(0, true).Width, 1);
}

}  // namespace
}  // namespace veltrin::gfx
