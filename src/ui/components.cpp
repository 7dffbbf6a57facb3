#include "ui/components.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "gfx/brand.h"
#include "ui/paint_util.h"

namespace veltrin::ui {
namespace {

using detail::key;
using detail::rectF;

constexpr gfx::NRGBA kWhite = colWhite;
constexpr gfx::NRGBA kPlateBottom = {211, 223, 236, 255};

// A white exclamation mark centred on (x, y): a short bar and a dot below it.
void exclamation(gfx::Canvas& c, const canvasWidget& w, double x, double y) {
  c.Line(x, y - w.pxf(5), x, y + w.pxf(1), w.pxf(2.4), kWhite);
  c.Circle(x, y + w.pxf(5), w.pxf(1.4), kWhite);
}

std::string upper(const std::string& s) { return QString::fromUtf8(s).toUpper().toStdString(); }

}  // namespace

std::string keyField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch == '\\' || ch == '|' || ch == ';' || ch == '/') out += '\\';
    out += ch;
  }
  return out;
}

bool hasFlag(const std::string& code) {
  gfx::Canvas c = gfx::New(4, 4);
  return c.Flag(code, 0, 0, 4, 4, 0);
}

double roundRectSDF(double px, double py, double x, double y, double w, double h, double r) {
  const double qx = std::abs(px - (x + w / 2)) - (w / 2 - r);
  const double qy = std::abs(py - (y + h / 2)) - (h / 2 - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// ---- Header bar

HeaderBar::HeaderBar(QWidget* parent, const uiFonts& fonts) : canvasWidget(parent, 58), fonts_(fonts) {}

void HeaderBar::setEmail(const std::string& email) {
  if (email == email_) return;
  email_ = email;
  setAccessibleDescription(QString::fromUtf8(email_));
  update();
}

void HeaderBar::paintCanvas(QPainter& p, QRect b) {
  const gfx::NRGBAImage& logo = gfx::imgWordmark();
  const int lh = px(26), lw = logo.Width * lh / logo.Height;
  const int lx = px(20), ly = (b.height() - lh) / 2;
  const int a = px(28);
  const std::string initial = QString::fromUtf8(email_).left(1).toUpper().toStdString();
  const bool withInitial = !initial.empty();
  const double cx = b.width() - px(20) - a / 2.0, cy = b.height() / 2.0;
  drawShapes(p, b, key("hdr", withInitial), [&](gfx::Canvas& c) {
    c.Fill(darkHeader);
    c.Image(logo, gfx::Rect::XYWH(lx, ly, lw, lh), 1);
    if (!withInitial) return;
    c.Shape(
        gfx::Rect::XYWH(static_cast<int>(cx - a / 2.0) - 1, static_cast<int>(cy - a / 2.0) - 1, a + 2, a + 2),
        [&](double x, double y) { return std::hypot(x - cx, y - cy) - a / 2.0; },
        [&](double x, double y) { return gfx::Mix(colAccent, darkBlue, ((x - cx) + (y - cy)) / a + 0.5); });
  });
  if (!withInitial) return;
  const int ax = b.width() - px(20) - a;
  text(p, initial, fonts_.bold, darkText, QRect(ax, (b.height() - a) / 2, a, a), Align::Center);
  const int ex = lx + lw + px(12);
  text(p, email_, fonts_.small, darkMuted, QRect(ex, 0, ax - px(10) - ex, b.height()), Align::Right);
}

// ---- Banner

Banner::Banner(QWidget* parent, const uiFonts& fonts, gfx::NRGBA tone, bannerIcon icon)
    : canvasWidget(parent, 60), fonts_(fonts), tone_(tone), icon_(icon) {
  onClick = [this](int id) {
    if (id == 1 && OnAction) OnAction();
    if (id == 2 && OnClose) OnClose();
  };
}

void Banner::Set(gfx::NRGBA tone, const std::string& msg, const std::string& action, bool closable, double progress) {
  if (tone == tone_ && msg == msg_ && action == action_ && closable == closable_ && progress == progress_) {
    return;
  }
  tone_ = tone, msg_ = msg, action_ = action, closable_ = closable, progress_ = progress;
  setToolTip(QString::fromUtf8(msg));
  setAccessibleName(QString::fromUtf8(msg));
  setAccessibleDescription(QString::fromUtf8(action));
  update();
}

void Banner::paintCanvas(QPainter& p, QRect b) {
  const double W = b.width(), H = b.height();
  const double cardX = pxf(14), cardY = pxf(7), cardW = W - pxf(28), cardH = H - pxf(14);
  const double cy = cardY + cardH / 2, ix = pxf(36);
  double f = W - pxf(24);
  QRect closeBox, pill;
  if (closable_) {
    closeBox = rectF(f - pxf(26), cy - pxf(13), pxf(26), pxf(26));
    addRegion(2, closeBox);
    f -= pxf(30);
  }
  if (!action_.empty() && progress_ < 0) {
    const double pw = measure(action_, fonts_.smallBold, 0, false).width() + pxf(26);
    pill = rectF(f - pw, cy - pxf(15), pw, pxf(30));
    addRegion(1, pill);
    f -= pw + pxf(10);
  }
  const bool withProgress = progress_ >= 0;
  const double tx = ix + pxf(22);
  const std::string k =
      key("ban", tone_, int(icon_), closable_, pill, closeBox, hover, std::lround(progress_ * 200), b.width());
  drawShapes(p, b, k, [&](gfx::Canvas& c) {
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
      c.RoundRect(pill.x(), pill.y(), pill.width(), pill.height(), pill.height() / 2.0,
                  hover == 1 ? gfx::Mix(tone_, kWhite, 0.18) : tone_);
    }
    if (!closeBox.isNull()) {
      const QPointF m = QRectF(closeBox).center();
      if (hover == 2) c.Circle(m.x(), m.y(), closeBox.width() / 2.0, gfx::WithAlpha(kWhite, 30));
      c.Cross(m.x(), m.y(), pxf(4.5), pxf(1.6), darkMuted);
    }
    if (withProgress) {
      const double ty = cardY + cardH - pxf(12), tw = f - tx;
      c.RoundRect(tx, ty, tw, pxf(4), pxf(2), gfx::WithAlpha(kWhite, 30));
      c.RoundRect(tx, ty, std::max(pxf(4), tw * std::min(progress_, 1.0)), pxf(4), pxf(2), tone_);
    }
  });
  // A small inset keeps a message of three lines off the card's outline.
  const double inset = pxf(4);
  const int avail = static_cast<int>(cardH - 2 * inset - (withProgress ? pxf(10) : 0));
  const int tw = static_cast<int>(f - tx);
  const int th = std::min(avail, measure(msg_, fonts_.smallBold, tw, true).height());
  textWrap(p, msg_, fonts_.smallBold, darkText, static_cast<int>(tx),
           static_cast<int>(cardY + inset) + (avail - th) / 2, tw, th);
  if (!pill.isNull()) text(p, action_, fonts_.smallBold, darkText, pill, Align::Center);
}

// ---- Subscription card

SubCard::SubCard(QWidget* parent, const uiFonts& fonts) : canvasWidget(parent, 70), fonts_(fonts) {
  onClick = [this](int id) {
    if (id == 1 && OnAction) OnAction();
  };
}

void SubCard::Set(gfx::NRGBA dot, gfx::NRGBA titleColor, const std::string& title, const std::string& detail,
                  const std::string& action) {
  if (dot == dot_ && titleColor == titleColor_ && title == title_ && detail == detail_ && action == action_) {
    return;
  }
  dot_ = dot, titleColor_ = titleColor, title_ = title, detail_ = detail, action_ = action;
  setAccessibleName(QString::fromUtf8(title_));
  setAccessibleDescription(
      QString::fromUtf8(detail_.empty() || action_.empty() ? detail_ + action_ : detail_ + " · " + action_));
  fit();
  update();
}

QRect SubCard::pillRect(double W, double cy) const {
  const double pw = measure(action_, fonts_.smallBold, 0, false).width() + pxf(28);
  return rectF(W - pxf(14) - pxf(12) - pw, cy - pxf(15), pw, pxf(30));
}

int SubCard::columnWidth(QRect pill) const { return pill.x() - px(8) - static_cast<int>(pxf(54)); }

void SubCard::fit() {
  int lines = 1;
  if (!detail_.empty() && width() > 0) {
    const int colW = columnWidth(pillRect(pxf(width()), 0));
    if (colW > 0 && measure(detail_, fonts_.small, 0, false).width() > colW) lines = 2;
  }
  if (lines == detailLines_) return;
  detailLines_ = lines;
  setFixedHeight(lines == 1 ? 70 : 87);
}

void SubCard::resizeEvent(QResizeEvent* e) {
  canvasWidget::resizeEvent(e);
  fit();
}

void SubCard::paintCanvas(QPainter& p, QRect b) {
  const double W = b.width(), H = b.height();
  const double cardX = pxf(14), cardY = pxf(6), cardW = W - pxf(28), cardH = H - pxf(12);
  const double cy = cardH / 2 + pxf(6);
  const QRect pill = pillRect(W, cy);
  const bool withAction = !action_.empty();
  if (withAction) addRegion(1, pill);
  const bool hovered = withAction && hover == 1;
  drawShapes(p, b, key("sub", dot_, pill, hover, withAction), [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    c.RoundRect(cardX, cardY, cardW, cardH, pxf(14), darkSurface);
    c.RoundRectStroke(cardX, cardY, cardW, cardH, pxf(14), pxf(1), darkBorder);
    c.RadialGlow(pxf(36), cy, pxf(3), pxf(12), gfx::WithAlpha(dot_, 120));
    c.Circle(pxf(36), cy, pxf(5), dot_);
    if (!withAction) return;
    const double r = pill.height() / 2.0;
    if (hovered) c.RoundRect(pill.x(), pill.y(), pill.width(), pill.height(), r, gfx::WithAlpha(darkCyan, 50));
    c.RoundRectStroke(pill.x(), pill.y(), pill.width(), pill.height(), r, pxf(1.3), gfx::WithAlpha(darkCyan, 200));
  });
  const int x = static_cast<int>(pxf(54)), colW = columnWidth(pill);
  const int icy = static_cast<int>(cy);
  if (!detail_.empty() && detailLines_ > 1) {
    // Title and two detail lines, centred as one block.
    const int top = icy - px(27);
    text(p, title_, fonts_.bold, titleColor_, QRect(x, top, colW, px(19)));
    textWrap(p, detail_, fonts_.small, darkMuted, x, top + px(20), colW, px(36));
  } else if (!detail_.empty()) {
    text(p, title_, fonts_.bold, titleColor_, QRect(x, icy - px(19), colW, px(19)));
    text(p, detail_, fonts_.small, darkMuted, QRect(x, icy + px(1), colW, px(17)));
  } else {
    text(p, title_, fonts_.bold, titleColor_, rectF(x, cardY, colW, cardH));
  }
  if (withAction) {
    text(p, action_, fonts_.smallBold, hovered ? darkCyanLight : darkCyan, pill, Align::Center);
  }
}

// ---- Section header

SectionHeader::SectionHeader(QWidget* parent, const uiFonts& fonts, std::string title, const std::string& tooltip)
    : canvasWidget(parent, 36), fonts_(fonts), title_(std::move(title)) {
  setToolTip(QString::fromUtf8(tooltip));
  setAccessibleName(QString::fromUtf8(title_));
  setAccessibleDescription(QString::fromUtf8(tooltip));
  onClick = [this](int id) {
    if (id == 1 && OnRefresh) OnRefresh();
  };
}

void SectionHeader::paintCanvas(QPainter& p, QRect b) {
  const QRect btn = rectF(b.width() - pxf(46), (b.height() - pxf(30)) / 2, pxf(30), pxf(30));
  addRegion(1, btn);
  const bool hovered = hover == 1;
  drawShapes(p, b, key("sec", hover), [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    const QPointF m = QRectF(btn).center();
    if (hovered) c.Circle(m.x(), m.y(), btn.width() / 2.0, darkHover);
    c.Refresh(m.x(), m.y(), pxf(7), pxf(1.8), hovered ? darkText : darkMuted);
  });
  text(p, upper(title_), fonts_.smallBold, darkMuted, QRect(px(20), 0, btn.x() - px(40), b.height()));
}

// ---- Bottom bar

BottomBar::BottomBar(QWidget* parent, const uiFonts& fonts, std::string settings, std::string signOut)
    : canvasWidget(parent, 54), fonts_(fonts), settings_(std::move(settings)), signOut_(std::move(signOut)) {
  setAccessibleName(QString::fromUtf8(settings_ + " · " + signOut_));
  onClick = [this](int id) {
    if (id == 1 && OnSettings) OnSettings();
    if (id == 2 && signOutEnabled_ && OnSignOut) OnSignOut();
  };
}

void BottomBar::setSignOutEnabled(bool on) {
  if (on == signOutEnabled_) return;
  signOutEnabled_ = on;
  update();
}

void BottomBar::paintCanvas(QPainter& p, QRect b) {
  const int H = b.height();
  const int y = static_cast<int>(H / 2.0 - pxf(16)), h = px(32);
  const int labelW = measure(settings_, fonts_.body, 0, false).width();
  const QRect set(px(12), y, labelW + px(40), h);
  const int ow = measure(signOut_, fonts_.smallBold, 0, false).width() + px(32);
  const QRect out(b.width() - px(16) - ow, y, ow, h);
  addRegion(1, set);
  if (signOutEnabled_) addRegion(2, out);
  const bool setHovered = hover == 1;
  drawShapes(p, b, key("bot", hover, set, out, signOutEnabled_), [&](gfx::Canvas& c) {
    c.Fill(darkBg);
    c.Line(0, pxf(0.5), b.width(), pxf(0.5), pxf(1), darkBorder);
    if (setHovered) c.RoundRect(set.x(), set.y(), set.width(), h, h / 2.0, darkSurface);
    c.Gear(set.x() + pxf(20), H / 2.0, pxf(8), setHovered ? darkText : darkMuted);
    if (hover == 2) c.RoundRect(out.x(), out.y(), out.width(), h, h / 2.0, darkHover);
    c.RoundRectStroke(out.x(), out.y(), out.width(), h, h / 2.0, pxf(1.2), darkBorder);
  });
  text(p, settings_, fonts_.body, setHovered ? darkText : darkMuted, QRect(set.x() + px(34), y, labelW + 4, h));
  text(p, signOut_, fonts_.smallBold, signOutEnabled_ ? darkText : darkBorder, out, Align::Center);
}

// ---- Close button

IconButton::IconButton(QWidget* parent, gfx::NRGBA surface, const std::string& tooltip, std::function<void()> action)
    : canvasWidget(parent, 28), OnClick(std::move(action)), surface_(surface) {
  setFixedSize(28, 28);
  setToolTip(QString::fromUtf8(tooltip));
  setAccessibleName(QString::fromUtf8(tooltip));
  onClick = [this](int id) {
    if (id == 1 && OnClick) OnClick();
  };
}

void IconButton::setSurface(gfx::NRGBA surface) {
  if (surface == surface_) return;
  surface_ = surface;
  update();
}

void IconButton::paintCanvas(QPainter& p, QRect b) {
  addRegion(1, b);
  drawShapes(p, b, key("x", hover, surface_), [&](gfx::Canvas& c) {
    const double cx = b.width() / 2.0, cy = b.height() / 2.0;
    c.Fill(surface_);
    if (hover == 1) c.Circle(cx, cy, std::min(cx, cy), gfx::WithAlpha(kWhite, 40));
    c.Cross(cx, cy, pxf(4.5), pxf(1.6), kWhite);
  });
}

// ---- Glow badge

GlowBadge::GlowBadge(QWidget* parent, int heightDip) : canvasWidget(parent, heightDip) {}

void GlowBadge::paintCanvas(QPainter& p, QRect b) {
  drawShapes(p, b, "badge", [&](gfx::Canvas& c) {
    const double cx = b.width() / 2.0, cy = b.height() / 2.0, g = cy - pxf(14);
    c.Fill(darkBg);
    c.RadialGlow(cx, cy, 0.7 * g, g + pxf(14), gfx::WithAlpha(colAccent, 80));
    c.Ring(cx, cy, g + pxf(6), pxf(1.3), gfx::WithAlpha(colAccent, 110));
    c.CircleGradient(cx, cy, g, kWhite, kPlateBottom);
    const gfx::NRGBAImage& shield = gfx::imgShield();
    const int sh = static_cast<int>(1.2 * g), sw = shield.Width * sh / shield.Height;
    detail::drawImage(c, shield, static_cast<int>(cx) - sw / 2, static_cast<int>(cy) - sh / 2, sh, 1);
  });
}

// ---- Dialog header

DialogHeader::DialogHeader(QWidget* parent, const uiFonts& fonts, std::string title, std::string subtitle)
    : canvasWidget(parent, 64), fonts_(fonts), title_(std::move(title)), subtitle_(std::move(subtitle)) {
  setAccessibleName(QString::fromUtf8(title_));
  setAccessibleDescription(QString::fromUtf8(subtitle_));
}

void DialogHeader::paintCanvas(QPainter& p, QRect b) {
  const double W = b.width(), H = b.height();
  drawShapes(p, b, "dlghdr", [&](gfx::Canvas& c) {
    c.Fill(colWhite);
    const double r = pxf(12);
    c.Shape(
        detail::toRect(b), [&](double x, double y) { return roundRectSDF(x, y, 0, 0, W, H, r); },
        [&](double x, double) { return gfx::Mix(darkHeader, colNavy, x / W); });
    c.RadialGlow(W - pxf(40), H / 2, pxf(4), pxf(70), gfx::WithAlpha(colAccent, 60));
    c.Circle(pxf(32), H / 2, pxf(17), gfx::WithAlpha(kWhite, 28));
    c.Gear(pxf(32), H / 2, pxf(9), kWhite);
  });
  const int x = px(60), w = b.width() - px(60) - px(12);
  if (subtitle_.empty()) {
    text(p, title_, fonts_.title, darkText, QRect(x, 0, w, b.height()));
    return;
  }
  text(p, title_, fonts_.title, darkText, QRect(x, px(8), w, px(30)));
  text(p, subtitle_, fonts_.small, darkMuted, QRect(x, px(37), w, px(18)));
}

}  // namespace veltrin::ui
