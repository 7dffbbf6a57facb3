// Mouse input for canvas widgets in device pixels (the unit of their hit regions), whatever
// device pixel ratio the test runs at.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "ui/qt/canvas_widget.h"

namespace veltrin::ui::testing {

// The DIP point that lands on device pixel (x, y).
inline QPoint at(const CanvasHost& w, int x, int y) {
  const double r = w.pixelRatio();
  return QPoint(static_cast<int>((x + 0.5) / r), static_cast<int>((y + 0.5) / r));
}

// Sent straight to the widget: on X11 QTest moves the real pointer, whose events arrive later.
inline void move(CanvasHost& w, int x, int y) {
  const QPointF p = at(w, x, y);
  QMouseEvent e(QEvent::MouseMove, p, w.mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
  QApplication::sendEvent(&w, &e);
}
inline void press(CanvasHost& w, int x, int y, Qt::MouseButton b = Qt::LeftButton) {
  QTest::mousePress(&w, b, {}, at(w, x, y));
}
inline void release(CanvasHost& w, int x, int y, Qt::MouseButton b = Qt::LeftButton) {
  QTest::mouseRelease(&w, b, {}, at(w, x, y));
}
inline void wheel(CanvasHost& w, QPoint pos, int delta) {
  QWheelEvent e(pos, w.mapToGlobal(QPointF(pos)), QPoint(), QPoint(0, delta), Qt::NoButton, {}, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(&w, &e);
}
// Paints the widget now, so that its regions are those of its current state.
inline void paint(QWidget& w) {
  w.repaint();
  QApplication::processEvents();
}

}  // namespace veltrin::ui::testing
