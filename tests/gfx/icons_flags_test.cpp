// Icons and flags: the geometry that callers rely on and the codes the flag painter accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gfx/canvas.h"
#include "gfx_test_util.h"

namespace veltrin::gfx {
namespace {

using testing::At;
using testing::Px;
using testing::SamePixels;
using testing::Untouched;

const char* const kAllCodes[] = {"AT", "BE", "BG", "CA", "CH", "DE", "DK", "EE", "ES", "FI",
                                 "FR", "GB", "UK", "HU", "IE", "IS", "IT", "JP", "LT", "LU",
                                 "LV", "NL", "NO", "PL", "RO", "RU", "SE", "UA", "US"};

TEST(Icons, BarsLightTheFirstN) {
  const NRGBA on{0, 255, 0, 255}, off{90, 90, 90, 255};
  // h = 14: bar width 14/4.5, bars at x = 2, 7.3 and 12.6, all standing on y = 16.
  const int centres[] = {3, 8, 14};
  struct Case {
    int n;
    bool lit[3];
  } cases[] = {{0, {false, false, false}}, {1, {true, false, false}},   {2, {true, true, false}},
               {3, {true, true, true}},    {-1, {false, false, false}}, {7, {true, true, true}}};
  for (const Case& c : cases) {
    Canvas cv = New(20, 20);
    cv.Bars(2, 2, 14, c.n, on, off);
    for (int i = 0; i < 3; ++i) {
      Px want = c.lit[i] ? Px{0, 255, 0, 255} : Px{90, 90, 90, 255};
      EXPECT_EQ(At(cv, centres[i], 13), want) << "n=" << c.n << " bar " << i;
    }
    // Heights grow by thirds: only the tallest bar reaches row 4.
    EXPECT_EQ(At(cv, centres[0], 4).a, 0);
    EXPECT_EQ(At(cv, centres[1], 4).a, 0);
    EXPECT_EQ(At(cv, centres[2], 4).a, 255);
  }
}

TEST(Icons, GearHasTeethAndLeavesItsHoleUntouched) {
  const double cx = 40, cy = 40, r = 30;
  Canvas cv = New(80, 80);
  cv.Gear(cx, cy, r, NRGBA{255, 255, 255, 255});
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 80; ++x) {
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) < 0.32 * r - 0.5) {
        ASSERT_EQ(At(cv, x, y).a, 0) << x << "," << y;
      }
    }
  }
  auto at = [&](double angle, double dist) {
    return At(cv, int(cx + dist * std::cos(angle)), int(cy + dist * std::sin(angle))).a;
  };
  EXPECT_EQ(at(0, 0.5 * r), 255);         // body ring
  EXPECT_EQ(at(0, 0.9 * r), 255);         // a tooth
  EXPECT_EQ(at(M_PI / 4, 0.9 * r), 255);  // the next tooth
  EXPECT_EQ(at(M_PI / 8, 0.9 * r), 0);    // between teeth
  EXPECT_EQ(at(0, 1.1 * r), 0);           // beyond the tips
}

TEST(Flags, AnyCaseDrawsTheSameFlag) {
  Canvas upper = New(40, 30);
  ASSERT_TRUE(upper.Flag("SE", 3, 2, 30, 20, 4));
  EXPECT_FALSE(Untouched(upper));
  for (const char* code : {"se", "Se", "sE"}) {
    Canvas cv = New(40, 30);
    ASSERT_TRUE(cv.Flag(code, 3, 2, 30, 20, 4)) << code;
    EXPECT_TRUE(SamePixels(cv, upper)) << code;
  }
}

TEST(Flags, UKIsGB) {
  Canvas gb = New(44, 30), uk = New(44, 30);
  ASSERT_TRUE(gb.Flag("GB", 0, 0, 44, 30, 3));
  ASSERT_TRUE(uk.Flag("uk", 0, 0, 44, 30, 3));
  EXPECT_TRUE(SamePixels(gb, uk));
}

TEST(Flags, UnknownCodesDrawNothing) {
  for (const char* code : {"", "S", "SEE", "XX", "S E", "s\xc3\xa9", "ZZ"}) {
    Canvas cv = New(30, 20);
    EXPECT_FALSE(cv.Flag(code, 0, 0, 30, 20, 4)) << code;
    EXPECT_TRUE(Untouched(cv)) << code;
  }
  Canvas cv = New(30, 20);
  EXPECT_FALSE(cv.drawFlag("se")) << "drawFlag expects the upper-cased code";
  EXPECT_TRUE(Untouched(cv));
}

TEST(Flags, EveryKnownCodeFillsItsCanvas) {
  for (const char* code : kAllCodes) {
    Canvas cv = New(22, 15);
    ASSERT_TRUE(cv.drawFlag(code)) << code;
    for (int y = 0; y < 15; ++y) {
      for (int x = 0; x < 22; ++x) ASSERT_GT(At(cv, x, y).a, 0) << code << " " << x << "," << y;
    }
    EXPECT_EQ(At(cv, 0, 0).a, 255) << code;
    EXPECT_EQ(At(cv, 21, 14).a, 255) << code;
  }
}

TEST(Flags, StripeEdgesInsideARowBlendBothStripes) {
  // Three stripes over 10 rows: edges at 3.33 and 6.67 fall inside rows 3 and 6.
  Canvas cv = New(20, 10);
  ASSERT_TRUE(cv.drawFlag("DE"));
  EXPECT_EQ(At(cv, 5, 1), (Px{0, 0, 0, 255}));
  EXPECT_EQ(At(cv, 5, 5), (Px{221, 0, 0, 255}));
  Px edge = At(cv, 5, 3), edge2 = At(cv, 5, 6);
  EXPECT_LT(edge.a, 255);
  EXPECT_GT(edge.r, 0);  // the red stripe reaches into the black stripe's last row
  EXPECT_LT(edge2.a, 255);
  EXPECT_GT(edge2.g, 0);  // gold below red
}

TEST(Flags, RoundedCornersAndFaintOutline) {
  Canvas cv = New(40, 30);
  cv.Fill(NRGBA{255, 255, 255, 255});
  ASSERT_TRUE(cv.Flag("FI", 5, 5, 30, 20, 5));
  EXPECT_EQ(At(cv, 5, 5), (Px{255, 255, 255, 255}));   // outside the round corner
  EXPECT_EQ(At(cv, 4, 15), (Px{255, 255, 255, 255}));  // outside the flag
  // The outline darkens the white field's edge slightly (black at alpha 40).
  Px edge = At(cv, 12, 5);
  EXPECT_LT(edge.r, 255);
  EXPECT_GT(edge.r, 200);
  EXPECT_EQ(At(cv, 12, 8), (Px{255, 255, 255, 255}));  // inside: the white field
}

TEST(Flags, TinyAndClippedTargetsAreSafe) {
  Canvas cv = New(10, 10);
  EXPECT_TRUE(cv.Flag("US", 0, 0, 0, -4, 2));
  EXPECT_TRUE(cv.Flag("JP", -20, 7, 44, 30, 3));
  EXPECT_TRUE(cv.Flag("CA", 100, 100, 22, 15, 3));
}

}  // namespace
}  // namespace veltrin::gfx
