/*
 * Implements a focusable push button that paints a rounded vertical gradient in its own colour
 * over a surrounding surface colour and centres its label on top in the fg colour. Its action runs
 * on a click of region 1 or on the Activate key, and only while the button is enabled. Hover
 * lightens both gradient stops, and disabling fades them toward the surface. Changes of text or
 * enabled state update the accessible name, the host's input state and the preferred size before a
 * repaint is asked for.
 */
#include "ui/flat_button.h"

#include <algorithm>

#include "ui/paint_util.h"

namespace veltrin::ui {

FlatButtonPart::FlatButtonPart(std::string text, gfx::NRGBA bg, gfx::NRGBA surface, Font font, int width, int height,
                               std::function<void()> action)
    : text_(std::move(text)), bg_(bg), surface_(surface), font_(font), width_(width), action_(std::move(action)) {
  setFixedHeightDip(height);
  setFocusable(true);
  describe(text_, "");
  // The enabled_ check is still needed here because the regions of the last paint stay in place
  // until the next paint. A click released just after the button was disabled would otherwise
  // still reach region 1.
  onClick = [this](int id) {
    if (id == 1 && enabled_ && action_) action_();
  };
}

int FlatButtonPart::preferredWidthDip() const {
  // measureText runs at ratio 1.0, so the label width is in DIPs like width_, and 48 DIPs are
  // added for the rounded ends. With a 100-DIP label and width_ 160, textW is 148 and the result
  // is 160. Without a host only width_ counts.
  const int textW = surface() ? surface()->measureText(text_, font_, 0, false, 1.0).w + 48 : 0;
  return std::max(width_, textW);
}

void FlatButtonPart::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  describe(text_, "");
  if (surface()) surface()->preferredSizeChanged();
  repaintSoon();
}

void FlatButtonPart::setButtonEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  // The host's area follows, so keyboard focus and assistive tools see the state too. A
  // disabled area gets no leave event, so the hover is dropped here.
  if (surface()) surface()->setInputEnabled(on);
  if (!on) setHover(0);
  repaintSoon();
}

void FlatButtonPart::setSurface(gfx::NRGBA surface) {
  if (surface == surface_) return;
  surface_ = surface;
  repaintSoon();
}

bool FlatButtonPart::keyPress(Key k) {
  if (k != Key::Activate || !enabled_ || !action_) return false;
  action_();
  return true;
}

void FlatButtonPart::paint(Painter& p, Rect b) {
  if (enabled_) addRegion(1, b);
  const bool hovered = enabled_ && hover == 1;
  // The key holds every value the fill depends on: both colours, enabled and hover. A change of
  // any of them yields a new cached layer.
  p.shapes(b, detail::key("btn", bg_, surface_, enabled_, hovered), [&](gfx::Canvas& c) {
    c.Fill(surface_);
    // The radius is half the height, capped at 22 DIPs. A 32-DIP button at ratio 1 gets 16, which
    // gives fully round ends.
    const double r = std::min(b.h / 2.0, pxf(22));
    gfx::NRGBA top = gfx::Mix(bg_, colWhite, 0.10), bottom = gfx::Mix(bg_, gfx::RGB(0), 0.12);
    if (!enabled_) {
      // Both stops are moved 55% toward the surface colour, so a disabled button reads as faded on
      // any background.
      top = gfx::Mix(top, surface_, 0.55), bottom = gfx::Mix(bottom, surface_, 0.55);
    } else if (hovered) {
      top = gfx::Mix(top, colWhite, 0.14), bottom = gfx::Mix(bottom, colWhite, 0.14);
    }
    c.RoundRectGradient(0, 0, b.w, b.h, r, top, bottom, false);
  });
  p.text(text_, font_, fg, b, Align::Center);
}

}  // namespace veltrin::ui
