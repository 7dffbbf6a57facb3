// The Qt host of the interface's custom-painted parts: a widget that shows one Painted, paints it
// in device pixels through a cached background layer with text drawn anew on top, passes the
// pointer and keys on to it, and gives it the Surface it measures and marks itself through.
//
// Hosted<T> shows a portable part T; canvasWidget is a part painted with Qt directly, through a
// paint function or an override of paintCanvas (for what is not portable yet).
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gfx/canvas.h"
#include "ui/painted.h"
#include "ui/qt/theme.h"

class QPainter;

namespace veltrin::ui {

QRect toQRect(const Rect& r);
Rect fromQRect(const QRect& r);
inline QPoint toQPoint(Point p) { return QPoint(p.x, p.y); }

class CanvasHost : public QWidget, public Surface {
public:
  // fonts: the faces of the part's text roles (none: the part draws no text of its own roles).
  CanvasHost(QWidget* parent, const uiFonts* fonts);

  // Device pixels per DIP of the widget's window, read on every call.
  double pixelRatio() const override { return devicePixelRatioF(); }

  // Paints the cached background layer over bounds: rasterised by draw only when key or the
  // pixel size differs from the cached layer's, then drawn unscaled at bounds' origin.
  void drawShapes(QPainter& p, QRect bounds, const std::string& key, const std::function<void(gfx::Canvas&)>& draw);
  // How many times the layer has been rasterised (repaints that reused it do not count).
  int layerBuilds() const { return layerBuilds_; }

  // One line, vertically centred, cut with an ellipsis when too wide. Ampersands are literal.
  void drawText(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, QRect r, Align a = Align::Left) const;
  // Word-wrapped from the top of (x, y, w, h); the last line that fits ends with an ellipsis
  // when more text follows.
  void drawTextWrap(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, int x, int y, int w, int h,
                    Align a = Align::Left) const;
  // The lines drawTextWrap draws: wrapped at w pixels, as many as fit in h (at least one), the last
  // one cut with an ellipsis when text is left over.
  std::vector<QString> wrapLines(std::string_view s, const QFont& f, int w, int h) const;
  // The size in device pixels the text takes, on one line or wrapped at widthLimit; (0, 0) for
  // an empty string.
  QSize measure(std::string_view s, const QFont& f, int widthLimit, bool wrap) const;
  // The font at this widget's pixel density (its size in device pixels).
  QFont pixelFont(const QFont& f) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // ---- Surface
  int widthDip() const override { return width(); }
  int areaHeightDip() const override { return height(); }
  Size measureText(std::string_view s, Font f, int widthLimit, bool wrap, double ratio) const override;
  std::vector<std::string> wrapText(std::string_view s, Font f, int w, int h) const override;
  std::string upperCase(std::string_view s) const override;
  void requestPaint(bool now) override;
  void setPointerHand(bool hand) override;
  void setHeightDip(int dip) override;
  void setMinimumHeightDip(int dip) override { setMinimumHeight(dip); }
  void preferredSizeChanged() override { updateGeometry(); }
  void setInputEnabled(bool on) override { setEnabled(on); }
  void setTip(std::string_view tip) override;
  void setAccessibleText(std::string_view name, std::string_view description) override;
  void startTicker(std::chrono::milliseconds period, std::function<void()> tick) override;
  void stopTicker() override { ticker_.stop(); }
  bool tickerRunning() const override { return ticker_.isActive(); }

protected:
  // The part shown; set once, right after construction.
  void host(Painted* part);

  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  // Re-evaluates the hover for the pointer at pos (DIPs) after the content moved under it.
  void refreshHover(QPointF pos);
  QPoint toPixels(QPointF logical) const;

private:
  const QFont& font(Font f) const;

  Painted* part_ = nullptr;
  const uiFonts* fonts_;
  QPixmap bmp_;
  std::string bmpKey_;
  int layerBuilds_ = 0;
  QTimer ticker_;
  std::function<void()> tick_;
};

// A portable part T shown by Qt: constructed from the parent widget, the fonts of its text (left
// out for a part that draws none) and T's own arguments.
template <class T>
class Hosted : public CanvasHost, public T {
public:
  template <class... A>
  Hosted(QWidget* parent, const uiFonts& fonts, A&&... args) : CanvasHost(parent, &fonts), T(std::forward<A>(args)...) {
    host(this);
  }
  template <class... A>
  requires std::is_constructible_v<T, A...>
  explicit Hosted(QWidget* parent, A&&... args) : CanvasHost(parent, nullptr), T(std::forward<A>(args)...) {
    host(this);
  }
  using CanvasHost::measure;
  using T::measure;
  using CanvasHost::wrapLines;
  using T::wrapLines;
};

// A part painted with Qt: a paint function, or an override of paintCanvas.
class canvasWidget : public CanvasHost, public Painted {
public:
  // Receives the painter (in device pixels), the widget and its bounds in device pixels.
  using PaintFunc = std::function<void(QPainter&, canvasWidget&, QRect bounds)>;

  // heightDip > 0 fixes the height; 0 leaves it free.
  canvasWidget(QWidget* parent, int heightDip, PaintFunc paint = nullptr, const uiFonts* fonts = nullptr);

  using CanvasHost::measure;
  using Painted::measure;
  using CanvasHost::wrapLines;
  using Painted::wrapLines;
  using Painted::addRegion;
  void addRegion(int id, QRect r) { Painted::addRegion(id, fromQRect(r)); }
  // The regions' ratio, the host's.
  double ratio() const { return pixelRatio(); }

protected:
  virtual void paintCanvas(QPainter& p, QRect bounds);
  void paint(Painter& p, Rect bounds) override;

private:
  PaintFunc paint_;
};

}  // namespace veltrin::ui
