// The primitives skip runs of pixels that are known to be outside or fully covered. These tests
// draw each primitive both ways — the primitive itself and its plain formula through Shape,
// which evaluates every pixel — and require identical bytes, over many random placements on a
// busy background, including shapes cut by the image border.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/sdf.h"
#include "gfx_test_util.h"

namespace veltrin::gfx {
namespace {

// One full turn in radians. The arc's start and sweep are given in turns, and this turns them into
// sin and cos arguments.
constexpr double kTau = 2 * M_PI;

// Every case draws from one fixed-seed generator. A failure at a given case index therefore
// repeats on every run, as long as the order of random draws does not change.
class Equivalence : public ::testing::Test {
protected:
  std::mt19937 rng{20240611};

  double uni(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  // The first draw picks the opacity. Below 128 the colour is opaque; otherwise a second draw
  // becomes the alpha, which may itself be 0 or 255.
  NRGBA colour() {
    std::uniform_int_distribution<int> b(0, 255);
    int a = b(rng) < 128 ? 255 : b(rng);  // half opaque, half translucent
    return NRGBA{std::uint8_t(b(rng)), std::uint8_t(b(rng)), std::uint8_t(b(rng)), std::uint8_t(a)};
  }
  // A canvas with noise that is valid premultiplied data.
  Canvas background() {
    // Placements range past this size in both directions, so shapes are often cut by the border.
    Canvas c = New(72, 56);
    std::uniform_int_distribution<int> b(0, 255);
    for (int y = 0; y < c.H(); ++y) {
      for (int x = 0; x < c.W(); ++x) {
        std::uint8_t* p = c.Img.At(x, y);
        p[3] = std::uint8_t(b(rng));
        // Each channel is scaled by alpha/255 and truncated, so it stays at or below alpha; an
        // alpha of 0 gives an all-zero pixel.
        for (int i = 0; i < 3; ++i) p[i] = std::uint8_t(b(rng) * p[3] / 255);
      }
    }
    return c;
  }

  // Runs `cases` random draws; draw(fast, plain) paints one case onto both canvases.
  template <class Draw>
  void check(const char* what, Draw draw, int cases = 150) {
    for (int i = 0; i < cases; ++i) {
      Canvas fast = background();
      Canvas plain = fast;
      draw(fast, plain);
      ASSERT_TRUE(testing::SamePixels(fast, plain)) << what << " case " << i;
    }
  }
};

TEST_F(Equivalence, CircleAndCircleGradient) {
  check("Circle", [&](Canvas& f, Canvas& p) {
    double cx = uni(-10, 80), cy = uni(-10, 65), r = uni(0, 40);
    NRGBA c = colour();
    f.Circle(cx, cy, r, c);
    // The reference pads its bounds with box(). Its signed distance is the distance from the
    // centre minus r, and its colour is constant.
    p.Shape(
        box(cx - r, cy - r, cx + r, cy + r), [&](double x, double y) { return std::hypot(x - cx, y - cy) - r; },
        [&](double, double) { return c; });
  });
  check("CircleGradient", [&](Canvas& f, Canvas& p) {
    // r starts at 0.5, so the gradient's division by 2r is never zero.
    double cx = uni(-10, 80), cy = uni(-10, 65), r = uni(0.5, 40);
    NRGBA a = colour(), b = colour();
    f.CircleGradient(cx, cy, r, a, b);
    p.Shape(
        box(cx - r, cy - r, cx + r, cy + r), [&](double x, double y) { return std::hypot(x - cx, y - cy) - r; },
        [&](double, double y) { return Mix(a, b, (y - (cy - r)) / (2 * r)); });
  });
}

TEST_F(Equivalence, RingsAndArcs) {
  check("Ring", [&](Canvas& f, Canvas& p) {
    double cx = uni(-10, 80), cy = uni(-10, 65), r = uni(0, 40), w = uni(0.2, 14);
    NRGBA c = colour();
    f.Ring(cx, cy, r, w, c);
    double e = r + w / 2;
    // The band is w wide and centred on radius r, so its outer edge is at r + w/2.
    p.Shape(
        box(cx - e, cy - e, cx + e, cy + e),
        [&](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - r) - w / 2; },
        [&](double, double) { return c; });
  });
  check("RingFunc", [&](Canvas& f, Canvas& p) {
    double cx = uni(0, 72), cy = uni(0, 56), r = uni(2, 30), w = uni(1, 10);
    NRGBA a = colour(), b = colour();
    // The colour depends only on the turn: b at the top, where cos is 1, and a at the bottom.
    auto fn = [&](double t) { return Mix(a, b, 0.5 + 0.5 * std::cos(kTau * t)); };
    f.RingFunc(cx, cy, r, w, fn);
    double e = r + w / 2;
    p.Shape(
        box(cx - e, cy - e, cx + e, cy + e),
        [&](double x, double y) { return std::abs(std::hypot(x - cx, y - cy) - r) - w / 2; },
        [&](double x, double y) { return fn(turnOf(x - cx, y - cy)); });
  });
  check("Arc", [&](Canvas& f, Canvas& p) {
    double cx = uni(0, 72), cy = uni(0, 56), r = uni(1, 30), w = uni(0.5, 12);
    // Starts outside [0, 1) test the wrap of the start turn. Sweeps slightly below 0 and above 1
    // test empty and over-full arcs.
    double s = uni(-1, 2), e = uni(-0.1, 1.1);
    NRGBA c0 = colour(), c1 = colour();
    f.Arc(cx, cy, r, w, s, e, c0, c1);
    auto frac = [&](double x, double y) {
      // Turns past the start, wrapped into [0, 1) by subtracting the floor, so a start of −0.3 or
      // 1.7 behaves like 0.7.
      double u = turnOf(x - cx, y - cy) - s;
      return u - std::floor(u);
    };
    double ext = r + w / 2;
    p.Shape(
        box(cx - ext, cy - ext, cx + ext, cy + ext),
        [&](double x, double y) {
          // Within the sweep the ring's distance applies; elsewhere only the two round caps count,
          // at the start and end turns, each of radius w/2. A negative sweep leaves only the caps,
          // and a sweep of 1 or more leaves no gap.
          if (frac(x, y) <= e) return std::abs(std::hypot(x - cx, y - cy) - r) - w / 2;
          double best = 1e300;
          for (double a : {s, s + e}) {
            double capx = cx + std::sin(kTau * a) * r, capy = cy - std::cos(kTau * a) * r;
            best = std::min(best, std::hypot(x - capx, y - capy) - w / 2);
          }
          return best;
        },
        [&](double x, double y) {
          double v = frac(x, y);
          // A gap pixel takes the colour of the nearer cap: past the gap's midpoint (1 + e)/2 it
          // belongs to the start, before it to the end. For e = 0.74 the midpoint is 0.87.
          if (v > e) v = v > (1 + e) / 2 ? 0 : e;
          // The divisor stays above zero for empty or negative sweeps, and Mix clamps the
          // resulting fraction.
          return Mix(c0, c1, v / std::max(e, 0.000001));
        });
  });
}

TEST_F(Equivalence, RoundRects) {
  auto sdRR = [](double x, double y, double cx, double cy, double hx, double hy, double r) {
    // Measures against a box centred at (cx, cy) with half sizes hx and hy, then shrinks the
    // result by r to round the corners. Outside the box this is the Euclidean distance to the
    // nearest corner or side; inside, the negative distance to the nearest side.
    double qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
    return std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
  };
  check("RoundRect", [&](Canvas& f, Canvas& p) {
    double x = uni(-20, 60), y = uni(-20, 50), w = uni(0, 60), h = uni(0, 40), rad = uni(0, 30);
    NRGBA c = colour();
    f.RoundRect(x, y, w, h, rad, c);
    // The same radius limit as the primitive: at most half the shorter side, which may be 0.
    double r = std::min(rad, std::min(w, h) / 2);
    p.Shape(
        box(x, y, x + w, y + h),
        [&](double px, double py) { return sdRR(px, py, x + w / 2, y + h / 2, w / 2 - r, h / 2 - r, r); },
        [&](double, double) { return c; });
  });
  check("RoundRectGradient", [&](Canvas& f, Canvas& p) {
    // w and h start at 1, so the gradient fraction never divides by zero.
    double x = uni(-20, 60), y = uni(-20, 50), w = uni(1, 60), h = uni(1, 40), rad = uni(0, 30);
    NRGBA a = colour(), b = colour();
    bool horizontal = uni(0, 1) < 0.5;
    f.RoundRectGradient(x, y, w, h, rad, a, b, horizontal);
    double r = std::min(rad, std::min(w, h) / 2);
    p.Shape(
        box(x, y, x + w, y + h),
        [&](double px, double py) { return sdRR(px, py, x + w / 2, y + h / 2, w / 2 - r, h / 2 - r, r); },
        [&](double px, double py) { return horizontal ? Mix(a, b, (px - x) / w) : Mix(a, b, (py - y) / h); });
  });
  check("RoundRectStroke", [&](Canvas& f, Canvas& p) {
    double x = uni(-20, 60), y = uni(-20, 50), w = uni(0, 60), h = uni(0, 40), rad = uni(0, 30), sw = uni(0.3, 8);
    NRGBA c = colour();
    f.RoundRectStroke(x, y, w, h, rad, sw, c);
    // The stroke's centre line lies half a stroke inside the outer rect, so its corner radius
    // shrinks by sw/2, but not below zero.
    double r = std::max(std::min(rad, std::min(w, h) / 2) - sw / 2, 0.0);
    p.Shape(
        box(x, y, x + w, y + h),
        [&](double px, double py) {
          double in = sdRR(px, py, x + w / 2, y + h / 2, (w - sw) / 2 - r, (h - sw) / 2 - r, r);
          // A band sw wide around that centre line, whose outer edge falls on the rect's bounds.
          return std::abs(in) - sw / 2;
        },
        [&](double, double) { return c; });
  });
}

TEST_F(Equivalence, LinesAndPolylines) {
  auto seg = [](double x, double y, Point a, Point b, double hw) {
    double l = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    // The point is projected onto the segment and clamped to its ends; a zero-length segment uses
    // t = 0, which is the distance to a.
    double t = l > 0 ? clamp01(((x - a.x) * (b.x - a.x) + (y - a.y) * (b.y - a.y)) / l) : 0;
    return std::hypot(x - (a.x + t * (b.x - a.x)), y - (a.y + t * (b.y - a.y))) - hw;
  };
  check("Line", [&](Canvas& f, Canvas& p) {
    Point a{uni(-10, 80), uni(-10, 65)}, b{uni(-10, 80), uni(-10, 65)};
    if (uni(0, 1) < 0.1) b = a;
    double w = uni(0.2, 10);
    NRGBA c = colour();
    f.Line(a.x, a.y, b.x, b.y, w, c);
    p.Shape(
        box(std::min(a.x, b.x) - w, std::min(a.y, b.y) - w, std::max(a.x, b.x) + w, std::max(a.y, b.y) + w),
        [&](double x, double y) { return seg(x, y, a, b, w / 2); }, [&](double, double) { return c; });
  });
  check("Polyline", [&](Canvas& f, Canvas& p) {
    std::vector<Point> pts(2 + rng() % 5);
    for (Point& q : pts) q = {uni(-5, 77), uni(-5, 61)};
    double w = uni(0.5, 8);
    NRGBA c = colour();
    f.Polyline(pts, w, c);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (Point q : pts) x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
    p.Shape(
        box(x0 - w, y0 - w, x1 + w, y1 + w),
        [&](double x, double y) {
          double d = 1e300;
          // The union of all segments is the minimum of their distances, and each segment's round
          // ends make the joins round.
          for (size_t i = 1; i < pts.size(); ++i) d = std::min(d, seg(x, y, pts[i - 1], pts[i], w / 2));
          return d;
        },
        [&](double, double) { return c; });
  });
}

TEST_F(Equivalence, GearAndRadialGlow) {
  check("Gear", [&](Canvas& f, Canvas& p) {
    double cx = uni(0, 72), cy = uni(0, 56), r = uni(2, 30);
    NRGBA c = colour();
    f.Gear(cx, cy, r, c);
    p.Shape(
        box(cx - r, cy - r, cx + r, cy + r),
        [&](double x, double y) {
          double rho = std::hypot(x - cx, y - cy), th = std::atan2(y - cy, x - cx);
          // The angle is folded into [−π/8, π/8) around the nearest of eight tooth axes. Adding 4π
          // keeps fmod's argument positive, since atan2 can return values down to −π.
          double phi = std::fmod(th + M_PI / 8 + 4 * M_PI, M_PI / 4) - M_PI / 8;
          // A tooth is a slab 0.4r wide along its axis, running from 0.576r (0.8 of the body
          // radius) out to r.
          double tooth = std::max(
              {std::abs(rho * std::sin(phi)) - 0.2 * r, rho * std::cos(phi) - r, 0.8 * 0.72 * r - rho * std::cos(phi)});
          // The body disc of radius 0.72r is joined with the teeth by min, and a hole of radius
          // 0.32r is cut out by max.
          return std::max(std::min(rho - 0.72 * r, tooth), 0.32 * r - rho);
        },
        [&](double, double) { return c; });
  });
  // The glow has no edge to antialias, so its reference blends each pixel directly with the
  // smoothstep coverage instead of going through Shape.
  check("RadialGlow", [&](Canvas& f, Canvas& p) {
    double cx = uni(-10, 80), cy = uni(-10, 65), r0 = uni(0, 25), r1 = r0 + uni(0, 30);
    // Centres on pixel edges or centres take the mirrored path.
    if (uni(0, 1) < 0.5) cx = std::round(2 * cx) / 2;
    if (uni(0, 1) < 0.5) cy = std::round(2 * cy) / 2;
    if (uni(0, 1) < 0.1) r1 = r0 - 2;  // degenerate: nothing beyond r1, full strength inside
    NRGBA c = colour();
    f.RadialGlow(cx, cy, r0, r1, c);
    Rect b = box(cx - r1, cy - r1, cx + r1, cy + r1).Intersect(p.Img.Bounds());
    for (int y = b.y0; y < b.y1; ++y) {
      for (int x = b.x0; x < b.x1; ++x) {
        double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d >= r1) continue;
        double k = 1;
        // This is reached only when r0 < d < r1, so r1 − r0 is positive here. In the degenerate
        // case every pixel inside r1 is also inside r0 and gets k = 1.
        if (d > r0) {
          double t = 1 - (d - r0) / (r1 - r0);
          k = t * t * (3 - 2 * t);
        }
        p.blend(x, y, c, k);
      }
    }
  });
}

TEST_F(Equivalence, CompositeRounded) {
  // A random crop of a noisy image is composited at a random offset, with its corners rounded by
  // r.
  check("compositeRounded", [&](Canvas& f, Canvas& p) {
    Canvas src = New(1 + rng() % 40, 1 + rng() % 30);
    src.Img = background().Img;  // noisy source, cropped below
    src = [&] {
      Canvas s = New(1 + rng() % 40, 1 + rng() % 30);
      // The crop, at most 40×30, is copied row by row from the top-left of the 72×56 noise.
      for (int y = 0; y < s.H(); ++y) std::copy(src.Img.At(0, y), src.Img.At(0, y) + 4 * s.W(), s.Img.At(0, y));
      return s;
    }();
    // Offsets may place the source partly or wholly off the canvas.
    int ox = int(uni(-20, 70)), oy = int(uni(-20, 50));
    double r = uni(0, 25);
    f.compositeRounded(src, ox, oy, r);
    double w = src.W(), h = src.H();
    for (int i = 0; i < src.H(); ++i) {
      for (int j = 0; j < src.W(); ++j) {
        // The rounded-rect distance over the source's own rectangle, sampled at each source
        // pixel's centre and turned into coverage as 0.5 minus it, clamped.
        double qx = std::abs(j + 0.5 - w / 2) - (w / 2 - r), qy = std::abs(i + 0.5 - h / 2) - (h / 2 - r);
        double d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
        double k = clamp01(0.5 - d);
        const std::uint8_t* s = src.Img.At(j, i);
        // Skips pixels with zero coverage, transparent source pixels, and destinations off the
        // canvas.
        if (k <= 0 || s[3] == 0 || !p.Img.Contains(ox + j, oy + i)) continue;
        double a = s[3] / 255.0;
        // Source bytes are premultiplied, so each channel is divided by alpha to get the straight
        // colour that blend takes. A channel never exceeds its alpha, so the quotient fits a byte,
        // and the cast truncates.
        NRGBA c{std::uint8_t(s[0] / a), std::uint8_t(s[1] / a), std::uint8_t(s[2] / a), s[3]};
        p.blend(ox + j, oy + i, c, k);
      }
    }
  });
}

}  // namespace
}  // namespace veltrin::gfx
