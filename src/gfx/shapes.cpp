// Circles, rings, arcs, rounded rectangles and strokes: each a distance function and a paint
// handed to the shared scan loop.
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/raster.h"

namespace veltrin::gfx {
namespace {

constexpr double kTau = 2 * std::numbers::pi;

Rect aroundCentre(double cx, double cy, double extent) {
  return box(cx - extent, cy - extent, cx + extent, cy + extent);
}

// Distance to a ring of width w centred on radius r.
struct RingDistance {
  double cx, cy, r, hw;
  double operator()(double x, double y) const { return std::abs(length(x - cx, y - cy) - r) - hw; }
};

// Geometry of an open ring with round ends; angles in turns.
struct ArcGeometry {
  double cx, cy, r, hw, start, sweep;
  Point cap0, cap1;

  ArcGeometry(double cx_, double cy_, double r_, double w, double s, double e)
      : cx(cx_),
        cy(cy_),
        r(r_),
        hw(w / 2),
        start(s),
        sweep(e),
        cap0{cx + std::sin(kTau * s) * r, cy - std::cos(kTau * s) * r},
        cap1{cx + std::sin(kTau * (s + e)) * r, cy - std::cos(kTau * (s + e)) * r} {}

  // Position past the start, as a fraction of a turn in [0, 1).
  double along(double x, double y) const {
    double u = turnOf(x - cx, y - cy) - start;
    return u - std::floor(u);
  }
  double operator()(double x, double y) const {
    if (along(x, y) <= sweep) return std::abs(length(x - cx, y - cy) - r) - hw;
    return std::min(length(x - cap0.x, y - cap0.y), length(x - cap1.x, y - cap1.y)) - hw;
  }
};

struct ArcPaint {
  const ArcGeometry& g;
  NRGBA c0, c1;
  NRGBA operator()(double x, double y) const {
    double v = g.along(x, y);
    if (v > g.sweep) v = v > (1 + g.sweep) / 2 ? 0 : g.sweep;  // past the end: nearer end
    return Mix(c0, c1, v / std::max(g.sweep, 0.000001));
  }
};

// Paint of a gradient along y: each row's colour is computed once.
template <class F>
struct PerRow {
  F colourAt;  // colour at a pixel-centre y
  mutable double y = std::numeric_limits<double>::quiet_NaN();
  mutable NRGBA c{};
  NRGBA operator()(double, double py) const {
    if (py != y) y = py, c = colourAt(py);
    return c;
  }
};
template <class F>
PerRow(F) -> PerRow<F>;

// Paint of a gradient along x: one colour per column of the clipped area, computed up front.
struct PerColumn {
  int x0 = 0;
  std::vector<NRGBA> colours;
  template <class F>
  PerColumn(Rect area, F colourAt) : x0(area.x0) {
    for (int x = area.x0; x < area.x1; ++x) colours.push_back(colourAt(x + 0.5));
  }
  NRGBA operator()(double px, double) const { return colours[static_cast<int>(px) - x0]; }
};

struct RoundRectDistance {
  double cx, cy, hx, hy, r;
  double operator()(double x, double y) const { return sdRoundRect(x, y, cx, cy, hx, hy, r); }
  // Where |x − cx| − hx ≤ min(qy, 0) the distance reduces to qy − r, whatever x is. The small
  // margin keeps rounding in |x − cx| − hx on the safe side.
  std::pair<double, double> flatSpan(double y) const {
    double half = hx + std::min(std::abs(y - cy) - hy, 0.0) - 1e-6;
    return {cx - half, cx + half};
  }
};

// A stroke of half-width hw centred on a rounded rectangle's outline.
struct OutlineDistance {
  RoundRectDistance line;
  double hw;
  double operator()(double x, double y) const { return std::abs(line(x, y)) - hw; }
  std::pair<double, double> flatSpan(double y) const { return line.flatSpan(y); }
};

// The rectangle (x, y, w, h) with corner radius min(radius, half the shorter side).
RoundRectDistance roundRectOf(double x, double y, double w, double h, double radius) {
  double r = std::min(radius, std::min(w, h) / 2);
  return RoundRectDistance{x + w / 2, y + h / 2, w / 2 - r, h / 2 - r, r};
}

}  // namespace

void Canvas::Circle(double cx, double cy, double r, NRGBA c) {
  detail::fillShape(
      Img, aroundCentre(cx, cy, r), [&](double x, double y) { return sdCircle(x, y, cx, cy, r); }, solid(c));
}

void Canvas::CircleGradient(double cx, double cy, double r, NRGBA top, NRGBA bottom) {
  detail::fillShape(
      Img, aroundCentre(cx, cy, r), [&](double x, double y) { return sdCircle(x, y, cx, cy, r); },
      PerRow{[&](double y) { return Mix(top, bottom, (y - (cy - r)) / (2 * r)); }});
}

void Canvas::RingFunc(double cx, double cy, double r, double w, const TurnPaintFunc& colorAt) {
  detail::fillShape(Img, aroundCentre(cx, cy, r + w / 2), RingDistance{cx, cy, r, w / 2},
                    [&](double x, double y) { return colorAt(turnOf(x - cx, y - cy)); });
}

void Canvas::Ring(double cx, double cy, double r, double w, NRGBA c) {
  detail::fillShape(Img, aroundCentre(cx, cy, r + w / 2), RingDistance{cx, cy, r, w / 2}, solid(c));
}

void Canvas::Arc(double cx, double cy, double r, double w, double start, double sweep, NRGBA c0, NRGBA c1) {
  ArcGeometry g(cx, cy, r, w, start, sweep);
  detail::fillShape(Img, aroundCentre(cx, cy, r + w / 2), g, ArcPaint{g, c0, c1});
}

void Canvas::RoundRect(double x, double y, double w, double h, double radius, NRGBA c) {
  detail::fillShape(Img, box(x, y, x + w, y + h), roundRectOf(x, y, w, h, radius), solid(c));
}

void Canvas::RoundRectGradient(double x, double y, double w, double h, double radius, NRGBA first, NRGBA second,
                               bool horizontal) {
  const RoundRectDistance sd = roundRectOf(x, y, w, h, radius);
  const Rect area = box(x, y, x + w, y + h).Intersect(Img.Bounds());
  if (horizontal) {
    detail::fillShape(Img, area, sd, PerColumn(area, [&](double px) { return Mix(first, second, (px - x) / w); }));
  } else {
    detail::fillShape(Img, area, sd, PerRow{[&](double py) { return Mix(first, second, (py - y) / h); }});
  }
}

void Canvas::RoundRectStroke(double x, double y, double w, double h, double radius, double sw, NRGBA c) {
  double r = std::max(std::min(radius, std::min(w, h) / 2) - sw / 2, 0.0);
  // The stroke's centre line, half a stroke inside the rectangle's edge.
  RoundRectDistance centreLine{x + w / 2, y + h / 2, (w - sw) / 2 - r, (h - sw) / 2 - r, r};
  detail::fillShape(Img, box(x, y, x + w, y + h), OutlineDistance{centreLine, sw / 2}, solid(c));
}

void Canvas::Line(double x0, double y0, double x1, double y1, double w, NRGBA c) {
  Point a{x0, y0}, b{x1, y1};
  detail::fillShape(
      Img, box(std::min(x0, x1) - w, std::min(y0, y1) - w, std::max(x0, x1) + w, std::max(y0, y1) + w),
      [&](double x, double y) { return sdSegment(x, y, a, b, w / 2); }, solid(c));
}

void Canvas::Polyline(std::span<const Point> pts, double w, NRGBA c) {
  if (pts.size() < 2) return;
  double minX = pts[0].x, minY = pts[0].y, maxX = minX, maxY = minY;
  for (const Point& p : pts) {
    minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
  }
  auto sd = [&](double x, double y) {
    double d = sdSegment(x, y, pts[0], pts[1], w / 2);
    for (size_t i = 2; i < pts.size(); ++i) d = std::min(d, sdSegment(x, y, pts[i - 1], pts[i], w / 2));
    return d;
  };
  detail::fillShape(Img, box(minX - w, minY - w, maxX + w, maxY + w), sd, solid(c));
}

}  // namespace veltrin::gfx
