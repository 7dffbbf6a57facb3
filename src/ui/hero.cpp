/*
 * Paints the large status panel: a glowing ring around a shield plate with a small state badge, a
 * headline, a city row with a country flag, two small text lines and a wide toggle button, all
 * placed in device pixels from a heroState. Set stores a new state, updates the accessible text
 * and runs a 50 ms ticker only while the kind is heroTransition; each tick advances phase_, which
 * turns the arc and pulses the outer ring. paint computes the geometry once, registers region 1,
 * draws the shapes through a cached layer named by layerKey, and then draws the texts over it. A
 * click on region 1 calls OnToggle only while the state is enabled.
 */
#include "ui/components.h"

#include <chrono>
#include <cmath>
#include <numbers>

#include "gfx/brand.h"
#include "ui/paint_util.h"

namespace veltrin::ui {
namespace {

constexpr gfx::NRGBA kWhite = colWhite;
constexpr gfx::NRGBA kPlateBottom = {211, 223, 236, 255};
constexpr double kTurn = 2 * std::numbers::pi;

// Transition and degraded share amber, protected is green, and unprotected (or any value the
// switch does not list) falls through to red.
gfx::NRGBA accentOf(heroKind k) {
  switch (k) {
    case heroTransition:
    case heroDegraded:
      return darkAmber;
    case heroProtected:
      return darkGreen;
    case heroUnprotected:
      break;
  }
  return darkRed;
}

}  // namespace

struct HeroPart::Geometry {
  double W = 0, H = 0, cx = 0, cy = 0, R = 0, ri = 0;
  Rect button, disc;
  int rx = 0, ry = 0, rowW = 0, cityW = 0;
  Rect flag;
};

HeroPart::HeroPart(std::function<void()> onToggle) : OnToggle(std::move(onToggle)) {
  // The lowest drawn item, the button, ends at 254 + 46 = 300 DIPs, inside this fixed height.
  setFixedHeightDip(312);
  onClick = [this](int id) {
    if (id == 1 && st_.enabled && OnToggle) OnToggle();
  };
}

void HeroPart::Set(const heroState& st) {
  // An equal state returns early, so repeated identical updates neither touch the ticker nor
  // repaint.
  if (st == st_) return;
  st_ = st;
  describe(st_.button, st_.headline);
  // The phase is kept, so a later spin continues where the last one stopped.
  if (Surface* s = surface()) {
    if (st_.kind != heroTransition) {
      s->stopTicker();
    } else if (!s->tickerRunning()) {
      s->startTicker(std::chrono::milliseconds(50), [this] {
        phase_ = std::fmod(phase_ + 0.035, 1.0);
        repaintSoon();
      });
    }
  }
  repaintSoon();
}

HeroPart::Geometry HeroPart::geometry(Rect b) const {
  Geometry g;
  g.W = b.w, g.H = b.h;
  g.cx = g.W / 2, g.cy = pxf(92), g.R = pxf(64), g.ri = pxf(50);
  // Wide enough for the label in every language, never wider than the widget allows.
  const double textW = measure(st_.button, Font::button, 0, false).w + pxf(48);
  // The width starts at 268 DIPs but at most the part width less 64. It is then raised to the
  // label width plus 48 and finally capped at the part width less 24. At ratio 1, a 300-wide part
  // with a 150-wide label gives min(268, 236) = 236, then max(236, 198) = 236, then min(236, 276)
  // = 236.
  const double bw = std::min(std::max(std::min(pxf(268), g.W - pxf(64)), textW), g.W - pxf(24));
  g.button = rectF((g.W - bw) / 2, pxf(254), bw, pxf(46));
  g.disc = rectF(g.cx - g.ri, g.cy - g.ri, 2 * g.ri, 2 * g.ri);
  // The flag slot (22 wide plus an 8 gap) is reserved only when there is a country code. paint
  // uses the same sum to place the city text.
  const int flagW = st_.country.empty() ? 0 : px(22) + px(8);
  // The city width is clipped so the whole row keeps 16-DIP margins on both sides, which keeps the
  // centring in rx valid.
  g.cityW = std::min(measure(st_.city, Font::body, 0, false).w, b.w - px(32) - flagW);
  g.rowW = g.cityW + flagW;
  g.rx = (b.w - g.rowW) / 2;
  g.ry = px(198);
  // The 15-high flag is centred in the 20-high row: (20 − 15) / 2 = 2 at ratio 1, by integer
  // division.
  g.flag = Rect{g.rx, g.ry + (px(20) - px(15)) / 2, px(22), px(15)};
  return g;
}

std::string HeroPart::layerKey(const Geometry& g, bool hovered) const {
  // The phase is quantised to 40 steps. Each tick moves about 1.4 steps, so almost every tick gets
  // a new layer, while the other kinds use 0 and reuse one. The texts are drawn outside the layer,
  // so only their measured extents (rx, rowW, button) enter the key.
  const long phase = st_.kind == heroTransition ? std::lround(phase_ * 40) : 0;
  return detail::key("hero", int(st_.kind), st_.enabled, st_.buttonOn, hovered, phase, keyField(st_.country), g.rx,
                     g.rowW, g.button);
}

void HeroPart::drawLayer(gfx::Canvas& c, const Geometry& g, bool hovered) const {
  const gfx::NRGBA accent = accentOf(st_.kind);
  const double cx = g.cx, cy = g.cy, R = g.R, ri = g.ri, ring = pxf(7);
  c.VGradient(gfx::Rect::XYWH(0, 0, c.W(), c.H()), darkHeader, darkBg);
  c.RadialGlow(cx, cy, 0.8 * R, R + pxf(70), gfx::WithAlpha(accent, st_.kind == heroProtected ? 105 : 60));
  // The outer ring's radius swings by up to ±5 DIPs, once per turn of phase_.
  const double pulse = st_.kind == heroTransition ? pxf(5) * std::sin(kTurn * phase_) : 0;
  c.Ring(cx, cy, R + pxf(13) + pulse, pxf(1.4), gfx::WithAlpha(accent, 70));
  c.Ring(cx, cy, R, ring, gfx::WithAlpha(kWhite, 26));
  if (st_.kind == heroTransition) {
    c.Arc(cx, cy, R, ring, phase_, 0.3, gfx::WithAlpha(accent, 0), accent);
  } else {
    const gfx::NRGBA light = gfx::Mix(accent, kWhite, 0.35);
    const std::uint8_t alpha = st_.kind == heroUnprotected ? 200 : 255;
    // The mix factor follows cos(2πt), so the ring is lightest at t = 0 and plain accent at t =
    // 0.5.
    c.RingFunc(cx, cy, R, ring, [&](double t) {
      return gfx::WithAlpha(gfx::Mix(accent, light, 0.5 + 0.5 * std::cos(kTurn * t)), alpha);
    });
  }
  c.Circle(cx, cy + pxf(2), ri + pxf(1), gfx::NRGBA{0, 0, 0, 60});
  c.CircleGradient(cx, cy, ri, kWhite, kPlateBottom);
  const gfx::NRGBAImage& shield = gfx::imgShield();
  // The shield is 1.18 times the plate radius high, with its width from its aspect: ri 50 gives a
  // height of 59.
  const int sh = static_cast<int>(1.18 * ri), sw = shield.Width * sh / shield.Height;
  detail::drawImage(c, shield, static_cast<int>(cx) - sw / 2, static_cast<int>(cy) - sh / 2, sh,
                    st_.kind == heroProtected ? 1.0 : 0.55);

  // The badge sits toward the lower right of the plate, 0.72 ri along each axis from its centre.
  const double bx = cx + 0.72 * ri, by = cy + 0.72 * ri;
  c.Circle(bx, by, pxf(14), darkHeader);
  c.Circle(bx, by, pxf(11), accent);
  switch (st_.kind) {
    case heroUnprotected:
      c.Cross(bx, by, pxf(4), pxf(2.2), kWhite);
      break;
    case heroProtected:
      c.Check(bx, by, pxf(11), pxf(2.2), kWhite);
      break;
    case heroDegraded:
      c.Line(bx, by - pxf(5), bx, by + pxf(1), pxf(2.4), kWhite);
      c.Circle(bx, by + pxf(5), pxf(1.4), kWhite);
      break;
    case heroTransition:
      for (int i = -1; i <= 1; ++i) c.Circle(bx + i * pxf(4), by, pxf(1.4), kWhite);
      break;
  }

  // When no flag can be drawn for the code, a bordered placeholder is drawn instead, and paint
  // writes the code over it as text.
  if (!st_.country.empty() && !c.Flag(st_.country, g.flag.x, g.flag.y, g.flag.w, g.flag.h, pxf(3))) {
    c.RoundRect(g.flag.x, g.flag.y, g.flag.w, g.flag.h, pxf(3), darkBorder);
  }

  const Rect& b = g.button;
  const double r = b.h / 2.0;
  if (!st_.enabled) {
    c.RoundRect(b.x, b.y, b.w, b.h, r, darkSurface);
    c.RoundRectStroke(b.x, b.y, b.w, b.h, r, pxf(1), darkBorder);
  } else if (st_.buttonOn) {
    c.RoundRect(b.x, b.y, b.w, b.h, r, gfx::WithAlpha(darkRed, hovered ? 70 : 34));
    c.RoundRectStroke(b.x, b.y, b.w, b.h, r, pxf(1.5), gfx::WithAlpha(darkRed, 220));
  } else {
    c.RoundRect(b.x - pxf(2), b.y + pxf(3), b.w + pxf(4), b.h + pxf(3), r + pxf(2),
                gfx::WithAlpha(colAccent, 40));
    const double lift = hovered ? 0.15 : 0;
    c.RoundRectGradient(b.x, b.y, b.w, b.h, r, gfx::Mix(colAccent, kWhite, lift),
                        gfx::Mix(darkBlue, kWhite, lift), true);
  }
}

void HeroPart::paint(Painter& p, Rect bounds) {
  const Geometry g = geometry(bounds);
  if (st_.enabled) {
    // Both the button and the disc use id 1, so either one toggles. When the state is not enabled,
    // no region exists at all.
    addRegion(1, g.button);
    addRegion(1, g.disc);
  }
  const bool hovered = st_.enabled && hover == 1;
  p.shapes(bounds, layerKey(g, hovered), [&](gfx::Canvas& c) { drawLayer(c, g, hovered); });

  const int W = bounds.w;
  p.text(st_.headline, Font::headline, darkText, Rect{px(12), px(164), W - px(24), px(34)}, Align::Center);
  if (!st_.country.empty() && !hasFlag(st_.country)) {
    p.text(st_.country, Font::caption, darkText, g.flag, Align::Center);
  }
  // This must match flagW in geometry so the city text starts just after the flag slot.
  const int cityX = g.rx + (st_.country.empty() ? 0 : px(22) + px(8));
  p.text(st_.city, Font::body, darkMuted, Rect{cityX, g.ry, g.cityW + 2, px(20)});
  p.text(st_.note, Font::small, st_.noteColor, Rect{px(16), px(219), W - px(32), px(17)}, Align::Center);
  p.text(st_.stats, Font::small, darkMuted, Rect{px(16), px(235), W - px(32), px(17)}, Align::Center);
  p.text(st_.button, Font::button, st_.enabled ? darkText : darkMuted, g.button, Align::Center);
}

}  // namespace veltrin::ui
