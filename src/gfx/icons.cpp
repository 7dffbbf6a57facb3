// The interface's small symbols, drawn with the canvas primitives so that they stay sharp at
// every display scale.
#include <array>
#include <cmath>
#include <numbers>

#include "gfx/canvas.h"
#include "gfx/raster.h"

namespace veltrin::gfx {

void Canvas::Check(double cx, double cy, double s, double w, NRGBA c) {
  std::array<Point, 3> pts{Point{cx - 0.42 * s, cy + 0.02 * s}, Point{cx - 0.12 * s, cy + 0.32 * s},
                           Point{cx + 0.44 * s, cy - 0.30 * s}};
  Polyline(pts, w, c);
}

void Canvas::Cross(double cx, double cy, double s, double w, NRGBA c) {
  Line(cx - s, cy - s, cx + s, cy + s, w, c);
  Line(cx - s, cy + s, cx + s, cy - s, w, c);
}

void Canvas::ArrowUp(double cx, double cy, double s, double w, NRGBA c) {
  Line(cx, cy - 0.5 * s, cx, cy + 0.5 * s, w, c);
  std::array<Point, 3> head{Point{cx - 0.38 * s, cy - 0.1 * s}, Point{cx, cy - 0.5 * s},
                            Point{cx + 0.38 * s, cy - 0.1 * s}};
  Polyline(head, w, c);
}

void Canvas::Refresh(double cx, double cy, double r, double w, NRGBA c) {
  Arc(cx, cy, r, w, 0.12, 0.74, c, c);
  // Arrowhead at the arc's end (0.86 turn), pointing along the clockwise tangent.
  // 0.86 turn in radians, rounded once from the exact product (0.86 * 2 * pi in doubles lands
  // one unit lower).
  constexpr double a = 5.403539364174445;
  Point e{cx + r * std::sin(a), cy - r * std::cos(a)};
  Point t{std::cos(a), std::sin(a)}, n{-std::sin(a), std::cos(a)};
  double k = 0.75 * r;
  Point b{e.x - 0.1 * k * t.x, e.y - 0.1 * k * t.y};
  std::array<Point, 3> head{Point{b.x + 0.55 * k * n.x, b.y + 0.55 * k * n.y},
                            Point{e.x + 0.45 * k * t.x, e.y + 0.45 * k * t.y},
                            Point{b.x - 0.55 * k * n.x, b.y - 0.55 * k * n.y}};
  Polyline(head, w, c);
}

void Canvas::Gear(double cx, double cy, double r, NRGBA c) {
  constexpr double pi = std::numbers::pi;
  const double body = 0.72 * r, tip = r, hole = 0.32 * r;
  auto sd = [=](double x, double y) {
    double rho = length(x - cx, y - cy);
    double theta = std::atan2(y - cy, x - cx);
    double phi = std::fmod(theta + pi / 8 + 4 * pi, pi / 4) - pi / 8;  // fold into one tooth
    double tooth = std::max(
        {std::abs(rho * std::sin(phi)) - 0.2 * tip, rho * std::cos(phi) - tip, 0.8 * body - rho * std::cos(phi)});
    return std::max(std::min(rho - body, tooth), hole - rho);
  };
  detail::fillShape(Img, box(cx - r, cy - r, cx + r, cy + r), sd, solid(c));
}

void Canvas::Bars(double x, double y, double h, int n, NRGBA on, NRGBA off) {
  double b = std::max(2.0, h / 4.5);
  for (int i = 0; i < 3; ++i) {
    double bh = (i + 1) * h / 3;
    RoundRect(x + i * 1.7 * b, y + h - bh, b, bh, b / 2, i < n ? on : off);
  }
}

}  // namespace veltrin::gfx
