// The rounded gradient push button of the sign-in page and the dialogs. It is at least its
// given width and grows to fit its label, so longer translations are never cut.
#pragma once

#include <functional>
#include <string>

#include "ui/painted.h"
#include "ui/palette.h"

namespace veltrin::ui {

class FlatButtonPart : public Painted {
public:
  // width and height in DIPs; bg is the button's colour, surface the colour around it.
  FlatButtonPart(std::string text, gfx::NRGBA bg, gfx::NRGBA surface, Font font, int width, int height,
                 std::function<void()> action);
  void setText(const std::string& text);
  const std::string& text() const { return text_; }
  // A disabled button is drawn faded and ignores clicks.
  void setButtonEnabled(bool on);
  bool buttonEnabled() const { return enabled_; }
  void setSurface(gfx::NRGBA surface);
  gfx::NRGBA fg = colWhite;

  // The label at 96 DPI plus room for the rounded ends, at least the given width.
  int preferredWidthDip() const override;
  bool keyPress(Key k) override;

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  std::string text_;
  gfx::NRGBA bg_, surface_;
  Font font_;
  int width_;
  bool enabled_ = true;
  std::function<void()> action_;
};

}  // namespace veltrin::ui
