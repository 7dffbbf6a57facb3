/*
 * Implements the painted parts declared in components.h. Each paint lays out the part in device
 * pixels from its bounds and registers click regions with addRegion. It then draws the shapes in a
 * callback passed to p.shapes with a key built by key() from the values that drawing reads, such
 * as hover. Text is drawn over the shapes afterwards. Each constructor's onClick maps region ids
 * to the public callbacks. The setters return early on unchanged values; otherwise they update the
 * accessible description or tooltip and call repaintSoon.
 */
#include "ui/components.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "gfx/brand.h"
#include "ui/paint_util.h"

namespace veltrin::ui {
namespace {

using detail::key;

constexpr gfx::NRGBA kWhite = colWhite;
constexpr gfx::NRGBA kPlateBottom = {211, 223, 236, 255};

// A white exclamation mark centred on (x, y): a short bar and a dot below it.
void exclamation(gfx::Canvas& c, const Painted& w, double x, double y) {
  c.Line(x, y - w.pxf(5), x, y + w.pxf(1), w.pxf(2.4), kWhite);
  c.Circle(x, y + w.pxf(5), w.pxf(1.4), kWhite);
}

}  // namespace

// A backslash goes before each '\', '|', ';' and '/', so "a|b" becomes "a\|b". Escaping the
// backslash itself keeps field boundaries unambiguous.
std::string keyField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == '\\' || ch == '|' || ch == ';' || ch == '/') out += '\\';
    out += ch;
  }
  return out;
}

// Draws into a throwaway 4×4 canvas and reports whether Flag drew anything for the code; each call
// allocates a new canvas.
bool hasFlag(const std::string& code) {
  gfx::Canvas c = gfx::New(4, 4);
  return c.Flag(code, 0, 0, 4, 4, 0);
}

// For the box (0,0,10,10) with r=2, the centre (5,5) gives qx=qy=-3 and a distance of -5. The
// point (12,5) gives qx=4 and qy=-3, so the distance is 4-2=2, which is 2 px outside the right
// edge.
double roundRectSDF(double px, double py, double x, double y, double w, double h, double r) {
  const double qx = std::abs(px - (x + w / 2)) - (w / 2 - r);
  const double qy = std::abs(py - (y + h / 2)) - (h / 2 - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// ---- Header bar

HeaderBarPart::HeaderBarPart() { setFixedHeightDip(58); }

void HeaderBarPart::setEmail(const std::string& email) {
  if (email == email_) return;
  email_ = email;
  describe("", email_);
  repaintSoon();
}

void HeaderBarPart::paint(Painter& p, Rect b) {
  const gfx::NRGBAImage& logo = gfx::imgWordmark();
  // The logo is 26 DIPs tall, and its width follows its aspect ratio in integer arithmetic.
  const int lh = px(26), lw = logo.Width * lh / logo.Height;
  const int lx = px(20), ly = (b.h - lh) / 2;
  const int a = px(28);
  // With no surface, the initial is empty. The early return below then skips both the avatar and
  // the email text.
  const std::string initial =
      surface() ? surface()->upperCase(std::string_view(email_).substr(0, base::utf8::PrefixBytes(email_, 1))) : "";
  const bool withInitial = !initial.empty();
  const double cx = b.w - px(20) - a / 2.0, cy = b.h / 2.0;
  p.shapes(b, key("hdr", withInitial), [&](gfx::Canvas& c) {
    c.Fill(darkHeader);
    c.Image(logo, gfx::Rect::XYWH(lx, ly, lw, lh), 1);
    if (!withInitial) return;
    // The shape box is one pixel larger on each side than the disc, so its anti-aliased edge is
    // not clipped. The gradient weight is 0.5 at the centre and grows toward the bottom right.
    c.Shape(
        gfx::Rect::XYWH(static_cast<int>(cx - a / 2.0) - 1, static_cast<int>(cy - a / 2.0) - 1, a + 2, a + 2),
        [&](double x, double y) { return std::hypot(x - cx, y - cy) - a / 2.0; },
        [&](double x, double y) { return gfx::Mix(colAccent, darkBlue, ((x - cx) + (y - cy)) / a + 0.5); });
  });
  if (!withInitial) return;
  const int ax = b.w - px(20) - a;
  p.text(initial, Font::bold, darkText, Rect{ax, (b.h - a) / 2, a, a}, Align::Center);
  const int ex = lx + lw + px(12);
  // The email is right-aligned in the space between 12 px after the logo and 10 px before the
  // avatar.
  p.text(email_, Font::small, darkMuted, Rect{ex, 0, ax - px(10) - ex, b.h}, Align::Right);
}

// ---- Banner

BannerPart::BannerPart(gfx::NRGBA tone, bannerIcon icon) : tone_(tone), icon_(icon) {
  setFixedHeightDip(60);
  // Region 1 is the action pill and region 2 is the close box.
  onClick = [this](int id) {
    if (id == 1 && OnAction) OnAction();
    if (id == 2 && OnClose) OnClose();
  };
}

void BannerPart::Set(gfx::NRGBA tone, const std::string& msg, const std::string& action, bool closable, double progress) {
  if (tone == tone_ && msg == msg_ && action == action_ && closable == closable_ && progress == progress_) {
    return;
  }
  tone_ = tone, msg_ = msg, action_ = action, closable_ = closable, progress_ = progress;
  setTooltipText(msg);
  describe(msg, action);
  repaintSoon();
}

void BannerPart::paint(Painter& p, Rect b) {
  const double W = b.w, H = b.h;
  const double cardX = pxf(14), cardY = pxf(7), cardW = W - pxf(28), cardH = H - pxf(14);
  const double cy = cardY + cardH / 2, ix = pxf(36);
  // f is the right edge of the space left for the message, and it moves left as parts are placed.
  // With W=400 at ratio 1, f starts at 376. A close box then takes 350–376 and sets f to 346. An
  // 80 px pill takes 266–346 and sets f to 256, so text runs from 58 to 256.
  double f = W - pxf(24);
  Rect closeBox, pill;
  if (closable_) {
    closeBox = rectF(f - pxf(26), cy - pxf(13), pxf(26), pxf(26));
    addRegion(2, closeBox);
    f -= pxf(30);
  }
  // A progress bar replaces the pill, so the pill and region 1 exist only while progress is
  // negative.
  if (!action_.empty() && progress_ < 0) {
    const double pw = measure(action_, Font::smallBold, 0, false).w + pxf(26);
    pill = rectF(f - pw, cy - pxf(15), pw, pxf(30));
    addRegion(1, pill);
    f -= pw + pxf(10);
  }
  const bool withProgress = progress_ >= 0;
  const double tx = ix + pxf(22);
  const std::string k =
      key("ban", tone_, int(icon_), closable_, pill, closeBox, hover, std::lround(progress_ * 200), b.w);
  p.shapes(b, k, [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    c.RoundRect(cardX, cardY, cardW, cardH, pxf(12), gfx::Mix(darkSurface, tone_, 0.16));
    c.RoundRectStroke(cardX, cardY, cardW, cardH, pxf(12), pxf(1), gfx::WithAlpha(tone_, 110));
    c.Circle(ix, cy, pxf(12), tone_);
    if (icon_ == bannerIconAlert) {
      exclamation(c, *this, ix, cy);
    } else {
      c.ArrowUp(ix, cy, pxf(11), pxf(2.2), kWhite);
    }
    if (!pill.isNull()) {
      c.RoundRect(pill.x, pill.y, pill.w, pill.h, pill.h / 2.0,
                  hover == 1 ? gfx::Mix(tone_, kWhite, 0.18) : tone_);
    }
    if (!closeBox.isNull()) {
      const double mx = closeBox.centerX(), my = closeBox.centerY();
      if (hover == 2) c.Circle(mx, my, closeBox.w / 2.0, gfx::WithAlpha(kWhite, 30));
      c.Cross(mx, my, pxf(4.5), pxf(1.6), darkMuted);
    }
    if (withProgress) {
      const double ty = cardY + cardH - pxf(12), tw = f - tx;
      c.RoundRect(tx, ty, tw, pxf(4), pxf(2), gfx::WithAlpha(kWhite, 30));
      // The filled part is at least 4 px wide, and progress above 1 fills the whole track.
      c.RoundRect(tx, ty, std::max(pxf(4), tw * std::min(progress_, 1.0)), pxf(4), pxf(2), tone_);
    }
  });
  // A small inset keeps a message of three lines off the card's outline.
  const double inset = pxf(4);
  // The message height is the card height minus both insets, minus another 10 px when the bar is
  // shown. The wrapped text is then centred vertically in what is left.
  const int avail = static_cast<int>(cardH - 2 * inset - (withProgress ? pxf(10) : 0));
  const int tw = static_cast<int>(f - tx);
  const int th = std::min(avail, measure(msg_, Font::smallBold, tw, true).h);
  p.textWrap(msg_, Font::smallBold, darkText, static_cast<int>(tx),
           static_cast<int>(cardY + inset) + (avail - th) / 2, tw, th);
  if (!pill.isNull()) p.text(action_, Font::smallBold, darkText, pill, Align::Center);
}

// ---- Subscription card

SubCardPart::SubCardPart() {
  setFixedHeightDip(70);
  onClick = [this](int id) {
    if (id == 1 && OnAction) OnAction();
  };
}

void SubCardPart::Set(gfx::NRGBA dot, gfx::NRGBA titleColor, const std::string& title, const std::string& detail,
                  const std::string& action) {
  if (dot == dot_ && titleColor == titleColor_ && title == title_ && detail == detail_ && action == action_) {
    return;
  }
  dot_ = dot, titleColor_ = titleColor, title_ = title, detail_ = detail, action_ = action;
  // " · " is inserted only when both detail and action are non-empty; otherwise whichever one
  // exists is used alone.
  describe(title_, detail_.empty() || action_.empty() ? detail_ + action_ : detail_ + " · " + action_);
  // Fitting runs before the repaint, so the card height already matches the new detail.
  fit();
  repaintSoon();
}

Rect SubCardPart::pillRect(double W, double cy) const {
  const double pw = measure(action_, Font::smallBold, 0, false).w + pxf(28);
  // The pill is 30 px tall, centred on cy, and ends 26 px from the right: 14 px of card margin
  // plus 12 px of padding.
  return rectF(W - pxf(14) - pxf(12) - pw, cy - pxf(15), pw, pxf(30));
}

// The text column starts at 54 px, just past the dot, and stops 8 px before the pill.
int SubCardPart::columnWidth(Rect pill) const { return pill.x - px(8) - static_cast<int>(pxf(54)); }

// The detail gets two lines when its one-line width exceeds the column at the surface's current
// width, converted to pixels. Without a surface, or at width 0, it stays one line. Only the pill's
// x matters here, so cy is 0.
void SubCardPart::fit() {
  int lines = 1;
  const int width = surface() ? surface()->widthDip() : 0;
  if (!detail_.empty() && width > 0) {
    const int colW = columnWidth(pillRect(pxf(width), 0));
    if (colW > 0 && measure(detail_, Font::small, 0, false).w > colW) lines = 2;
  }
  // Returning on an unchanged line count avoids resetting the fixed height.
  if (lines == detailLines_) return;
  detailLines_ = lines;
  setFixedHeightDip(lines == 1 ? 70 : 87);
}

void SubCardPart::paint(Painter& p, Rect b) {
  const double W = b.w, H = b.h;
  const double cardX = pxf(14), cardY = pxf(6), cardW = W - pxf(28), cardH = H - pxf(12);
  // cardY is 6, so cy is the card's vertical centre.
  const double cy = cardH / 2 + pxf(6);
  const Rect pill = pillRect(W, cy);
  const bool withAction = !action_.empty();
  if (withAction) addRegion(1, pill);
  const bool hovered = withAction && hover == 1;
  p.shapes(b, key("sub", dot_, pill, hover, withAction), [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    c.RoundRect(cardX, cardY, cardW, cardH, pxf(14), darkSurface);
    c.RoundRectStroke(cardX, cardY, cardW, cardH, pxf(14), pxf(1), darkBorder);
    c.RadialGlow(pxf(36), cy, pxf(3), pxf(12), gfx::WithAlpha(dot_, 120));
    c.Circle(pxf(36), cy, pxf(5), dot_);
    if (!withAction) return;
    const double r = pill.h / 2.0;
    if (hovered) c.RoundRect(pill.x, pill.y, pill.w, pill.h, r, gfx::WithAlpha(darkCyan, 50));
    c.RoundRectStroke(pill.x, pill.y, pill.w, pill.h, r, pxf(1.3), gfx::WithAlpha(darkCyan, 200));
  });
  const int x = static_cast<int>(pxf(54)), colW = columnWidth(pill);
  const int icy = static_cast<int>(cy);
  // In the two-line case, the 19 px title and the 36 px wrapped detail form one block that starts
  // 27 px above the centre.
  if (!detail_.empty() && detailLines_ > 1) {
    // Title and two detail lines, centred as one block.
    const int top = icy - px(27);
    p.text(title_, Font::bold, titleColor_, Rect{x, top, colW, px(19)});
    p.textWrap(detail_, Font::small, darkMuted, x, top + px(20), colW, px(36));
  } else if (!detail_.empty()) {
    p.text(title_, Font::bold, titleColor_, Rect{x, icy - px(19), colW, px(19)});
    p.text(detail_, Font::small, darkMuted, Rect{x, icy + px(1), colW, px(17)});
  } else {
    // Without a detail, the title is centred over the whole card height.
    p.text(title_, Font::bold, titleColor_, rectF(x, cardY, colW, cardH));
  }
  if (withAction) {
    p.text(action_, Font::smallBold, hovered ? darkCyanLight : darkCyan, pill, Align::Center);
  }
}

// ---- Section header

SectionHeaderPart::SectionHeaderPart(std::string title, const std::string& tooltip) : title_(std::move(title)) {
  setFixedHeightDip(36);
  setTooltipText(tooltip);
  describe(title_, tooltip);
  onClick = [this](int id) {
    if (id == 1 && OnRefresh) OnRefresh();
  };
}

void SectionHeaderPart::paint(Painter& p, Rect b) {
  // The refresh button is 30 px square, 16 px from the right edge and centred vertically.
  const Rect btn = rectF(b.w - pxf(46), (b.h - pxf(30)) / 2, pxf(30), pxf(30));
  addRegion(1, btn);
  const bool hovered = hover == 1;
  p.shapes(b, key("sec", hover), [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    const double mx = btn.centerX(), my = btn.centerY();
    if (hovered) c.Circle(mx, my, btn.w / 2.0, darkHover);
    c.Refresh(mx, my, pxf(7), pxf(1.8), hovered ? darkText : darkMuted);
  });
  p.text(surface() ? surface()->upperCase(title_) : title_, Font::smallBold, darkMuted, Rect{px(20), 0, btn.x - px(40), b.h});
}

// ---- Bottom bar

BottomBarPart::BottomBarPart(std::string settings, std::string signOut)
    : settings_(std::move(settings)), signOut_(std::move(signOut)) {
  setFixedHeightDip(54);
  describe(settings_ + " · " + signOut_, "");
  onClick = [this](int id) {
    if (id == 1 && OnSettings) OnSettings();
    // Sign-out is gated twice: its region is added only while it is enabled, and the callback also
    // checks the flag.
    if (id == 2 && signOutEnabled_ && OnSignOut) OnSignOut();
  };
}

void BottomBarPart::setSignOutEnabled(bool on) {
  if (on == signOutEnabled_) return;
  signOutEnabled_ = on;
  repaintSoon();
}

void BottomBarPart::paint(Painter& p, Rect b) {
  const int H = b.h;
  const int y = static_cast<int>(H / 2.0 - pxf(16)), h = px(32);
  const int labelW = measure(settings_, Font::body, 0, false).w;
  // The settings hit area covers the gear and the label: the label width plus 40 px.
  const Rect set(px(12), y, labelW + px(40), h);
  const int ow = measure(signOut_, Font::smallBold, 0, false).w + px(32);
  const Rect out(b.w - px(16) - ow, y, ow, h);
  addRegion(1, set);
  if (signOutEnabled_) addRegion(2, out);
  const bool setHovered = hover == 1;
  p.shapes(b, key("bot", hover, set, out, signOutEnabled_), [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    c.Line(0, pxf(0.5), b.w, pxf(0.5), pxf(1), darkBorder);
    if (setHovered) c.RoundRect(set.x, set.y, set.w, h, h / 2.0, darkSurface);
    c.Gear(set.x + pxf(20), H / 2.0, pxf(8), setHovered ? darkText : darkMuted);
    if (hover == 2) c.RoundRect(out.x, out.y, out.w, h, h / 2.0, darkHover);
    c.RoundRectStroke(out.x, out.y, out.w, h, h / 2.0, pxf(1.2), darkBorder);
  });
  // The label starts 34 px into the button, after the gear.
  p.text(settings_, Font::body, setHovered ? darkText : darkMuted, Rect{set.x + px(34), y, labelW + 4, h});
  // A disabled sign-out label is drawn in the border colour.
  p.text(signOut_, Font::smallBold, signOutEnabled_ ? darkText : darkBorder, out, Align::Center);
}

// ---- Close button

IconButtonPart::IconButtonPart(gfx::NRGBA surface, const std::string& tooltip, std::function<void()> action)
    : OnClick(std::move(action)), surface_(surface) {
  setFixedHeightDip(28);
  setTooltipText(tooltip);
  describe(tooltip, "");
  onClick = [this](int id) {
    if (id == 1 && OnClick) OnClick();
  };
}

void IconButtonPart::setSurface(gfx::NRGBA surface) {
  if (surface == surface_) return;
  surface_ = surface;
  repaintSoon();
}

void IconButtonPart::paint(Painter& p, Rect b) {
  // The whole part is a single clickable region.
  addRegion(1, b);
  p.shapes(b, key("x", hover, surface_), [&](gfx::Canvas& c) {
    const double cx = b.w / 2.0, cy = b.h / 2.0;
    c.Fill(surface_);
    // The hover circle's radius is the smaller of the half-width and half-height, so the circle
    // fits inside the bounds.
    if (hover == 1) c.Circle(cx, cy, std::min(cx, cy), gfx::WithAlpha(kWhite, 40));
    c.Cross(cx, cy, pxf(4.5), pxf(1.6), kWhite);
  });
}

// ---- Glow badge

GlowBadgePart::GlowBadgePart(int heightDip) { setFixedHeightDip(heightDip); }

void GlowBadgePart::paint(Painter& p, Rect b) {
  p.shapes(b, "badge", [&](gfx::Canvas& c) {
    // The disc radius g is half the height minus 14; the glow reaches g+14 and the ring sits at
    // g+6. At a height of 160 at ratio 1, g is 66, so the ring sits at 72 and the shield is 79 px
    // tall.
    const double cx = b.w / 2.0, cy = b.h / 2.0, g = cy - pxf(14);
    c.Fill(darkBg);
    c.RadialGlow(cx, cy, 0.7 * g, g + pxf(14), gfx::WithAlpha(colAccent, 80));
    c.Ring(cx, cy, g + pxf(6), pxf(1.3), gfx::WithAlpha(colAccent, 110));
    c.CircleGradient(cx, cy, g, kWhite, kPlateBottom);
    const gfx::NRGBAImage& shield = gfx::imgShield();
    // The shield is 1.2 times the disc radius tall, and its width keeps the image's aspect ratio.
    const int sh = static_cast<int>(1.2 * g), sw = shield.Width * sh / shield.Height;
    detail::drawImage(c, shield, static_cast<int>(cx) - sw / 2, static_cast<int>(cy) - sh / 2, sh, 1);
  });
}

// ---- Dialog header

DialogHeaderPart::DialogHeaderPart(std::string title, std::string subtitle)
    : title_(std::move(title)), subtitle_(std::move(subtitle)) {
  setFixedHeightDip(64);
  describe(title_, subtitle_);
}

void DialogHeaderPart::paint(Painter& p, Rect b) {
  const double W = b.w, H = b.h;
  p.shapes(b, "dlghdr", [&](gfx::Canvas& c) {
    c.Fill(colWhite);
    const double r = pxf(12);
    // The header is the rounded rectangle of the whole bounds, with a gradient that changes with
    // x/W from left to right.
    c.Shape(
        b.toCanvas(), [&](double x, double y) { return roundRectSDF(x, y, 0, 0, W, H, r); },
        [&](double x, double) { return gfx::Mix(darkHeader, colNavy, x / W); });
    c.RadialGlow(W - pxf(40), H / 2, pxf(4), pxf(70), gfx::WithAlpha(colAccent, 60));
    c.Circle(pxf(32), H / 2, pxf(17), gfx::WithAlpha(kWhite, 28));
    c.Gear(pxf(32), H / 2, pxf(9), kWhite);
  });
  const int x = px(60), w = b.w - px(60) - px(12);
  // Without a subtitle, the title is centred over the full height; otherwise the title occupies
  // 8–38 px and the subtitle 37–55 px.
  if (subtitle_.empty()) {
    p.text(title_, Font::title, darkText, Rect{x, 0, w, b.h});
    return;
  }
  p.text(title_, Font::title, darkText, Rect{x, px(8), w, px(30)});
  p.text(subtitle_, Font::small, darkMuted, Rect{x, px(37), w, px(18)});
}

}  // namespace veltrin::ui
