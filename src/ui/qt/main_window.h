// The application's single top-level window: titled "Veltrin", 440 DIPs wide and as tall as the
// work area allows, dark, with the brand icon. Closing it never ends the program: the window
// goes to the tray, or — where the desktop has no tray — is minimised, so it can always be
// brought back.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace veltrin::ui {

class MainWindow : public QWidget {
public:
  MainWindow();

  // The column the pages and bars are stacked in, top to bottom.
  QVBoxLayout* column() const { return column_; }
  // Shows, restores and raises the window.
  void bringToFront();

  // Whether a tray icon can take the window's place; the system's answer unless replaced.
  std::function<bool()> trayAvailable;
  // Called the first time in the process the window goes to the tray (for the hint balloon).
  std::function<void()> onFirstHide;
  bool shownHint() const { return shownHint_; }

protected:
  void closeEvent(QCloseEvent* e) override;
  // After every relayout the window is at least as tall as its column needs: strips and bars
  // that appear (the service strip, a message, the kill-switch strip) make it grow rather than
  // squeeze the hero under the cards below it.
  bool event(QEvent* e) override;

private:
  QVBoxLayout* column_;
  bool shownHint_ = false;
};

}  // namespace veltrin::ui
