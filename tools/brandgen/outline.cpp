#include "outline.h"

#include <algorithm>
#include <cmath>

namespace veltrin::brandgen {

double sdPolygon(const Outline& poly, double x, double y) {
  double best = 1e300;
  bool inside = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const gfx::Point& a = poly[i];
    const gfx::Point& b = poly[j];
    double ex = b.x - a.x, ey = b.y - a.y, wx = x - a.x, wy = y - a.y;
    double len2 = ex * ex + ey * ey;
    double t = len2 > 0 ? std::clamp((wx * ex + wy * ey) / len2, 0.0, 1.0) : 0;
    double dx = wx - ex * t, dy = wy - ey * t;
    best = std::min(best, dx * dx + dy * dy);
    if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * ex / ey) inside = !inside;
  }
  return inside ? -std::sqrt(best) : std::sqrt(best);
}

Outline shieldOutline(double cx, double top, double a, double h) {
  constexpr int kSteps = 96;
  const double dip = 0.05 * h, shoulder = 0.43 * h, tipY = top + h;
  // The lower arcs leave the sides tangentially: a circle of radius R centred level with the
  // shoulder, on the far side, passing through the tip.
  const double drop = tipY - (top + shoulder);
  const double R = (a * a + drop * drop) / (2 * a);
  Outline out;
  for (int i = 0; i <= kSteps; ++i) {  // top edge, left to right
    double u = -1 + 2.0 * i / kSteps;
    out.push_back({cx + u * a, top + dip * (1 - u * u)});
  }
  const double startAngle = 0, endAngle = std::atan2(drop, R - a);
  for (int i = 0; i <= kSteps; ++i) {  // right side down to the tip
    double t = startAngle + (endAngle - startAngle) * i / kSteps;
    out.push_back({cx + a - R + R * std::cos(t), top + shoulder + R * std::sin(t)});
  }
  for (int i = kSteps - 1; i >= 0; --i) {  // mirrored back up the left side
    double t = startAngle + (endAngle - startAngle) * i / kSteps;
    out.push_back({cx - (a - R + R * std::cos(t)), top + shoulder + R * std::sin(t)});
  }
  return out;
}

}  // namespace veltrin::brandgen
