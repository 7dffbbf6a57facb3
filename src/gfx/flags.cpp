// Country flags of the server locations, painted from stripes, rectangles, crosses, lines and
// discs in fractions of the flag's size, then clipped to rounded corners with a faint outline.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>

#include "gfx/canvas.h"
#include "gfx/raster.h"

namespace veltrin::gfx {
namespace {

constexpr NRGBA kWhite = RGB(0xffffff);

// An axis-aligned rectangle with edges at fractions of the canvas, anti-aliased where an edge
// falls inside a pixel.
void rect(Canvas& c, double x0, double y0, double x1, double y1, NRGBA col) {
  // Edges come in as fractions and are scaled by the canvas size. The distance is the largest of
  // the four signed edge distances, so it is negative only inside all four. On W = 20, an edge at
  // x0 = 0.25 lies at 5: pixel 4 (centre 4.5) gets d = 0.5 and is skipped, and pixel 5 gets d =
  // −0.5, full coverage.
  const double W = c.W(), H = c.H();
  auto sd = [&](double px, double py) { return std::max({x0 * W - px, px - x1 * W, y0 * H - py, py - y1 * H}); };
  // box pads the rectangle by a pixel on every side, so pixels cut by a fractional edge are still
  // visited and blended with partial coverage.
  detail::fillShape(c.Img, box(x0 * W, y0 * H, x1 * W, y1 * H), sd, solid(col));
}

// Edges at 0 and the full size put every pixel centre at least half a pixel inside, so the whole
// canvas gets full coverage.
void field(Canvas& c, NRGBA col) { rect(c, 0, 0, 1, 1, col); }

void hstripes(Canvas& c, std::initializer_list<NRGBA> cols) {
  // Stripes have equal shares, and neighbours share their boundary pixel. With three stripes on H
  // = 20 the first edge is 6.67: pixel 6 takes the first colour at coverage 0.67, then the second
  // over it at 0.33.
  double n = static_cast<double>(cols.size()), i = 0;
  for (NRGBA col : cols) rect(c, 0, i / n, 1, (i + 1) / n, col), ++i;
}

void vstripes(Canvas& c, std::initializer_list<NRGBA> cols) {
  double n = static_cast<double>(cols.size()), i = 0;
  for (NRGBA col : cols) rect(c, i / n, 0, (i + 1) / n, 1, col), ++i;
}

// A Scandinavian cross at x (fraction of the width), with an optional border around it.
void nordic(Canvas& c, NRGBA fieldColor, NRGBA cross, double x, std::optional<NRGBA> border) {
  const double W = c.W(), H = c.H();
  field(c, fieldColor);
  // The border bars (0.42 of the height) are painted first and the narrower cross over them, so
  // the border shows as an edge on each side.
  if (border) {
    rect(c, x - 0.21 * H / W, 0, x + 0.21 * H / W, 1, *border);
    rect(c, 0, 0.29, 1, 0.71, *border);
  }
  double t = (border ? 0.20 : 0.22) * H;
  rect(c, x - t / 2 / W, 0, x + t / 2 / W, 1, cross);
  rect(c, 0, 0.5 - t / 2 / H, 1, 0.5 + t / 2 / H, cross);
}

void canada(Canvas& c) {
  // Four equal stripes leave red quarters on each side; the disc of radius 0.22·H sits in the
  // centre.
  constexpr NRGBA red = RGB(0xd80621);
  vstripes(c, {red, kWhite, kWhite, red});
  rect(c, 0.25, 0, 0.75, 1, kWhite);
  c.Circle(c.W() / 2.0, c.H() / 2.0, 0.22 * c.H(), red);
}

void switzerland(Canvas& c) {
  // Both arms are measured in heights: the vertical one is 0.2·H wide and 0.6·H tall, the
  // horizontal one the reverse.
  const double W = c.W(), H = c.H();
  field(c, RGB(0xda291c));
  rect(c, 0.5 - 0.1 * H / W, 0.2, 0.5 + 0.1 * H / W, 0.8, kWhite);
  rect(c, 0.5 - 0.3 * H / W, 0.4, 0.5 + 0.3 * H / W, 0.6, kWhite);
}

void unitedKingdom(Canvas& c) {
  constexpr NRGBA red = RGB(0xc8102e);
  const double W = c.W(), H = c.H();
  field(c, RGB(0x012169));
  // Each later paint covers the earlier ones: white diagonals, then thinner red ones, then the
  // white and red upright crosses.
  for (auto [w, col] : {std::pair{0.2 * H, kWhite}, std::pair{0.07 * H, red}}) {
    c.Line(0, 0, W, H, w, col);
    c.Line(0, H, W, 0, w, col);
  }
  rect(c, 0, 0.33, 1, 0.67, kWhite);
  rect(c, 0.5 - 0.17 * H / W, 0, 0.5 + 0.17 * H / W, 1, kWhite);
  rect(c, 0, 0.4, 1, 0.6, red);
  rect(c, 0.5 - 0.1 * H / W, 0, 0.5 + 0.1 * H / W, 1, red);
}

void unitedStates(Canvas& c) {
  const double W = c.W(), H = c.H();
  // Even indices are red, so the first and last stripes are red; the canton covers the top seven.
  for (int i = 0; i < 13; ++i) rect(c, 0, i / 13.0, 1, (i + 1) / 13.0, i % 2 ? kWhite : RGB(0xb22234));
  rect(c, 0, 0, 0.4, 7 / 13.0, RGB(0x3c3b6e));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      // A 3 × 4 grid of twelve dots; the radius is at least 0.6 pixel so that dots stay visible on
      // tiny flags (H = 20 gives 0.7).
      c.Circle((0.06 + 0.09 * j) * W, (0.09 + 0.17 * i) * H, std::max(0.035 * H, 0.6), kWhite);
    }
  }
}

struct FlagArt {
  const char* code;
  void (*paint)(Canvas&);
};

// Searched in order by exact upper-case code; GB and UK share one painter.
const FlagArt kFlags[] = {
    {"AT",
     [](Canvas& c) {
       hstripes(c, {RGB(0xc8102e), kWhite, RGB(0xc8102e)});
     }},
    {"BE",
     [](Canvas& c) {
       vstripes(c, {RGB(0x000000), RGB(0xfdda24), RGB(0xef3340)});
     }},
    {"BG",
     [](Canvas& c) {
       hstripes(c, {kWhite, RGB(0x00966e), RGB(0xd62612)});
     }},
    {"CA", canada},
    {"CH", switzerland},
    {"DE",
     [](Canvas& c) {
       hstripes(c, {RGB(0x000000), RGB(0xdd0000), RGB(0xffce00)});
     }},
    {"DK", [](Canvas& c) { nordic(c, RGB(0xc8102e), kWhite, 0.375, std::nullopt); }},
    {"EE",
     [](Canvas& c) {
       hstripes(c, {RGB(0x0072ce), RGB(0x000000), kWhite});
     }},
    {"ES",
     [](Canvas& c) {
       field(c, RGB(0xaa151b));
       rect(c, 0, 0.25, 1, 0.75, RGB(0xf1bf00));
     }},
    {"FI", [](Canvas& c) { nordic(c, kWhite, RGB(0x002f6c), 0.375, std::nullopt); }},
    {"FR",
     [](Canvas& c) {
       vstripes(c, {RGB(0x002395), kWhite, RGB(0xed2939)});
     }},
    {"GB", unitedKingdom},
    {"UK", unitedKingdom},
    {"HU",
     [](Canvas& c) {
       hstripes(c, {RGB(0xce2939), kWhite, RGB(0x477050)});
     }},
    {"IE",
     [](Canvas& c) {
       vstripes(c, {RGB(0x169b62), kWhite, RGB(0xff883e)});
     }},
    {"IS", [](Canvas& c) { nordic(c, RGB(0x02529c), RGB(0xdc1e35), 0.375, kWhite); }},
    {"IT",
     [](Canvas& c) {
       vstripes(c, {RGB(0x009246), kWhite, RGB(0xce2b37)});
     }},
    {"JP",
     [](Canvas& c) {
       field(c, kWhite);
       c.Circle(c.W() / 2.0, c.H() / 2.0, 0.3 * c.H(), RGB(0xbc002d));
     }},
    {"LT",
     [](Canvas& c) {
       hstripes(c, {RGB(0xfdb913), RGB(0x006a44), RGB(0xc1272d)});
     }},
    {"LU",
     [](Canvas& c) {
       hstripes(c, {RGB(0xea141d), kWhite, RGB(0x51adda)});
     }},
    {"LV",
     [](Canvas& c) {
       field(c, RGB(0x9e3039));
       rect(c, 0, 0.4, 1, 0.6, kWhite);
     }},
    {"NL",
     [](Canvas& c) {
       hstripes(c, {RGB(0xae1c28), kWhite, RGB(0x21468b)});
     }},
    {"NO", [](Canvas& c) { nordic(c, RGB(0xba0c2f), RGB(0x00205b), 0.375, kWhite); }},
    {"PL",
     [](Canvas& c) {
       hstripes(c, {kWhite, RGB(0xdc143c)});
     }},
    {"RO",
     [](Canvas& c) {
       vstripes(c, {RGB(0x002b7f), RGB(0xfcd116), RGB(0xce1126)});
     }},
    {"RU",
     [](Canvas& c) {
       hstripes(c, {kWhite, RGB(0x0039a6), RGB(0xd52b1e)});
     }},
    {"SE", [](Canvas& c) { nordic(c, RGB(0x006aa7), RGB(0xfecc02), 0.375, std::nullopt); }},
    {"UA",
     [](Canvas& c) {
       hstripes(c, {RGB(0x0057b7), RGB(0xffd700)});
     }},
    {"US", unitedStates},
};

}  // namespace

bool Canvas::drawFlag(std::string_view code) {
  // The code must match exactly, so callers upper-case it first.
  if (code.size() != 2) return false;
  for (const FlagArt& f : kFlags) {
    if (code == f.code) {
      f.paint(*this);
      return true;
    }
  }
  return false;
}

bool Canvas::Flag(std::string_view code, int x, int y, int w, int h, double radius) {
  std::string upper(code);
  // Only ASCII a–z are shifted by 32; other bytes pass unchanged and then match no entry.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; });
  // Painting happens on a separate transparent canvas, so the flag is clipped as a whole and
  // nothing is drawn here for an unknown code.
  Canvas art = New(w, h);
  if (!art.drawFlag(upper)) return false;
  compositeRounded(art, x, y, radius);
  // A one-pixel outline inside the rounded rectangle, black at alpha 40.
  RoundRectStroke(x, y, w, h, radius, 1, NRGBA{0, 0, 0, 40});
  return true;
}

}  // namespace veltrin::gfx
