/*
 * Implements canvasWidget, which paints in device pixels and hit-tests what it painted. paintEvent
 * empties regions, scales the painter to device pixels, snaps its origin to a whole pixel, and
 * passes bounds to paintCanvas, which calls the paint function. The paint function refills regions
 * through addRegion. The mouse handlers convert DIP positions with toPixels and hit-test those
 * regions, so hover and clicks are only correct after a paint. drawShapes keeps one rasterised
 * layer per key and size, and the text helpers use pixelFont so text sizes match the device-pixel
 * coordinates.
 */
#include "ui/canvas_widget.h"

#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTransform>

#include <cmath>

#include "ui/theme.h"

namespace veltrin::ui {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Align::Left and any value the switch does not list fall through to left alignment.
Qt::Alignment horizontal(Align a) {
  switch (a) {
    case Align::Center:
      return Qt::AlignHCenter;
    case Align::Right:
      return Qt::AlignRight;
    case Align::Left:
      break;
  }
  return Qt::AlignLeft;
}

int alignedX(Align a, int x, int w, double lineWidth) {
  switch (a) {
    case Align::Center:
      return x + static_cast<int>(std::lround((w - lineWidth) / 2));
    case Align::Right:
      return x + w - static_cast<int>(std::ceil(lineWidth));
    case Align::Left:
      break;
  }
  return x;
}

// A text laid out in lines of at most width pixels; long words break anywhere rather than
// overflow the box.
struct Wrapped {
  QTextLayout layout;
  // Every line gets the same width, and createLine returns an invalid line once the text is used
  // up, which ends the loop.
  Wrapped(const QString& s, const QFont& f, int width) : layout(s, f) {
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
    }
    layout.endLayout();
  }
};

}  // namespace

// At ratio 1.25, 10 DIPs is 12.5 and becomes 13; at ratio 1, 1.5 DIPs becomes 2.
int pxAt(double v, double ratio) { return static_cast<int>(std::lround(v * ratio)); }

canvasWidget::canvasWidget(QWidget* parent, int heightDip, PaintFunc paint)
    : QWidget(parent), paint_(std::move(paint)) {
  // Qt does not clear the background before painting, so the paint function must cover every pixel
  // of bounds.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Move events then arrive without a pressed button, which the hover tracking needs.
  setMouseTracking(true);
  if (heightDip > 0) setFixedHeight(heightDip);
}

int canvasWidget::hitTest(int x, int y) const {
  // The search runs from the back, so among overlapping regions the one added last wins.
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) {
    if (it->contains(x, y)) return it->id;
  }
  return 0;
}

void canvasWidget::setHover(int id) {
  if (id == hover) return;
  hover = id;
  // The repaint lets painters draw the hovered state.
  setCursor(id != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

QPoint canvasWidget::toPixels(QPointF logical) const {
  const double r = ratio();
  return QPoint(static_cast<int>(std::floor(logical.x() * r)), static_cast<int>(std::floor(logical.y() * r)));
}

void canvasWidget::paintEvent(QPaintEvent*) {
  // Regions from the previous paint must not survive, because the paint function adds them anew.
  regions.clear();
  QPainter p(this);
  // Everything below works in device pixels: undo the ratio Qt applies so that one unit is one
  // pixel of the backing store, and shapes and text land on whole pixels at any ratio.
  const double r = ratio();
  p.scale(1 / r, 1 / r);
  // At a fractional ratio a child can start between two device pixels; snap the origin so that
  // the layer's pixels map one to one onto the backing store's.
  const QTransform t = p.deviceTransform();
  // If the device offset is 12.5, it is rounded to 13 and the painter shifts by 0.5.
  p.translate(std::round(t.dx()) - t.dx(), std::round(t.dy()) - t.dy());
  // A width of 101 DIPs at ratio 1.25 is 126.25 px, which rounds up to 127, so the last partial
  // pixel is included.
  const QRect bounds(0, 0, static_cast<int>(std::ceil(width() * r)), static_cast<int>(std::ceil(height() * r)));
  paintCanvas(p, bounds);
}

void canvasWidget::paintCanvas(QPainter& p, QRect bounds) {
  if (paint_) paint_(p, *this, bounds);
}

void canvasWidget::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = toPixels(e->position());
  setHover(hitTest(pt.x(), pt.y()));
}

void canvasWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = toPixels(e->position());
  // Remembers which region the press started on; 0 if it started outside every region.
  down = hitTest(pt.x(), pt.y());
}

void canvasWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pt = toPixels(e->position());
  const int id = hitTest(pt.x(), pt.y());
  const int pressed = down;
  down = 0;
  // A click fires only when the left button is released over the same non-zero region it was
  // pressed on; down is reset on every left release.
  if (id != 0 && id == pressed && onClick) onClick(id);
}

void canvasWidget::leaveEvent(QEvent*) { setHover(0); }

void canvasWidget::refreshHover(QPointF pos) {
  // The regions belong to the last paint; paint now so that they match the new content.
  repaint();
  const QPoint pt = toPixels(pos);
  // pos is in DIPs, so the widget-bounds test uses it directly. Outside the widget, the hover
  // becomes 0.
  setHover(rect().contains(pos.toPoint()) ? hitTest(pt.x(), pt.y()) : 0);
}

void canvasWidget::drawShapes(QPainter& p, QRect bounds, const std::string& key,
                              const std::function<void(gfx::Canvas&)>& draw) {
  if (bounds.isEmpty()) return;
  // The layer is rebuilt when there is no pixmap yet, the key changed, or the pixel size changed;
  // otherwise the cached pixmap is drawn as it is.
  if (bmp_.isNull() || bmpKey_ != key || bmp_.size() != bounds.size()) {
    gfx::Canvas c = gfx::New(bounds.width(), bounds.height());
    draw(c);
    // The QImage views the canvas's own buffer, so the pixmap has to be made while c is still
    // alive.
    const QImage img(c.Img.Pix.data(), c.W(), c.H(), c.Img.Stride, QImage::Format_RGBA8888_Premultiplied);
    QPixmap next = QPixmap::fromImage(img);
    // When conversion fails, nothing is drawn, and the previous layer, its key and the build count
    // stay as they were.
    if (next.isNull()) return;
    bmp_ = std::move(next);
    bmpKey_ = key;
    ++layerBuilds_;
  }
  p.drawPixmap(bounds.topLeft(), bmp_);
}

QFont canvasWidget::pixelFont(const QFont& f) const {
  QFont out(f);
  const double dpi = 96 * ratio();
  // Points become pixels at 96 DPI times the ratio. For example, 10 pt at ratio 1.5 is 144·10/72,
  // which is 20 px. The result is truncated and is never below 1.
  out.setPixelSize(std::max(1, static_cast<int>(dpi * f.pointSizeF() / 72)));
  return out;
}

void canvasWidget::text(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, QRect r, Align a) const {
  if (s.empty() || r.width() <= 0) return;
  const QFont pf = pixelFont(f);
  // The text is elided only when it is wider than r; otherwise it is drawn whole.
  const QString line = QFontMetrics(pf).elidedText(qs(s), Qt::ElideRight, r.width());
  p.setFont(pf);
  p.setPen(toQColor(c));
  p.drawText(r, static_cast<int>(horizontal(a) | Qt::AlignVCenter | Qt::TextSingleLine), line);
}

std::vector<QString> canvasWidget::wrapLines(std::string_view s, const QFont& f, int w, int h) const {
  std::vector<QString> out;
  if (s.empty() || w <= 0) return out;
  const QFont pf = pixelFont(f);
  const QString all = qs(s);
  Wrapped wrapped(all, pf, w);
  const QTextLayout& layout = wrapped.layout;
  const QFontMetrics fm(pf);
  const int count = layout.lineCount();
  int fit = 0;
  while (fit < count && (fit + 1) * fm.height() <= h) ++fit;
  // If the text produced any line, at least one is kept, even when h is smaller than one font
  // height.
  fit = std::max(fit, std::min(count, 1));
  for (int i = 0; i < fit; ++i) {
    const QTextLine line = layout.lineAt(i);
    // The last line that fits takes the rest of the text, cut with an ellipsis.
    out.push_back(i + 1 == fit && fit < count ? fm.elidedText(all.mid(line.textStart()).simplified(), Qt::ElideRight, w)
                                              : all.mid(line.textStart(), line.textLength()).trimmed());
  }
  return out;
}

void canvasWidget::textWrap(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, int x, int y, int w, int h,
                            Align a) const {
  const std::vector<QString> lines = wrapLines(s, f, w, h);
  if (lines.empty()) return;
  const QFont pf = pixelFont(f);
  const QFontMetrics fm(pf);
  p.setFont(pf);
  p.setPen(toQColor(c));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Baselines are one font height apart starting at y plus the ascent, which is the same spacing
    // measure assumes.
    const double base = y + static_cast<double>(i) * fm.height() + fm.ascent();
    p.drawText(QPointF(alignedX(a, x, w, fm.horizontalAdvance(lines[i])), base), lines[i]);
  }
}

QSize canvasWidget::measure(std::string_view s, const QFont& f, int widthLimit, bool wrap) const {
  if (s.empty()) return QSize(0, 0);
  const QFont pf = pixelFont(f);
  if (!wrap) {
    const QFontMetrics fm(pf);
    return QSize(fm.horizontalAdvance(qs(s)), fm.height());
  }
  // widthLimit is clamped to at least 1 pixel. The width returned is the widest line's natural
  // width, rounded up.
  Wrapped wrapped(qs(s), pf, std::max(1, widthLimit));
  double widest = 0;
  for (int i = 0; i < wrapped.layout.lineCount(); ++i) {
    widest = std::max(widest, wrapped.layout.lineAt(i).naturalTextWidth());
  }
  // Lines are drawn one font height apart (see textWrap).
  return QSize(static_cast<int>(std::ceil(widest)), wrapped.layout.lineCount() * QFontMetrics(pf).height());
}

}  // namespace veltrin::ui
