/*
 * Implements the shared part base. attach pushes the height, minimum height, tooltip and
 * accessible text stored so far onto the new host, and each setter afterwards both stores its
 * value and forwards it while a host is attached. paintAll empties the region list and lets the
 * subclass's paint refill it, and the pointer handlers hit-test against those regions. A click
 * fires onClick only when press and release land on the same non-zero region. Without a host,
 * ratio is 1, measuring returns nothing and repaint requests are dropped.
 */
#include "ui/painted.h"

#include <cmath>

namespace veltrin::ui {

// Example: 1.5 DIPs at ratio 1.25 is 1.875, which becomes 2.
int pxAt(double v, double ratio) { return static_cast<int>(std::lround(v * ratio)); }

void Painted::attach(Surface* s) {
  surface_ = s;
  if (!s) return;
  s->setHeightDip(heightDip_);
  // A minimum of 0 means unset and is not forwarded.
  if (minHeightDip_ > 0) s->setMinimumHeightDip(minHeightDip_);
  s->setTip(tip_);
  s->setAccessibleText(name_, description_);
}

int Painted::hitTest(int x, int y) const {
  // The list is walked from the back so that, among overlapping regions, the one added last wins.
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    if (it->contains(x, y)) return it->id;
  }
  return 0;
}

void Painted::setHover(int id) {
  if (id == hover) return;
  hover = id;
  if (surface_) {
    surface_->setPointerHand(id != 0);
    surface_->requestPaint();
  }
}

double Painted::ratio() const { return surface_ ? surface_->pixelRatio() : 1.0; }

Size Painted::measure(std::string_view s, Font f, int widthLimit, bool wrap) const {
  if (!surface_ || s.empty()) return {};
  return surface_->measureText(s, f, widthLimit, wrap, ratio());
}

std::vector<std::string> Painted::wrapLines(std::string_view s, Font f, int w, int h) const {
  if (!surface_ || s.empty() || w <= 0) return {};
  return surface_->wrapText(s, f, w, h);
}

void Painted::paintAll(Painter& p, Rect bounds) {
  regions.clear();
  paint(p, bounds);
}

void Painted::pointerMove(int x, int y) { setHover(hitTest(x, y)); }

void Painted::pointerPress(int x, int y) { down = hitTest(x, y); }

void Painted::pointerRelease(int x, int y) {
  const int id = hitTest(x, y);
  const int pressed = down;
  // down is cleared before the callback, so a later release without a new press cannot fire a
  // second click.
  down = 0;
  // Releasing over a different region, or over none, cancels the click.
  if (id != 0 && id == pressed && onClick) onClick(id);
}

void Painted::pointerLeave() { setHover(0); }

void Painted::setFixedHeightDip(int dip) {
  heightDip_ = dip;
  if (surface_) surface_->setHeightDip(dip);
}

void Painted::setMinimumHeightDip(int dip) {
  minHeightDip_ = dip;
  if (surface_) surface_->setMinimumHeightDip(dip);
}

void Painted::setTooltipText(std::string_view tip) {
  tip_ = tip;
  if (surface_) surface_->setTip(tip_);
}

void Painted::describe(std::string_view name, std::string_view description) {
  name_ = name, description_ = description;
  if (surface_) surface_->setAccessibleText(name_, description_);
}

void Painted::repaintSoon(bool now) {
  if (surface_) surface_->requestPaint(now);
}

}  // namespace veltrin::ui
