// The base of every custom-painted surface of the desktop window: a widget that paints in device
// pixels through a paint function, keeps the clickable regions of its last paint, tracks hover and
// press, and caches its shapes as one rasterised background layer under which text is drawn anew
// on every paint.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.h"

namespace veltrin::ui {

// A clickable area in widget pixels; id 0 means no region.
struct hitRegion {
  int id = 0;
  QRect r;
  bool contains(int x, int y) const {
    return x >= r.x() && y >= r.y() && x < r.x() + r.width() && y < r.y() + r.height();
  }
};

// Horizontal text alignment of text and textWrap.
enum class Align { Left, Center, Right };

// v DIPs at a device pixel ratio, rounded to the nearest pixel with halves away from zero.
int pxAt(double v, double ratio);

class canvasWidget : public QWidget {
public:
  // Receives the painter (in device pixels), the widget and its bounds in device pixels.
  using PaintFunc = std::function<void(QPainter&, canvasWidget&, QRect bounds)>;

  // heightDip > 0 fixes the height; 0 leaves it free. Components may pass no paint function and
  // override paintCanvas instead.
  canvasWidget(QWidget* parent, int heightDip, PaintFunc paint = nullptr);

  // Regions of the current paint: emptied before every paint and refilled by it. Where regions
  // overlap, the one added last wins.
  std::vector<hitRegion> regions;
  int hover = 0;  // region under the pointer
  int down = 0;   // region where the left button went down
  std::function<void(int id)> onClick;

  void addRegion(int id, QRect r) { regions.push_back({id, r}); }
  // The id of the last added region containing the device-pixel point, or 0.
  int hitTest(int x, int y) const;
  // Stores the hovered region, sets the hand cursor over a region and the arrow elsewhere, and
  // repaints; nothing happens when id is the current one.
  void setHover(int id);

  // Device pixels per DIP of the widget's window, read on every call.
  double ratio() const { return devicePixelRatioF(); }
  int px(double v) const { return pxAt(v, ratio()); }
  double pxf(double v) const { return v * ratio(); }

  // Paints the cached background layer over bounds: rasterised by draw only when key or the
  // pixel size differs from the cached layer's, then drawn unscaled at bounds' origin.
  void drawShapes(QPainter& p, QRect bounds, const std::string& key, const std::function<void(gfx::Canvas&)>& draw);
  // How many times the layer has been rasterised (repaints that reused it do not count).
  int layerBuilds() const { return layerBuilds_; }

  // One line, vertically centred, cut with an ellipsis when too wide. Ampersands are literal.
  void text(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, QRect r, Align a = Align::Left) const;
  // Word-wrapped from the top of (x, y, w, h); the last line that fits ends with an ellipsis
  // when more text follows.
  void textWrap(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, int x, int y, int w, int h,
                Align a = Align::Left) const;
  // The lines textWrap draws: wrapped at w pixels, as many as fit in h (at least one), the last
  // one cut with an ellipsis when text is left over.
  std::vector<QString> wrapLines(std::string_view s, const QFont& f, int w, int h) const;
  // The size in device pixels the text takes, on one line or wrapped at widthLimit; (0, 0) for
  // an empty string.
  QSize measure(std::string_view s, const QFont& f, int widthLimit, bool wrap) const;
  // The font at this widget's pixel density (its size in device pixels).
  QFont pixelFont(const QFont& f) const;

protected:
  virtual void paintCanvas(QPainter& p, QRect bounds);

  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  // Re-evaluates the hover for the pointer at pos (DIPs) after the content moved under it.
  void refreshHover(QPointF pos);
  QPoint toPixels(QPointF logical) const;

private:
  PaintFunc paint_;
  QPixmap bmp_;
  std::string bmpKey_;
  int layerBuilds_ = 0;
};

}  // namespace veltrin::ui
