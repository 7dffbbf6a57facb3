/*
 * Hosts one custom-painted part inside a Qt widget. paintEvent switches the QPainter to device
 * pixels, snaps its origin and hands the part a QtPainter. That painter sends shapes to
 * drawShapes, which keeps a pixmap layer rebuilt only when its key or size changes, and sends text
 * to drawText and drawTextWrap, which draw fresh text on every paint. Pointer, key, wheel and
 * resize events are turned into device pixels and passed to the part. The Surface methods let the
 * part measure and wrap text, ask for paints and run a timer. Measuring and drawing both use the
 * Wrapped layout, so the measured lines match the drawn ones.
 */
#include "ui/qt/canvas_widget.h"

#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTransform>
#include <QWheelEvent>

#include <cmath>

namespace veltrin::ui {
namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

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
  // Each line is created until the layout reports an invalid line, and every line gets the same
  // width, so the line count grows with the text.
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

// The font at dpi 96 · ratio (its size in device pixels).
QFont fontAt(const QFont& f, double ratio) {
  QFont out(f);
  const double dpi = 96 * ratio;
  // The pixel size is 96·ratio·points/72, for example 12 pt at ratio 1.5 gives 144·12/72 = 24 px.
  // It is clamped to at least 1.
  out.setPixelSize(std::max(1, static_cast<int>(dpi * f.pointSizeF() / 72)));
  return out;
}

// Unwrapped text gives its advance by one font height. Wrapped text gives the widest line rounded
// up by lines times font height, with the width limit clamped to at least 1.
QSize measureAt(std::string_view s, const QFont& pf, int widthLimit, bool wrap) {
  if (s.empty()) return QSize(0, 0);
  if (!wrap) {
    const QFontMetrics fm(pf);
    return QSize(fm.horizontalAdvance(qs(s)), fm.height());
  }
  Wrapped wrapped(qs(s), pf, std::max(1, widthLimit));
  double widest = 0;
  for (int i = 0; i < wrapped.layout.lineCount(); ++i) {
    widest = std::max(widest, wrapped.layout.lineAt(i).naturalTextWidth());
  }
  // Lines are drawn one font height apart (see drawTextWrap).
  return QSize(static_cast<int>(std::ceil(widest)), wrapped.layout.lineCount() * QFontMetrics(pf).height());
}

// One paint of a hosted part: the layer and the text through the widget's QPainter.
class QtPainter : public Painter {
public:
  // Holds references only, so it must not outlive the paintEvent that creates it, including the
  // font function on that stack frame.
  QtPainter(CanvasHost& host, QPainter& p, const std::function<const QFont&(Font)>& font)
      : host_(host), p_(p), font_(font) {}
  QPainter& qpainter() { return p_; }
  void shapes(Rect bounds, const std::string& key, const std::function<void(gfx::Canvas&)>& draw) override {
    host_.drawShapes(p_, toQRect(bounds), key, draw);
  }
  void text(std::string_view s, Font f, gfx::NRGBA c, Rect r, Align a) override {
    host_.drawText(p_, s, font_(f), c, toQRect(r), a);
  }
  void textWrap(std::string_view s, Font f, gfx::NRGBA c, int x, int y, int w, int h, Align a) override {
    host_.drawTextWrap(p_, s, font_(f), c, x, y, w, h, a);
  }

private:
  CanvasHost& host_;
  QPainter& p_;
  const std::function<const QFont&(Font)>& font_;
};

}  // namespace

QRect toQRect(const Rect& r) { return QRect(r.x, r.y, r.w, r.h); }
Rect fromQRect(const QRect& r) { return Rect{r.x(), r.y(), r.width(), r.height()}; }

CanvasHost::CanvasHost(QWidget* parent, const uiFonts* fonts) : QWidget(parent), fonts_(fonts) {
  // Opaque painting means Qt does not clear the area first, so each paint must cover the whole
  // widget. Mouse tracking delivers moves with no button held, which the part needs for hover.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  QObject::connect(&ticker_, &QTimer::timeout, this, [this] {
    if (tick_) tick_();
  });
}

// The part receives this widget as its Surface. A focusable part gets keyboard focus, and a part
// with a preferred width gets a fixed size, as sizeHint reports.
void CanvasHost::host(Painted* part) {
  part_ = part;
  part->attach(this);
  if (part->focusable()) setFocusPolicy(Qt::StrongFocus);
  if (part->preferredWidthDip() > 0) setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

const QFont& CanvasHost::font(Font f) const {
  // A static empty font keeps the returned reference valid when no fonts were given.
  static const QFont none;
  return fonts_ ? fonts_->of(f) : none;
}

QPoint CanvasHost::toPixels(QPointF logical) const {
  const double r = pixelRatio();
  // Flooring maps a position to the pixel it lies in, for example 10.5 at ratio 1.25 gives 13.125,
  // so pixel 13.
  return QPoint(static_cast<int>(std::floor(logical.x() * r)), static_cast<int>(std::floor(logical.y() * r)));
}

void CanvasHost::paintEvent(QPaintEvent*) {
  if (!part_) return;
  QPainter p(this);
  // Everything below works in device pixels: undo the ratio Qt applies so that one unit is one
  // pixel of the backing store, and shapes and text land on whole pixels at any ratio.
  const double r = pixelRatio();
  p.scale(1 / r, 1 / r);
  // At a fractional ratio a child can start between two device pixels; snap the origin so that
  // the layer's pixels map one to one onto the backing store's.
  const QTransform t = p.deviceTransform();
  p.translate(std::round(t.dx()) - t.dx(), std::round(t.dy()) - t.dy());
  // Rounding up covers the last partial pixel, for example a width of 101 at ratio 1.25 gives
  // 126.25, so 127.
  const Rect bounds{0, 0, static_cast<int>(std::ceil(width() * r)), static_cast<int>(std::ceil(height() * r))};
  const std::function<const QFont&(Font)> fontOf = [this](Font f) -> const QFont& { return font(f); };
  QtPainter painter(*this, p, fontOf);
  part_->paintAll(painter, bounds);
}

void CanvasHost::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = toPixels(e->position());
  if (part_) part_->pointerMove(pt.x(), pt.y());
}

void CanvasHost::mousePressEvent(QMouseEvent* e) {
  // Only the left button reaches the part. Other buttons are dropped and not passed on to QWidget.
  if (e->button() != Qt::LeftButton || !part_) return;
  const QPoint pt = toPixels(e->position());
  part_->pointerPress(pt.x(), pt.y());
}

void CanvasHost::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !part_) return;
  const QPoint pt = toPixels(e->position());
  part_->pointerRelease(pt.x(), pt.y());
}

void CanvasHost::leaveEvent(QEvent*) {
  if (part_) part_->pointerLeave();
}

void CanvasHost::keyPressEvent(QKeyEvent* e) {
  // Space, Return and Enter become Activate. A key the part does not consume goes to QWidget's
  // default handling.
  const bool activate = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (part_ && part_->keyPress(activate ? Key::Activate : Key::Other)) return;
  QWidget::keyPressEvent(e);
}

void CanvasHost::wheelEvent(QWheelEvent* e) {
  // An unused wheel event goes on to the parent. A used one means the content moved under the
  // pointer, so the hover is recomputed.
  if (!part_ || !part_->wheel(e->angleDelta().y())) {
    QWidget::wheelEvent(e);
    return;
  }
  refreshHover(e->position());
  e->accept();
}

void CanvasHost::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (part_) part_->resized();
}

void CanvasHost::refreshHover(QPointF pos) {
  // The regions belong to the last paint; paint now so that they match the new content.
  repaint();
  if (!part_) return;
  const QPoint pt = toPixels(pos);
  // Outside the widget the hover id is 0. Inside it, the part's hit test on the pixel position
  // decides.
  part_->setHover(rect().contains(pos.toPoint()) ? part_->hitTest(pt.x(), pt.y()) : 0);
}

QSize CanvasHost::sizeHint() const {
  if (part_ && part_->preferredWidthDip() > 0) return QSize(part_->preferredWidthDip(), minimumHeight());
  return QWidget::sizeHint();
}

QSize CanvasHost::minimumSizeHint() const {
  // The minimum equals the hint, so layouts cannot squeeze a fixed-width part.
  if (part_ && part_->preferredWidthDip() > 0) return sizeHint();
  return QWidget::minimumSizeHint();
}

void CanvasHost::drawShapes(QPainter& p, QRect bounds, const std::string& key,
                            const std::function<void(gfx::Canvas&)>& draw) {
  if (bounds.isEmpty()) return;
  // The layer is rebuilt only when none exists yet, the key changed, or the pixel size changed.
  // Other paints reuse the pixmap as it is.
  if (bmp_.isNull() || bmpKey_ != key || bmp_.size() != bounds.size()) {
    gfx::Canvas c = gfx::New(bounds.width(), bounds.height());
    draw(c);
    // The QImage wraps the canvas pixels, and fromImage copies them into the pixmap, so the canvas
    // can go out of scope afterwards.
    const QImage img(c.Img.Pix.data(), c.W(), c.H(), c.Img.Stride, QImage::Format_RGBA8888_Premultiplied);
    QPixmap next = QPixmap::fromImage(img);
    // On a failed conversion the old layer and key stay in place, nothing is drawn, and no build
    // is counted.
    if (next.isNull()) return;
    bmp_ = std::move(next);
    bmpKey_ = key;
    ++layerBuilds_;
  }
  p.drawPixmap(bounds.topLeft(), bmp_);
}

QFont CanvasHost::pixelFont(const QFont& f) const { return fontAt(f, pixelRatio()); }

void CanvasHost::drawText(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, QRect r, Align a) const {
  if (s.empty() || r.width() <= 0) return;
  const QFont pf = pixelFont(f);
  // The text is elided on the right to fit the rectangle's width.
  const QString line = QFontMetrics(pf).elidedText(qs(s), Qt::ElideRight, r.width());
  p.setFont(pf);
  p.setPen(toQColor(c));
  p.drawText(r, static_cast<int>(horizontal(a) | Qt::AlignVCenter | Qt::TextSingleLine), line);
}

std::vector<QString> CanvasHost::wrapLines(std::string_view s, const QFont& f, int w, int h) const {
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
  // At least one line is kept even when h is shorter than a line, unless the layout produced none.
  fit = std::max(fit, std::min(count, 1));
  for (int i = 0; i < fit; ++i) {
    const QTextLine line = layout.lineAt(i);
    // The last line that fits takes the rest of the text, cut with an ellipsis.
    out.push_back(i + 1 == fit && fit < count ? fm.elidedText(all.mid(line.textStart()).simplified(), Qt::ElideRight, w)
                                              : all.mid(line.textStart(), line.textLength()).trimmed());
  }
  return out;
}

void CanvasHost::drawTextWrap(QPainter& p, std::string_view s, const QFont& f, gfx::NRGBA c, int x, int y, int w, int h,
                              Align a) const {
  const std::vector<QString> lines = wrapLines(s, f, w, h);
  if (lines.empty()) return;
  const QFont pf = pixelFont(f);
  const QFontMetrics fm(pf);
  p.setFont(pf);
  p.setPen(toQColor(c));
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each baseline sits one font height below the last, offset by the ascent from the box top.
    const double base = y + static_cast<double>(i) * fm.height() + fm.ascent();
    p.drawText(QPointF(alignedX(a, x, w, fm.horizontalAdvance(lines[i])), base), lines[i]);
  }
}

QSize CanvasHost::measure(std::string_view s, const QFont& f, int widthLimit, bool wrap) const {
  // Uses the widget's own density, while measureText uses the ratio the caller passes.
  return measureAt(s, pixelFont(f), widthLimit, wrap);
}

// ---- Surface

Size CanvasHost::measureText(std::string_view s, Font f, int widthLimit, bool wrap, double ratio) const {
  const QSize q = measureAt(s, fontAt(font(f), ratio), widthLimit, wrap);
  return Size{q.width(), q.height()};
}

std::vector<std::string> CanvasHost::wrapText(std::string_view s, Font f, int w, int h) const {
  std::vector<std::string> out;
  for (const QString& line : wrapLines(s, font(f), w, h)) out.push_back(line.toStdString());
  return out;
}

std::string CanvasHost::upperCase(std::string_view s) const { return qs(s).toUpper().toStdString(); }

void CanvasHost::requestPaint(bool now) {
  if (now) {
    // repaint paints at once, and update schedules a paint that Qt may merge with others.
    repaint();
  } else {
    update();
  }
}

void CanvasHost::setPointerHand(bool hand) { setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor); }

void CanvasHost::setHeightDip(int dip) {
  // A value of zero or less is ignored, so the height stays as it was.
  if (dip > 0) setFixedHeight(dip);
}

void CanvasHost::setTip(std::string_view tip) { setToolTip(qs(tip)); }

void CanvasHost::setAccessibleText(std::string_view name, std::string_view description) {
  setAccessibleName(qs(name));
  setAccessibleDescription(qs(description));
}

void CanvasHost::startTicker(std::chrono::milliseconds period, std::function<void()> tick) {
  tick_ = std::move(tick);
  // Calling again replaces the callback and restarts the timer with the new period in whole
  // milliseconds.
  ticker_.start(static_cast<int>(period.count()));
}

// ---- canvasWidget

canvasWidget::canvasWidget(QWidget* parent, int heightDip, PaintFunc paint, const uiFonts* fonts)
    : CanvasHost(parent, fonts), paint_(std::move(paint)) {
  setFixedHeightDip(heightDip);
  // The widget is its own part, so paint reaches paintCanvas.
  host(this);
}

// The cast requires the painter to be the QtPainter that paintEvent builds.
void canvasWidget::paint(Painter& p, Rect bounds) { paintCanvas(static_cast<QtPainter&>(p).qpainter(), toQRect(bounds)); }

void canvasWidget::paintCanvas(QPainter& p, QRect bounds) {
  if (paint_) paint_(p, *this, bounds);
}

}  // namespace veltrin::ui
