// Outlines for the brand artwork: closed polygons with an exact signed distance, so that the
// canvas anti-aliases them like its own shapes and an offset rounds their corners.
#pragma once

#include <vector>

#include "gfx/color.h"

namespace veltrin::brandgen {

using Outline = std::vector<gfx::Point>;

// Signed distance to a closed polygon (negative inside), by the even-odd rule.
double sdPolygon(const Outline& poly, double x, double y);

// A shield with its top edge centred at (cx, top), half width a and height h: a top edge that
// dips slightly towards the middle, straight sides, and a lower half made of two arcs meeting
// in a point at (cx, top + h).
Outline shieldOutline(double cx, double top, double a, double h);

}  // namespace veltrin::brandgen
