// The software canvas: an RGBA image with premultiplied channels and a small set of anti-aliased
// primitives. Every shape is a signed distance function (negative inside); a pixel's coverage is
// clamp01(0.5 − d) at its centre, and colours (non-premultiplied) are composited source-over.
// Icons and country flags are drawn with the same primitives.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "gfx/color.h"
#include "gfx/image.h"

namespace veltrin::gfx {

// Signed distance of a point (negative inside) and colour at a point, both in pixel coordinates.
using DistanceFunc = std::function<double(double x, double y)>;
using PaintFunc = std::function<NRGBA(double x, double y)>;
// Colour at a position along a ring, as a turn in [0, 1).
using TurnPaintFunc = std::function<NRGBA(double turn)>;

// Coordinates are pixels with y down; pixel (i, j) is sampled at its centre (i + 0.5, j + 0.5).
// Angles are turns: 0 at 12 o'clock, clockwise. A Canvas is used by one thread at a time.
class Canvas {
public:
  RGBAImage Img;

  int W() const { return Img.Width; }
  int H() const { return Img.Height; }

  // Replaces every pixel with the colour (premultiplied), without blending.
  void Fill(NRGBA c);
  // Rows of the rectangle (clipped to the image) blended with colours running from top to
  // bottom; the gradient spans the clipped rows.
  void VGradient(Rect r, NRGBA top, NRGBA bottom);
  // Full strength up to r0 from the centre, fading with a smoothstep to nothing at r1.
  void RadialGlow(double cx, double cy, double r0, double r1, NRGBA c);

  void Circle(double cx, double cy, double r, NRGBA c);
  // A disc coloured from top (at its top edge) to bottom (at its bottom edge).
  void CircleGradient(double cx, double cy, double r, NRGBA top, NRGBA bottom);
  // A ring of stroke width w centred on radius r, coloured by the turn of each pixel.
  void RingFunc(double cx, double cy, double r, double w, const TurnPaintFunc& colorAt);
  void Ring(double cx, double cy, double r, double w, NRGBA c);
  // An open ring from turn start over sweep turns with round ends, coloured from c0 at the
  // start to c1 at the end.
  void Arc(double cx, double cy, double r, double w, double start, double sweep, NRGBA c0, NRGBA c1);

  // Corner radius is limited to half the shorter side (a larger one makes a stadium).
  void RoundRect(double x, double y, double w, double h, double radius, NRGBA c);
  // Colours run from left to right (horizontal) or from top to bottom.
  void RoundRectGradient(double x, double y, double w, double h, double radius, NRGBA first, NRGBA second,
                         bool horizontal);
  // An outline of width sw lying inside the rectangle.
  void RoundRectStroke(double x, double y, double w, double h, double radius, double sw, NRGBA c);
  // A segment with round caps; equal end points give a dot of diameter w.
  void Line(double x0, double y0, double x1, double y1, double w, NRGBA c);
  // Segments through the points with round joins and caps; fewer than two points draw nothing.
  void Polyline(std::span<const Point> pts, double w, NRGBA c);

  // Scales the whole source into dst with a Catmull-Rom kernel and composites it source-over;
  // alpha below 1 fades the scaled image uniformly (alpha ≤ 0 draws nothing).
  void Image(ImageView src, Rect dst, double alpha);

  // The general shape: every pixel of r (clipped) whose centre distance is below 0.5 is blended
  // with paint's colour at the centre and coverage clamp01(0.5 − d).
  void Shape(Rect r, const DistanceFunc& sd, const PaintFunc& paint);
  // Draws src at (ox, oy) clipped to a rounded rectangle of src's full size with corner radius
  // r (not limited).
  void compositeRounded(const Canvas& src, int ox, int oy, double r);
  // Source-over of colour c with opacity c.a/255 · k at pixel (x, y); pixels outside the image
  // and non-positive opacity are ignored.
  void blend(int x, int y, NRGBA c, double k);

  // Icons, centred on (cx, cy) and stroked with width w.
  // A tick spanning about s.
  void Check(double cx, double cy, double s, double w, NRGBA c);
  // Two diagonals reaching s from the centre in each direction.
  void Cross(double cx, double cy, double s, double w, NRGBA c);
  // A circle of radius r open around 12 o'clock, with an arrowhead at its clockwise end.
  void Refresh(double cx, double cy, double r, double w, NRGBA c);
  // Eight teeth reaching r around a disc, with a centre hole of 0.32·r.
  void Gear(double cx, double cy, double r, NRGBA c);
  // An arrow of length s pointing up.
  void ArrowUp(double cx, double cy, double s, double w, NRGBA c);
  // Three bars growing by thirds on a baseline at y + h; the first n are lit.
  void Bars(double x, double y, double h, int n, NRGBA on, NRGBA off);

  // Draws the flag of a two-letter country code (any case) into (x, y, w, h) with rounded
  // corners and a faint outline. False, with nothing drawn, for a code without a flag.
  bool Flag(std::string_view code, int x, int y, int w, int h, double radius);
  // Paints the flag of an upper-case code over the whole canvas; false for an unknown code.
  bool drawFlag(std::string_view code);
};

// A fully transparent canvas; sizes below 1 become 1 (and above Raster::kMaxSide that limit).
Canvas New(int width, int height);

}  // namespace veltrin::gfx
