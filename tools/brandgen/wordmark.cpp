/*
 * Lays out and draws a word as round-capped strokes on the canvas. Metrics derives every letter
 * dimension from the band height, widthOf gives each letter's centre-line width, and drawWord adds
 * one stroke width and one gap per letter to centre the whole word. It then walks left to right,
 * calling drawLetter with each letter's leftmost stroke centre. widthOf and drawLetter must agree
 * on the letter set, because the advance uses one and the drawing uses the other.
 */
#include "wordmark.h"

#include <cmath>

namespace veltrin::brandgen {
namespace {

// Letter metrics for a band 160 pixels high; everything scales with the band.
struct Metrics {
  // base is the y of the letters' bottom edge, and xh and asc are heights measured up from it. sw
  // is the stroke width and gap the space between neighbouring strokes' outer edges. At height 160
  // these are 117.6, 57.6, 92.8, 14.08 and 9.6.
  double base, xh, asc, sw, gap;
  explicit Metrics(double height)
      : base(0.735 * height), xh(0.36 * height), asc(0.58 * height), sw(0.088 * height), gap(0.06 * height) {}
};

// Centre-line width of a letter: the distance between its outermost stroke centres.
double widthOf(char ch, const Metrics& m) {
  switch (ch) {
    case 'v':
      return 0.80 * m.xh;
    case 'e':
      return m.xh - m.sw;
    case 't':
      return 0.50 * m.xh;
    case 'r':
      return 0.42 * m.xh;
    case 'n':
      return 0.70 * m.xh;
    default:
      // Unknown characters get width 0 here and are drawn as 'l' by drawLetter.
      return 0;  // l, i and anything else: a single stem
  }
}

// Draws one letter whose leftmost stroke centre is at x.
void drawLetter(gfx::Canvas& c, char ch, double x, const Metrics& m, gfx::NRGBA col) {
  // Stroke centres sit half a stroke inside the band, so the caps' outer edges land on base - xh
  // and base. At height 160, top is 67.04 and bottom is 110.56.
  const double w = widthOf(ch, m), top = m.base - m.xh + m.sw / 2, bottom = m.base - m.sw / 2;
  switch (ch) {
    case 'v': {
      const gfx::Point pts[] = {{x, top}, {x + w / 2, bottom}, {x + w, top}};
      c.Polyline(pts, m.sw, col);
      break;
    }
    case 'e': {
      const double r = w / 2, cx = x + r, cy = m.base - m.xh / 2;
      c.Arc(cx, cy, r, m.sw, 0.37, 0.88, col, col);
      c.Line(cx - r, cy, cx + r, cy, m.sw, col);
      break;
    }
    case 't': {
      const double stem = x + 0.4 * w;
      c.Line(stem, m.base - m.asc + m.sw / 2 + 0.12 * m.asc, stem, bottom, m.sw, col);
      c.Line(x, top, x + w, top, m.sw, col);
      break;
    }
    case 'r': {
      const double r = 0.36 * m.xh;
      c.Line(x, top, x, bottom, m.sw, col);
      c.Arc(x + r, top + r, r, m.sw, 0.75, 0.27, col, col);
      break;
    }
    case 'i':
      c.Line(x, top, x, bottom, m.sw, col);
      c.Circle(x, top - 1.45 * m.sw, 0.62 * m.sw, col);
      break;
    case 'n': {
      const double r = w / 2;
      c.Line(x, top, x, bottom, m.sw, col);
      c.Arc(x + r, top + r, r, m.sw, 0.75, 0.5, col, col);
      c.Line(x + w, top + r, x + w, bottom, m.sw, col);
      break;
    }
    default:  // 'l'
      c.Line(x, m.base - m.asc + m.sw / 2, x, bottom, m.sw, col);
  }
}

}  // namespace

void drawWord(gfx::Canvas& c, std::string_view word, double x0, double x1, double height, gfx::NRGBA color) {
  Metrics m(height);
  double total = 0;
  // Each letter takes its width plus one stroke and one gap; removing the last gap leaves the span
  // between the outer stroke edges. A lone 'l' at height 160 gives 14.08.
  for (char ch : word) total += widthOf(ch, m) + m.sw + m.gap;
  total -= m.gap;
  // The first stroke centre sits half a stroke in from the left edge of the centred span.
  double x = x0 + (x1 - x0 - total) / 2 + m.sw / 2;
  for (char ch : word) {
    drawLetter(c, ch, x, m, color);
    x += widthOf(ch, m) + m.sw + m.gap;
  }
}

}  // namespace veltrin::brandgen
