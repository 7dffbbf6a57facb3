// The same scenes drawn with cairo, as the yardstick. Cairo has no conic gradient, so the
// spinning arc is stroked as 16 short arcs of rising opacity; everything else maps directly.
#include <cmath>

#include "scenes.h"

namespace veltrin::bench {
namespace {

using P = Palette;

// Draws the same scenes with cairo, using the same numbers as the veltrin versions so their pixels
// can be compared. rect takes coordinates as fractions of a W × H box. stripes, nordic and line
// build on rect, and flagArt uses them to draw each country by its code. flagCairo clips flagArt
// to a rounded rectangle and then strokes a faint outline. heroCairo and rowCairo paint their
// layers in order, so each later fill covers the earlier ones. An unknown flag code draws nothing
// inside the clip, but its outline is still stroked.
void setAlpha(cairo_t* cr, gfx::NRGBA c, double alpha) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// Starting a new sub-path keeps the arc from being joined to the current point by a line. Several
// calls can build up circles that a single cairo_fill then paints.
void circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
}

// Turn positions (0 at 12 o'clock, clockwise) as cairo angles.
double angle(double turn) { return (turn - 0.25) * 2 * M_PI; }

// For example, with W = 22 and H = 15, rect(0, 0.25, 1, 0.75) fills y from 3.75 to 11.25.
void rect(cairo_t* cr, double W, double H, double x0, double y0, double x1, double y1, gfx::NRGBA c) {
  setColour(cr, c);
  cairo_rectangle(cr, x0 * W, y0 * H, (x1 - x0) * W, (y1 - y0) * H);
  cairo_fill(cr);
}

void stripes(cairo_t* cr, double W, double H, bool horizontal, std::initializer_list<gfx::NRGBA> cs) {
  // Band i spans i / n to (i + 1) / n. With three bands at H = 15, they cover 0–5, 5–10 and 10–15.
  // The counters are doubles so the divisions are not integer ones.
  double n = static_cast<double>(cs.size()), i = 0;
  for (gfx::NRGBA c : cs) {
    if (horizontal)
      rect(cr, W, H, 0, i / n, 1, (i + 1) / n, c);
    else
      rect(cr, W, H, i / n, 0, (i + 1) / n, 1, c);
    ++i;
  }
}

// The vertical bar is centred at 0.375 of the width. Thicknesses are given as fractions of H and
// multiplied by H / W so the bar has the same pixel width in both directions. When bordered, a
// 0.42H band in the border colour is painted first and the cross on top of it. At H = 15 that
// gives a 6.3 px border under a 3 px cross, and 3.3 px without a border.
void nordic(cairo_t* cr, double W, double H, gfx::NRGBA field, gfx::NRGBA cross, bool bordered, gfx::NRGBA border) {
  const double x = 0.375;
  rect(cr, W, H, 0, 0, 1, 1, field);
  if (bordered) {
    rect(cr, W, H, x - 0.21 * H / W, 0, x + 0.21 * H / W, 1, border);
    rect(cr, W, H, 0, 0.29, 1, 0.71, border);
  }
  double t = (bordered ? 0.20 : 0.22) * H;
  rect(cr, W, H, x - t / 2 / W, 0, x + t / 2 / W, 1, cross);
  rect(cr, W, H, 0, 0.5 - t / 2 / H, 1, 0.5 + t / 2 / H, cross);
}

void line(cairo_t* cr, double x0, double y0, double x1, double y1, double w, gfx::NRGBA c) {
  setColour(cr, c);
  cairo_set_line_width(cr, w);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  cairo_stroke(cr);
}

void flagArt(cairo_t* cr, const std::string_view code, double W, double H) {
  using gfx::RGB;
  const gfx::NRGBA wh = P::white;
  auto hs = [&](std::initializer_list<gfx::NRGBA> c) { stripes(cr, W, H, true, c); };
  auto vs = [&](std::initializer_list<gfx::NRGBA> c) { stripes(cr, W, H, false, c); };
  if (code == "AT")
    hs({RGB(0xc8102e), wh, RGB(0xc8102e)});
  else if (code == "BE")
    vs({RGB(0), RGB(0xfdda24), RGB(0xef3340)});
  else if (code == "BG")
    hs({wh, RGB(0x00966e), RGB(0xd62612)});
  else if (code == "CA") {
    // Four vertical bands leave a red quarter at each side. The white rect then covers the middle
    // half, and a red disc of radius 0.22H sits at the centre.
    vs({RGB(0xd80621), wh, wh, RGB(0xd80621)});
    rect(cr, W, H, 0.25, 0, 0.75, 1, wh);
    setColour(cr, RGB(0xd80621));
    circle(cr, W / 2, H / 2, 0.22 * H);
    cairo_fill(cr);
  } else if (code == "CH") {
    rect(cr, W, H, 0, 0, 1, 1, RGB(0xda291c));
    // The arm sizes are fractions of H, so the cross is 0.2H thick and 0.6H long in both
    // directions whatever the flag's aspect.
    rect(cr, W, H, 0.5 - 0.1 * H / W, 0.2, 0.5 + 0.1 * H / W, 0.8, wh);
    rect(cr, W, H, 0.5 - 0.3 * H / W, 0.4, 0.5 + 0.3 * H / W, 0.6, wh);
  } else if (code == "DE")
    hs({RGB(0), RGB(0xdd0000), RGB(0xffce00)});
  else if (code == "DK")
    nordic(cr, W, H, RGB(0xc8102e), wh, false, wh);
  else if (code == "EE")
    hs({RGB(0x0072ce), RGB(0), wh});
  else if (code == "ES") {
    rect(cr, W, H, 0, 0, 1, 1, RGB(0xaa151b));
    rect(cr, W, H, 0, 0.25, 1, 0.75, RGB(0xf1bf00));
  } else if (code == "FI")
    nordic(cr, W, H, wh, RGB(0x002f6c), false, wh);
  else if (code == "FR")
    vs({RGB(0x002395), wh, RGB(0xed2939)});
  else if (code == "GB") {
    rect(cr, W, H, 0, 0, 1, 1, RGB(0x012169));
    // Round caps stay set on the context. flagCairo's save and restore undo them afterwards.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Draws both diagonals, wide white (0.2H) first and then narrow red (0.07H) on top.
    for (auto [w, c] : {std::pair{0.2 * H, wh}, std::pair{0.07 * H, RGB(0xc8102e)}}) {
      line(cr, 0, 0, W, H, w, c);
      line(cr, 0, H, W, 0, w, c);
    }
    // A white cross 0.34H thick, then a red cross 0.2H thick over it.
    rect(cr, W, H, 0, 0.33, 1, 0.67, wh);
    rect(cr, W, H, 0.5 - 0.17 * H / W, 0, 0.5 + 0.17 * H / W, 1, wh);
    rect(cr, W, H, 0, 0.4, 1, 0.6, RGB(0xc8102e));
    rect(cr, W, H, 0.5 - 0.1 * H / W, 0, 0.5 + 0.1 * H / W, 1, RGB(0xc8102e));
  } else if (code == "HU")
    hs({RGB(0xce2939), wh, RGB(0x477050)});
  else if (code == "IE")
    vs({RGB(0x169b62), wh, RGB(0xff883e)});
  else if (code == "IS")
    nordic(cr, W, H, RGB(0x02529c), RGB(0xdc1e35), true, wh);
  else if (code == "IT")
    vs({RGB(0x009246), wh, RGB(0xce2b37)});
  else if (code == "JP") {
    rect(cr, W, H, 0, 0, 1, 1, wh);
    setColour(cr, RGB(0xbc002d));
    circle(cr, W / 2, H / 2, 0.3 * H);
    cairo_fill(cr);
  } else if (code == "LT")
    hs({RGB(0xfdb913), RGB(0x006a44), RGB(0xc1272d)});
  else if (code == "LU")
    hs({RGB(0xea141d), wh, RGB(0x51adda)});
  else if (code == "LV") {
    rect(cr, W, H, 0, 0, 1, 1, RGB(0x9e3039));
    rect(cr, W, H, 0, 0.4, 1, 0.6, wh);
  } else if (code == "NL")
    hs({RGB(0xae1c28), wh, RGB(0x21468b)});
  else if (code == "NO")
    nordic(cr, W, H, RGB(0xba0c2f), RGB(0x00205b), true, wh);
  else if (code == "PL")
    hs({wh, RGB(0xdc143c)});
  else if (code == "RO")
    vs({RGB(0x002b7f), RGB(0xfcd116), RGB(0xce1126)});
  else if (code == "RU")
    hs({wh, RGB(0x0039a6), RGB(0xd52b1e)});
  else if (code == "SE")
    nordic(cr, W, H, RGB(0x006aa7), RGB(0xfecc02), false, wh);
  else if (code == "UA")
    hs({RGB(0x0057b7), RGB(0xffd700)});
  else if (code == "US") {
    // Thirteen stripes with even i red, so the top stripe is red. The canton covers the top seven
    // stripes and 0.4 of the width.
    for (int i = 0; i < 13; ++i) rect(cr, W, H, 0, i / 13.0, 1, (i + 1) / 13.0, i % 2 ? wh : RGB(0xb22234));
    rect(cr, W, H, 0, 0, 0.4, 7 / 13.0, RGB(0x3c3b6e));
    setColour(cr, wh);
    for (int i = 0; i < 3; ++i) {
      // Twelve dots in three rows of four, filled with one call. The radius is at least 0.6 px: at
      // H = 15, 0.035 * 15 = 0.525, so 0.6 is used.
      for (int j = 0; j < 4; ++j) circle(cr, (0.06 + 0.09 * j) * W, (0.09 + 0.17 * i) * H, std::max(0.035 * H, 0.6));
    }
    cairo_fill(cr);
  }
}

}  // namespace

// The alpha comes from the colour itself, scaled from 0–255 to 0–1.
void setColour(cairo_t* cr, gfx::NRGBA c) { setAlpha(cr, c, c.a / 255.0); }

void roundRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // Limits the radius to half the shorter side: w = 22, h = 15 and r = 10 give r = 7.5.
  r = std::min(r, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  // Four quarter arcs, clockwise from the top right. cairo_arc joins each arc to the previous one
  // with a straight line, which forms the edges.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void flagCairo(cairo_t* cr, const char* code, double x, double y, double w, double h, double r) {
  // save and restore remove the clip, the translation and any line settings flagArt made, so the
  // outline is drawn unclipped in the caller's coordinates.
  cairo_save(cr);
  roundRectPath(cr, x, y, w, h, r);
  cairo_clip(cr);
  cairo_translate(cr, x, y);
  flagArt(cr, code, w, h);
  cairo_restore(cr);
  // Insets the path by half a pixel so the 1 px stroke lies inside the flag on whole pixels. The
  // radius shrinks to match and never goes below 0.
  roundRectPath(cr, x + 0.5, y + 0.5, w - 1, h - 1, std::max(r - 0.5, 0.0));
  cairo_set_line_width(cr, 1);
  setColour(cr, gfx::NRGBA{0, 0, 0, 40});
  cairo_stroke(cr);
}

void heroCairo(cairo_t* cr, int w, int h, double s, double phase, cairo_surface_t* shield) {
  // At s = 1 this gives cy = 92, R = 64 and ri = 50, the same as in heroVeltrin.
  const double W = w, cx = W / 2, cy = 92 * s, R = 64 * s, ri = 50 * s;
  const gfx::NRGBA accent = P::amber;
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, h);
  cairo_pattern_add_color_stop_rgb(bg, 0, P::header.r / 255.0, P::header.g / 255.0, P::header.b / 255.0);
  cairo_pattern_add_color_stop_rgb(bg, 1, P::bg.r / 255.0, P::bg.g / 255.0, P::bg.b / 255.0);
  cairo_set_source(cr, bg);
  cairo_paint(cr);
  cairo_pattern_destroy(bg);

  // Glow: full strength to 0.8 R, a smoothstep fade to R + 70 in eight stops.
  const double r0 = 0.8 * R, r1 = R + 70 * s;
  // Two concentric circles. At s = 1, r0 = 51.2 and r1 = 134.
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, r0, cx, cy, r1);
  for (int i = 0; i <= 8; ++i) {
    // t falls from 1 to 0, and alpha is 60/255 times smoothstep(t). At i = 4, t = 0.5 and
    // smoothstep gives 0.5, so alpha is about 30/255.
    double t = 1 - i / 8.0;
    cairo_pattern_add_color_stop_rgba(glow, i / 8.0, accent.r / 255.0, accent.g / 255.0, accent.b / 255.0,
                                      60 / 255.0 * t * t * (3 - 2 * t));
  }
  // PAD extends the first stop inside r0, so the disc has full strength there. The fill is limited
  // to the circle of radius r1.
  cairo_pattern_set_extend(glow, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, glow);
  circle(cr, cx, cy, r1);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);

  cairo_set_line_width(cr, 1.4 * s);
  setAlpha(cr, accent, 70 / 255.0);
  // The pulsing ring's radius moves between R + 8s and R + 18s. At phase 0.3 and s = 1 it is about
  // 64 + 13 + 4.76 = 81.76.
  circle(cr, cx, cy, R + 13 * s + 5 * s * std::sin(2 * M_PI * phase));
  cairo_stroke(cr);
  cairo_set_line_width(cr, 7 * s);
  setAlpha(cr, P::white, 26 / 255.0);
  circle(cr, cx, cy, R);
  cairo_stroke(cr);
  // The line width is still 7s from the ring above. Each of the 16 pieces spans 0.3/16 of a turn,
  // and alpha rises from 1/16 to fully opaque at the head, phase + 0.3.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 16; ++i) {
    setAlpha(cr, accent, (i + 1) / 16.0);
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, R, angle(phase + 0.3 * i / 16), angle(phase + 0.3 * (i + 1) / 16));
    cairo_stroke(cr);
  }

  // A dark disc shifted down by 2s and slightly larger than the plate acts as its shadow.
  setAlpha(cr, gfx::NRGBA{0, 0, 0, 255}, 60 / 255.0);
  circle(cr, cx, cy + 2 * s, ri + s);
  cairo_fill(cr);
  // The gradient spans the plate's diameter. Its bottom stop repeats Palette::plateBottom.
  cairo_pattern_t* plate = cairo_pattern_create_linear(0, cy - ri, 0, cy + ri);
  cairo_pattern_add_color_stop_rgb(plate, 0, 1, 1, 1);
  cairo_pattern_add_color_stop_rgb(plate, 1, 211 / 255.0, 223 / 255.0, 236 / 255.0);
  cairo_set_source(cr, plate);
  circle(cr, cx, cy, ri);
  cairo_fill(cr);
  cairo_pattern_destroy(plate);

  const int sw0 = cairo_image_surface_get_width(shield), sh0 = cairo_image_surface_get_height(shield);
  // Height is 1.18 * ri truncated to an integer (59 at s = 1), and width keeps the aspect ratio
  // using integer division.
  const int sh = static_cast<int>(1.18 * ri), sw = sw0 * sh / sh0;
  cairo_save(cr);
  // Integer offsets place the image on whole pixels, like the Rect::XYWH used in heroVeltrin.
  cairo_translate(cr, int(cx) - sw / 2, int(cy) - sh / 2);
  cairo_scale(cr, double(sw) / sw0, double(sh) / sh0);
  cairo_set_source_surface(cr, shield, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr, 0.55);
  cairo_restore(cr);

  // The badge sits towards the lower right of the plate, 0.72 * ri from the centre along each
  // axis.
  const double bx = cx + 0.72 * ri, by = cy + 0.72 * ri;
  setColour(cr, P::header);
  circle(cr, bx, by, 14 * s);
  cairo_fill(cr);
  setColour(cr, accent);
  circle(cr, bx, by, 11 * s);
  cairo_fill(cr);
  setColour(cr, P::white);
  // Three dots 4s apart, filled with one call.
  for (int i = -1; i <= 1; ++i) circle(cr, bx + 4 * s * i, by, 1.4 * s);
  cairo_fill(cr);

  const int flagW = int(22 * s), flagH = int(15 * s), rowY = int(198 * s);
  // With s = 1, x = 220 - 60 = 160 and y = 198 + (20 - 15) / 2 = 200 using integer division. The
  // corner radius of 3 does not scale with s.
  flagCairo(cr, "SE", int(cx) - 60 * int(s), rowY + (int(20 * s) - flagH) / 2, flagW, flagH, 3);

  // Width is 268s but leaves at least 32s on each side. At s = 1 and W = 440 this gives bw = 268
  // and btnX = 86.
  const double bw = std::min(268 * s, W - 64 * s), bh = 46 * s, btnX = (W - bw) / 2, btnY = 254 * s;
  setAlpha(cr, P::accent, 40 / 255.0);
  // A translucent halo 2 px wider on each side and 3 px lower; these offsets are not scaled by s.
  roundRectPath(cr, btnX - 2, btnY + 3, bw + 4, bh + 3, bh / 2 + 2);
  cairo_fill(cr);
  cairo_pattern_t* btn = cairo_pattern_create_linear(btnX, 0, btnX + bw, 0);
  cairo_pattern_add_color_stop_rgb(btn, 0, P::accent.r / 255.0, P::accent.g / 255.0, P::accent.b / 255.0);
  cairo_pattern_add_color_stop_rgb(btn, 1, P::blue.r / 255.0, P::blue.g / 255.0, P::blue.b / 255.0);
  cairo_set_source(cr, btn);
  roundRectPath(cr, btnX, btnY, bw, bh, bh / 2);
  cairo_fill(cr);
  cairo_pattern_destroy(btn);
}

void rowCairo(cairo_t* cr, int w, double s) {
  // At s = 1 and w = 440 the row is 412 × 48, starting at (14, 3).
  const double x = 14 * s, y = 3 * s, rw = w - 28 * s, h = 48 * s;
  setColour(cr, P::bg);
  cairo_paint(cr);
  setColour(cr, gfx::Mix(P::surface, P::accent, 0.17));
  roundRectPath(cr, x, y, rw, h, 12 * s);
  cairo_fill(cr);
  setAlpha(cr, P::accent, 230 / 255.0);
  cairo_set_line_width(cr, 1.5 * s);
  // The stroke is inset by half its width, 0.75s, so the 1.5s line lies within the filled shape.
  // The radius is reduced by the same amount.
  roundRectPath(cr, x + 0.75 * s, y + 0.75 * s, rw - 1.5 * s, h - 1.5 * s, 12 * s - 0.75 * s);
  cairo_stroke(cr);
  flagCairo(cr, "DE", int(x + 14 * s), int(y + (h - 20 * s) / 2), int(28 * s), int(20 * s), 4 * s);
  const double mx = x + rw - 24 * s, my = y + h / 2;
  setColour(cr, P::accent);
  circle(cr, mx, my, 10 * s);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 2 * s);
  setColour(cr, P::white);
  const double cs = 10 * s;
  // Three points of a check mark, scaled by cs = 10s around the marker's centre.
  cairo_move_to(cr, mx - 0.42 * cs, my + 0.02 * cs);
  cairo_line_to(cr, mx - 0.12 * cs, my + 0.32 * cs);
  cairo_line_to(cr, mx + 0.44 * cs, my - 0.30 * cs);
  cairo_stroke(cr);
  // Bar width is at least 2; at s = 1 it is 14 / 4.5 ≈ 3.11. The heights are bh/3, 2bh/3 and bh
  // with their bottoms aligned. The first two bars are amber and the third is faint white, with
  // bars 1.7 widths apart.
  const double bh = 14 * s, b = std::max(2.0, bh / 4.5);
  for (int i = 0; i < 3; ++i) {
    double hh = (i + 1) * bh / 3;
    if (i < 2)
      setColour(cr, P::amber);
    else
      setAlpha(cr, P::white, 40 / 255.0);
    roundRectPath(cr, mx - 40 * s + i * 1.7 * b, my - 7 * s + bh - hh, b, hh, b / 2);
    cairo_fill(cr);
  }
}

void flagsCairo(cairo_t* cr) {
  int i = 0;
  for (const char* code : kFlagCodes) {
    // Seven columns 26 px apart and rows 19 px apart, with a 2 px margin. The last of the 28
    // codes, i = 27, lands at (158, 59) inside the 182 × 76 grid.
    flagCairo(cr, code, 2 + (i % 7) * 26, 2 + (i / 7) * 19, 22, 15, 3);
    ++i;
  }
}

}  // namespace veltrin::bench
