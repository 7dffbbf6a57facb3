/*
 * Draws the same scenes with the veltrin canvas, using the same constants and layer order as the
 * cairo versions so the two outputs can be compared pixel by pixel. Each canvas call here
 * corresponds to a group of cairo calls there.
 */
#include <cmath>

#include "gfx/brand.h"
#include "scenes.h"

namespace veltrin::bench {

using gfx::WithAlpha;
using P = Palette;

void heroVeltrin(gfx::Canvas& c, double s, double phase) {
  const double W = c.W(), cx = W / 2, cy = 92 * s, R = 64 * s, ri = 50 * s;
  const gfx::NRGBA accent = P::amber;
  c.VGradient(gfx::Rect{0, 0, c.W(), c.H()}, P::header, P::bg);
  c.RadialGlow(cx, cy, 0.8 * R, R + 70 * s, WithAlpha(accent, 60));
  c.Ring(cx, cy, R + 13 * s + 5 * s * std::sin(2 * M_PI * phase), 1.4 * s, WithAlpha(accent, 70));
  c.Ring(cx, cy, R, 7 * s, WithAlpha(P::white, 26));
  // A single call draws the gradient from transparent to accent over 0.3 turns, which the cairo
  // version builds from 16 segments.
  c.Arc(cx, cy, R, 7 * s, phase, 0.3, WithAlpha(accent, 0), accent);
  c.Circle(cx, cy + 2 * s, ri + 1 * s, gfx::NRGBA{0, 0, 0, 60});
  c.CircleGradient(cx, cy, ri, P::white, P::plateBottom);
  const gfx::NRGBAImage& shield = gfx::imgShield();
  int sh = static_cast<int>(1.18 * ri), sw = shield.Width * sh / shield.Height;
  c.Image(shield, gfx::Rect::XYWH(int(cx) - sw / 2, int(cy) - sh / 2, sw, sh), 0.55);
  const double bx = cx + 0.72 * ri, by = cy + 0.72 * ri;
  c.Circle(bx, by, 14 * s, P::header);
  c.Circle(bx, by, 11 * s, accent);
  for (int i = -1; i <= 1; ++i) c.Circle(bx + 4 * s * i, by, 1.4 * s, P::white);
  const int flagW = int(22 * s), flagH = int(15 * s), rowY = int(198 * s);
  // Uses the same integer arithmetic as heroCairo: at s = 1 the flag lands at (160, 200).
  c.Flag("SE", int(cx) - 60 * int(s), rowY + (int(20 * s) - flagH) / 2, flagW, flagH, 3);
  const double bw = std::min(268 * s, W - 64 * s), bh = 46 * s, btnX = (W - bw) / 2, btnY = 254 * s;
  c.RoundRect(btnX - 2, btnY + 3, bw + 4, bh + 3, bh / 2 + 2, WithAlpha(P::accent, 40));
  c.RoundRectGradient(btnX, btnY, bw, bh, bh / 2, P::accent, P::blue, true);
}

void rowVeltrin(gfx::Canvas& c, double s) {
  // w here is the row width, the canvas width minus 28s.
  const double x = 14 * s, y = 3 * s, w = c.W() - 28 * s, h = 48 * s;
  c.Fill(P::bg);
  c.RoundRect(x, y, w, h, 12 * s, gfx::Mix(P::surface, P::accent, 0.17));
  c.RoundRectStroke(x, y, w, h, 12 * s, 1.5 * s, WithAlpha(P::accent, 230));
  c.Flag("DE", int(x + 14 * s), int(y + (h - 20 * s) / 2), int(28 * s), int(20 * s), 4 * s);
  const double mx = x + w - 24 * s, my = y + h / 2;
  c.Circle(mx, my, 10 * s, P::accent);
  c.Check(mx, my, 10 * s, 2 * s, P::white);
  c.Bars(mx - 40 * s, my - 7 * s, 14 * s, 2, P::amber, WithAlpha(P::white, 40));
}

void flagsVeltrin(gfx::Canvas& c) {
  int i = 0;
  for (const char* code : kFlagCodes) {
    c.Flag(code, 2 + (i % 7) * 26, 2 + (i / 7) * 19, 22, 15, 3);
    ++i;
  }
}

}  // namespace veltrin::bench
