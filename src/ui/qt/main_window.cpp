#include "ui/qt/main_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>

#include "gfx/brand.h"
#include "ui/qt/theme.h"
#include "ui/qt/window_rules.h"

namespace veltrin::ui {

MainWindow::MainWindow()
    : trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }), column_(new QVBoxLayout(this)) {
  setObjectName("Veltrin");
  setWindowTitle("Veltrin");
  const QImage icon = toQImage(gfx::imgAppIcon());
  if (!icon.isNull()) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(darkBg));
  setPalette(pal);
  setAutoFillBackground(true);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  setMinimumSize(400, kWindowMinHeight);
  resize(kWindowWidth, mainWindowHeight(workAreaHeight()));
}

bool MainWindow::event(QEvent* e) {
  const bool handled = QWidget::event(e);
  if (e->type() == QEvent::LayoutRequest) {
    // Wrapped texts (the strips, the message bar) need more height the narrower they are.
    const int content = column_->hasHeightForWidth() ? column_->totalMinimumHeightForWidth(width())
                                                     : column_->totalMinimumSize().height();
    const int need = std::max(kWindowMinHeight, content);
    // A larger minimum also resizes a shorter window; a smaller one leaves the size as it is.
    if (minimumHeight() != need) setMinimumHeight(need);
  }
  return handled;
}

void MainWindow::bringToFront() {
  if (isMinimized()) {
    showNormal();
  } else {
    show();
  }
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // Quitting is only possible from the program's own menu; closing keeps it running.
  e->ignore();
  if (!trayAvailable || !trayAvailable()) {
    showMinimized();
    return;
  }
  hide();
  if (!shownHint_) {
    shownHint_ = true;
    if (onFirstHide) onFirstHide();
  }
}

}  // namespace veltrin::ui
