// The strip of the home page that says plainly when the kill switch keeps the computer offline
// while nothing is connected, with one button that restores normal internet.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>

#include "ui/flat_button.h"
#include "ui/theme.h"

namespace veltrin::ui {

class BlockedStrip : public QWidget {
public:
  BlockedStrip(QWidget* parent, const uiFonts& fonts, std::function<void()> onRestore);
  // busy: the service is being asked; the button waits.
  void setBusy(bool busy);

  QLabel* title;
  QLabel* text;
  FlatButton* restore;
};

}  // namespace veltrin::ui
