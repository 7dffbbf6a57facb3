// Shape building blocks inside the gfx module: the bounding box rule, the distance functions
// the primitives share and the one-colour paint.
#pragma once

#include <cmath>

#include "gfx/color.h"

namespace veltrin::gfx {

// The integer rectangle covering the extent plus one pixel on every side, corners swapped where
// a minimum exceeds its maximum.
Rect box(double minX, double minY, double maxX, double maxY);

// Paint of one colour; the rasteriser recognises it and fills covered spans directly.
struct Solid {
  NRGBA c;
  NRGBA operator()(double, double) const { return c; }
};
inline Solid solid(NRGBA c) { return Solid{c}; }

// The length of (dx, dy). Pixel coordinates are clamped far below the range where the squares
// could overflow, so the plain root serves (std::hypot guards against that at several times the
// cost, and the distances are evaluated once per edge pixel).
inline double length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

inline double sdCircle(double x, double y, double cx, double cy, double r) { return length(x - cx, y - cy) - r; }

// Centre (cx, cy), inner half-extents (hx, hy), corner radius r.
inline double sdRoundRect(double x, double y, double cx, double cy, double hx, double hy, double r) {
  double qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
  if (qx <= 0 || qy <= 0) return std::max(qx, qy) - r;  // beside a straight edge or inside
  return length(qx, qy) - r;
}

// Segment a–b with round caps and half-width w.
inline double sdSegment(double x, double y, Point a, Point b, double w) {
  double ex = b.x - a.x, ey = b.y - a.y;
  double len2 = ex * ex + ey * ey;
  double t = len2 > 0 ? clamp01(((x - a.x) * ex + (y - a.y) * ey) / len2) : 0;
  return length(x - (a.x + t * ex), y - (a.y + t * ey)) - w;
}

}  // namespace veltrin::gfx
