#include "ui/flat_button.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include "ui/paint_util.h"

namespace veltrin::ui {

FlatButton::FlatButton(QWidget* parent, std::string text, gfx::NRGBA bg, gfx::NRGBA surface, const QFont& font,
                       int width, int height, std::function<void()> action)
    : canvasWidget(parent, height),
      text_(std::move(text)),
      bg_(bg),
      surface_(surface),
      font_(font),
      width_(width),
      action_(std::move(action)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QString::fromUtf8(text_));
  onClick = [this](int id) {
    if (id == 1 && enabled_ && action_) action_();
  };
}

QSize FlatButton::sizeHint() const {
  // In DIPs: the label at 96 DPI plus room for the rounded ends.
  QFont f(font_);
  f.setPixelSize(static_cast<int>(96 * f.pointSizeF() / 72));
  const int textW = QFontMetrics(f).horizontalAdvance(QString::fromUtf8(text_)) + 48;
  return QSize(std::max(width_, textW), minimumHeight());
}

void FlatButton::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(QString::fromUtf8(text_));
  updateGeometry();
  update();
}

void FlatButton::setButtonEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  // The widget itself follows, so keyboard focus and assistive tools see the state too. A
  // disabled widget gets no leave event, so the hover is dropped here.
  setEnabled(on);
  if (!on) setHover(0);
  update();
}

void FlatButton::setSurface(gfx::NRGBA surface) {
  if (surface == surface_) return;
  surface_ = surface;
  update();
}

void FlatButton::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && enabled_ && action_) {
    action_();
    return;
  }
  canvasWidget::keyPressEvent(e);
}

void FlatButton::paintCanvas(QPainter& p, QRect b) {
  if (enabled_) addRegion(1, b);
  const bool hovered = enabled_ && hover == 1;
  drawShapes(p, b, detail::key("btn", bg_, surface_, enabled_, hovered), [&](gfx::Canvas& c) {
    c.Fill(surface_);
    const double r = std::min(b.height() / 2.0, pxf(22));
    gfx::NRGBA top = gfx::Mix(bg_, colWhite, 0.10), bottom = gfx::Mix(bg_, gfx::RGB(0), 0.12);
    if (!enabled_) {
      top = gfx::Mix(top, surface_, 0.55), bottom = gfx::Mix(bottom, surface_, 0.55);
    } else if (hovered) {
      top = gfx::Mix(top, colWhite, 0.14), bottom = gfx::Mix(bottom, colWhite, 0.14);
    }
    c.RoundRectGradient(0, 0, b.width(), b.height(), r, top, bottom, false);
  });
  canvasWidget::text(p, text_, font_, fg, b, Align::Center);
}

}  // namespace veltrin::ui
