// The rounded gradient push button of the sign-in page and the dialogs. It is at least its
// given width and grows to fit its label, so longer translations are never cut.
#pragma once

#include <functional>
#include <string>

#include "ui/canvas_widget.h"
#include "ui/theme.h"

namespace veltrin::ui {

class FlatButton : public canvasWidget {
public:
  // width and height in DIPs; bg is the button's colour, surface the colour around it.
  FlatButton(QWidget* parent, std::string text, gfx::NRGBA bg, gfx::NRGBA surface, const QFont& font, int width,
             int height, std::function<void()> action);
  void setText(const std::string& text);
  const std::string& text() const { return text_; }
  // A disabled button is drawn faded and ignores clicks.
  void setButtonEnabled(bool on);
  bool buttonEnabled() const { return enabled_; }
  void setSurface(gfx::NRGBA surface);
  gfx::NRGBA fg = colWhite;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintCanvas(QPainter& p, QRect bounds) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  std::string text_;
  gfx::NRGBA bg_, surface_;
  QFont font_;
  int width_;
  bool enabled_ = true;
  std::function<void()> action_;
};

}  // namespace veltrin::ui
