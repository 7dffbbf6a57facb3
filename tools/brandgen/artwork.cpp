#include "artwork.h"

#include <algorithm>
#include <cmath>

#include "outline.h"
#include "wordmark.h"

namespace veltrin::brandgen {
namespace {

using gfx::Mix;
using gfx::NRGBA;
using gfx::RGB;

constexpr NRGBA kAccent = RGB(0x07afef), kBlue = RGB(0x0a7cd8), kCyan = RGB(0x5cd0f8), kNavy = RGB(0x0c2544),
                kWhite = RGB(0xffffff);

gfx::Rect whole(const gfx::Canvas& c) { return gfx::Rect{0, 0, c.W(), c.H()}; }

gfx::Rect around(double x, double y, double w, double h) {
  return gfx::Rect{static_cast<int>(std::floor(x)) - 1, static_cast<int>(std::floor(y)) - 1,
                   static_cast<int>(std::ceil(x + w)) + 1, static_cast<int>(std::ceil(y + h)) + 1};
}

}  // namespace

void drawShield(gfx::Canvas& c, double x, double y, double w, double h) {
  // Rounded corners come from offsetting a slightly smaller sharp outline.
  const double round = 0.06 * w, rim = 0.075 * w, cx = x + w / 2;
  Outline sharp = shieldOutline(cx, y + round, w / 2 - round, h - 2 * round);
  auto outer = [&](double px, double py) { return sdPolygon(sharp, px, py) - round; };
  const gfx::Rect area = around(x, y, w, h);
  c.Shape(area, outer, [&](double, double py) { return Mix(kCyan, kBlue, (py - y) / h); });
  // Inner face: a lit left half and a shaded right half, split with a one-pixel blend.
  const NRGBA lit0 = Mix(kAccent, kWhite, 0.08), lit1 = kBlue;
  const NRGBA dark0 = Mix(kAccent, kNavy, 0.22), dark1 = Mix(kBlue, kNavy, 0.3);
  c.Shape(
      area, [&](double px, double py) { return outer(px, py) + rim; },
      [&](double px, double py) {
        double t = (py - y) / h;
        return Mix(Mix(lit0, lit1, t), Mix(dark0, dark1, t), px - cx + 0.5);
      });
  // A bold V for the name.
  const gfx::Point v[] = {{cx - 0.235 * w, y + 0.34 * h}, {cx, y + 0.66 * h}, {cx + 0.235 * w, y + 0.34 * h}};
  c.Polyline(v, 0.12 * w, kWhite);
}

gfx::Canvas shieldImage() {
  gfx::Canvas c = gfx::New(235, 256);
  drawShield(c, 2, 2, 231, 252);
  return c;
}

gfx::Canvas wordmarkImage() {
  gfx::Canvas c = gfx::New(469, 160);
  const double shieldH = 116, shieldW = shieldH * 235 / 256;
  drawShield(c, 4, (160 - shieldH) / 2, shieldW, shieldH);
  drawWord(c, "veltrin", 4 + shieldW + 22, 465, 160, kWhite);
  return c;
}

gfx::Canvas appIconImage() {
  gfx::Canvas c = gfx::New(1024, 1024);
  c.Fill(RGB(0x0a172b));
  c.VGradient(whole(c), RGB(0x14355e), RGB(0x0a172b));
  // The shield fills most of the square so that it still reads at tray sizes.
  c.RadialGlow(512, 512, 160, 500, gfx::WithAlpha(kAccent, 90));
  const double h = 740, w = h * 235 / 256;
  drawShield(c, 512 - w / 2, 512 - h / 2, w, h);
  return c;
}

}  // namespace veltrin::brandgen
