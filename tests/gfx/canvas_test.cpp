// Exact values of the rasteriser's rules: blending, colour helpers, coverage at shape edges.
#include "gfx/canvas.h"

#include <gtest/gtest.h>

#include <cmath>

#include "gfx/sdf.h"
#include "gfx_test_util.h"

namespace veltrin::gfx {
namespace {

using testing::At;
using testing::Px;
using testing::Untouched;

// Opaque, with three different channel values, so a channel that is swapped, dropped or scaled
// shows in the expected bytes.
constexpr NRGBA kOpaque{200, 100, 50, 255};

// Width and height are each clamped to at least 1 on their own, the stride is four bytes per pixel
// of the clamped width, and every byte starts at zero.
TEST(Canvas, NewClampsSizesAndStartsTransparent) {
  struct Case {
    int w, h, wantW, wantH;
  } cases[] = {{0, 0, 1, 1}, {0, 5, 1, 5}, {-3, 2, 1, 2}, {7, -1, 7, 1}, {3, 4, 3, 4}};
  for (const Case& c : cases) {
    Canvas cv = New(c.w, c.h);
    EXPECT_EQ(cv.W(), c.wantW);
    EXPECT_EQ(cv.H(), c.wantH);
    EXPECT_EQ(cv.Img.Stride, 4 * c.wantW);
    EXPECT_TRUE(Untouched(cv));
  }
}

// Each case sets one pixel to raw bytes and blends once. Over opaque blue, red at alpha 128 keeps
// 128/255 of red and 127/255 of the blue, giving 128 and 127 with alpha 255.
TEST(Canvas, BlendRounding) {
  struct Case {
    Px before;
    NRGBA c;
    double k;
    Px after;
  } cases[] = {
      // Opaque at full coverage yields the colour whatever was there.
      {{0, 0, 0, 0}, kOpaque, 1, {200, 100, 50, 255}},
      {{17, 99, 3, 140}, kOpaque, 1, {200, 100, 50, 255}},
      // Half coverage over transparent black: truncate(c · 0.5 + 0.5), alpha 128.
      {{0, 0, 0, 0}, {255, 101, 0, 255}, 0.5, {128, 51, 0, 128}},
      // Half-transparent red over opaque blue.
      {{0, 0, 255, 255}, {255, 0, 0, 128}, 1, {128, 0, 127, 255}},
      // Alpha 0, zero, negative or NaN coverage: nothing happens.
      {{10, 20, 30, 40}, {255, 255, 255, 0}, 1, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, kOpaque, 0, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, kOpaque, -0.3, {10, 20, 30, 40}},
      {{10, 20, 30, 40}, kOpaque, std::nan(""), {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    Canvas cv = New(2, 2);
    std::uint8_t* p = cv.Img.At(1, 1);
    // The bytes are written directly, so the starting pixel can be any premultiplied state without
    // going through blend.
    p[0] = c.before.r, p[1] = c.before.g, p[2] = c.before.b, p[3] = c.before.a;
    cv.blend(1, 1, c.c, c.k);
    EXPECT_EQ(At(cv, 1, 1), c.after) << "before " << c.before << " k " << c.k;
  }
}

TEST(Canvas, BlendOutsideTheImageIsIgnored) {
  Canvas cv = New(3, 3);
  // One step past each of the four edges, so blend must check both bounds on both axes.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 3}}) cv.blend(x, y, kOpaque, 1);
  EXPECT_TRUE(Untouched(cv));
}

// t is clamped to [0, 1], and NaN acts as 0. The last case interpolates 1→2 and 0→3 to exactly
// 1.5, which rounds up to 2 in both channels.
TEST(Colour, MixClampsAndRoundsHalfAway) {
  NRGBA a{0, 0, 0, 0}, b{255, 255, 255, 255}, c{10, 20, 30, 40};
  EXPECT_EQ(Mix(a, b, 0.5), (NRGBA{128, 128, 128, 128}));
  EXPECT_EQ(Mix(c, b, -2), c);
  EXPECT_EQ(Mix(c, b, 7), b);
  EXPECT_EQ(Mix(c, b, 0), c);
  EXPECT_EQ(Mix(c, b, std::nan("")), c);
  EXPECT_EQ(Mix(NRGBA{0, 1, 0, 0}, NRGBA{3, 2, 0, 0}, 0.5), (NRGBA{2, 2, 0, 0}));  // 1.5 → 2
}

// Only alpha changes: it is scaled by the given value over 255 and truncated, while the colour
// channels pass through.
TEST(Colour, WithAlphaTruncates) {
  EXPECT_EQ(WithAlpha(NRGBA{1, 2, 3, 200}, 128).a, 100);  // 200·128/255 = 100.4
  EXPECT_EQ(WithAlpha(NRGBA{1, 2, 3, 255}, 255).a, 255);
  EXPECT_EQ(WithAlpha(NRGBA{1, 2, 3, 255}, 0).a, 0);
  EXPECT_EQ(WithAlpha(NRGBA{1, 2, 3, 255}, 70), (NRGBA{1, 2, 3, 70}));
}

// Measured in turns clockwise from straight up, with y growing downward, so (0, −1) is 0 and
// up-left is seven eighths.
TEST(Colour, TurnOfRunsClockwiseFromTwelve) {
  EXPECT_DOUBLE_EQ(turnOf(0, -1), 0);
  EXPECT_DOUBLE_EQ(turnOf(1, 0), 0.25);
  EXPECT_DOUBLE_EQ(turnOf(0, 1), 0.5);
  EXPECT_DOUBLE_EQ(turnOf(-1, 0), 0.75);
  EXPECT_DOUBLE_EQ(turnOf(-1, -1), 0.875);
}

// The low corner is floored and lowered by one and the high corner ceiled and raised by one; only
// then are reversed corners swapped. So (10, 10, 0, 0) pads to 9 and 1, which swap to 1 and 9.
TEST(Canvas, BoxAddsAPixelAndSwapsCorners) {
  EXPECT_EQ(box(1.5, 2.2, 3.1, 4.0), (Rect{0, 1, 5, 5}));
  EXPECT_EQ(box(10, 10, 0, 0), (Rect{1, 1, 9, 9}));  // (9, 9)–(1, 1) swapped
  EXPECT_EQ(box(-0.5, -0.5, -0.5, -0.5), (Rect{-2, -2, 1, 1}));
}

TEST(Canvas, FillReplacesWithPremultipliedColour) {
  Canvas cv = New(3, 2);
  // The circle first puts content on the canvas, which shows that Fill overwrites rather than
  // blends.
  cv.Circle(1, 1, 5, kOpaque);
  // The colour is stored premultiplied: 255·128/255 = 128 and 128·128/255 ≈ 64. A later zero-alpha
  // fill clears every byte.
  cv.Fill(NRGBA{255, 128, 0, 128});
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(cv, x, y), (Px{128, 64, 0, 128}));
  }
  cv.Fill(NRGBA{9, 9, 9, 0});
  EXPECT_TRUE(Untouched(cv));
}

TEST(Canvas, CircleEdgeCoverage) {
  Canvas cv = New(40, 40);
  cv.Circle(20, 20, 10, kOpaque);
  // (20.5, 9.5) lies hypot(0.5, 10.5) − 10 ≈ 0.512 outside: not below 0.5, untouched.
  EXPECT_EQ(At(cv, 20, 9), (Px{0, 0, 0, 0}));
  // Pixel (20, 10) is sampled at its centre, hypot(0.5, 9.5) ≈ 9.513 from the circle's centre;
  // coverage is 0.5 minus the signed distance.
  double k = 0.5 - (std::hypot(0.5, 9.5) - 10);
  EXPECT_NEAR(k, 0.987, 0.0005);
  // Over transparent black, each premultiplied channel is the colour times coverage, rounded by
  // adding 0.5 and truncating.
  auto ch = [k](int c) { return static_cast<int>(c * k + 0.5); };
  EXPECT_EQ(At(cv, 20, 10), (Px{ch(200), ch(100), ch(50), ch(255)}));
  EXPECT_EQ(At(cv, 20, 20), (Px{200, 100, 50, 255}));
}

TEST(Canvas, RoundRectRadiusBeyondHalfMakesAStadium) {
  Canvas big = New(60, 30), limited = New(60, 30);
  // The radius is limited to half the shorter side, 5 here, so 50 and 5 must draw identical bytes.
  big.RoundRect(10, 10, 40, 10, 50, kOpaque);
  limited.RoundRect(10, 10, 40, 10, 5, kOpaque);
  EXPECT_TRUE(testing::SamePixels(big, limited));
  EXPECT_EQ(At(big, 10, 10), (Px{0, 0, 0, 0}));  // corner cut by the round end
  EXPECT_NE(At(big, 10, 14).a, 0);               // the end's middle is drawn
  EXPECT_EQ(At(big, 30, 14), (Px{200, 100, 50, 255}));
}

TEST(Canvas, ArcLeavesItsGapEmptyExceptTheCaps) {
  // The sweep covers turns 0.12 to 0.86; the rest of the circle is the gap.
  const double cx = 50, cy = 50, r = 30, w = 6, start = 0.12, sweep = 0.74;
  Canvas cv = New(100, 100);
  NRGBA red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  cv.Arc(cx, cy, r, w, start, sweep, red, blue);
  // Turns a turn into a point on the arc's centre line, with sin for x and −cos for y, the inverse
  // of turnOf's convention.
  auto cap = [&](double turn) { return Point{cx + std::sin(2 * M_PI * turn) * r, cy - std::cos(2 * M_PI * turn) * r}; };
  Point caps[] = {cap(start), cap(start + sweep)};
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      double px = x + 0.5, py = y + 0.5;
      double t = turnOf(px - cx, py - cy);
      bool inGap = t > 0.86 || t < 0.12;
      bool nearCap = false;
      // Round caps reach half the width from each cap centre, plus half a pixel for the
      // antialiased fringe.
      for (Point c : caps) nearCap |= std::hypot(px - c.x, py - c.y) < w / 2 + 0.5;
      if (inGap && !nearCap) {
        ASSERT_EQ(At(cv, x, y).a, 0) << x << "," << y;
      }
    }
  }
  // The caps are drawn, and the gradient runs from red at the start to blue at the end.
  for (Point c : caps) EXPECT_EQ(At(cv, int(c.x), int(c.y)).a, 255);
  Point nearStart = cap(0.13), nearEnd = cap(0.85), bottom = cap(0.5);
  EXPECT_GT(At(cv, int(nearStart.x), int(nearStart.y)).r, 240);
  EXPECT_GT(At(cv, int(nearEnd.x), int(nearEnd.y)).b, 240);
  Px mid = At(cv, int(bottom.x), int(bottom.y));
  // The bottom, turn 0.5, is (0.5 − 0.12)/0.74 ≈ 0.51 of the way along the sweep, so its red and
  // blue are nearly equal.
  EXPECT_NEAR(mid.r, mid.b, 30);
}

TEST(Canvas, PolylineAndLineDegenerateCases) {
  Canvas cv = New(40, 40);
  Point one[] = {{20, 20}};
  // Fewer than two points draw nothing, and so does an empty list.
  cv.Polyline(one, 6, kOpaque);
  cv.Polyline({}, 6, kOpaque);
  EXPECT_TRUE(Untouched(cv));

  // A line of zero length is a dot of the line's width.
  Canvas dot = New(40, 40), circle = New(40, 40);
  // A zero-length line of width 8 must match, byte for byte, a circle of radius 4 at the same
  // off-grid centre.
  dot.Line(20.3, 19.6, 20.3, 19.6, 8, kOpaque);
  circle.Circle(20.3, 19.6, 4, kOpaque);
  EXPECT_TRUE(testing::SamePixels(dot, circle));
  EXPECT_FALSE(Untouched(dot));

  // Two points make the same stroke as a line.
  Canvas poly = New(40, 40), line = New(40, 40);
  Point two[] = {{3, 5}, {33, 29}};
  poly.Polyline(two, 3.5, kOpaque);
  line.Line(3, 5, 33, 29, 3.5, kOpaque);
  EXPECT_TRUE(testing::SamePixels(poly, line));
}

TEST(Canvas, VGradientSpansTheClippedRows) {
  Canvas cv = New(2, 10);
  NRGBA top{0, 0, 0, 255}, bottom{255, 255, 255, 255};
  // The gradient is spread over the clipped rows 0–9, not the rect's 40 rows, so row 0 gets the
  // top colour and row 9 the bottom colour.
  cv.VGradient(Rect{0, -10, 2, 30}, top, bottom);  // clipped to rows 0-9
  EXPECT_EQ(At(cv, 0, 0), (Px{0, 0, 0, 255}));
  EXPECT_EQ(At(cv, 1, 9), (Px{255, 255, 255, 255}));
  EXPECT_EQ(At(cv, 0, 3).r, 85);  // 255 · 3/9

  Canvas single = New(2, 3);
  single.VGradient(Rect{0, 1, 2, 2}, top, bottom);  // one row: n taken as 1, colour top
  EXPECT_EQ(At(single, 0, 1), (Px{0, 0, 0, 255}));
  // Rows outside the rect stay transparent.
  EXPECT_EQ(At(single, 0, 0).a, 0);
  EXPECT_EQ(At(single, 0, 2).a, 0);
}

TEST(Canvas, RadialGlowProfile) {
  Canvas cv = New(100, 100);
  NRGBA c{0, 255, 0, 255};
  cv.RadialGlow(50, 50, 10, 40, c);
  EXPECT_EQ(At(cv, 50, 50), (Px{0, 255, 0, 255}));
  EXPECT_EQ(At(cv, 58, 50), (Px{0, 255, 0, 255}));  // 8.5 from the centre: full strength
  EXPECT_EQ(At(cv, 90, 50).a, 0);                   // 40.5: beyond the outer radius
  EXPECT_EQ(At(cv, 5, 5).a, 0);
  // Half-way between the radii the smoothstep is at one half.
  double d = std::hypot(75.5 - 50, 0.5), t = 1 - (d - 10) / 30, k = t * t * (3 - 2 * t);
  // Pixel (75, 50) is about 25.5 from the centre, so t ≈ 0.48 and the smoothstep gives ≈ 0.47. The
  // alpha is that value times 255, rounded.
  EXPECT_EQ(At(cv, 75, 50).a, static_cast<int>(255 * k + 0.5));
}

}  // namespace
}  // namespace veltrin::gfx
