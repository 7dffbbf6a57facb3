// The strip that says plainly when the kill switch keeps the computer offline while nothing is
// connected, with one button that restores normal internet. The home page and the sign-in page
// each carry one: a blocked computer cannot even sign in.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>

#include "ui/qt/flat_button.h"
#include "ui/qt/home_page.h"
#include "ui/qt/login_page.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

class BlockedStrip : public QWidget {
public:
  BlockedStrip(QWidget* parent, const uiFonts& fonts, std::function<void()> onRestore);
  // A hidden strip placed in the home page below its banners, above the connection disc.
  static BlockedStrip* IntoHome(HomePage* home, const uiFonts& fonts, std::function<void()> onRestore);
  // A hidden strip placed at the top of the sign-in page, above the badge.
  static BlockedStrip* IntoLogin(LoginPage* login, const uiFonts& fonts, std::function<void()> onRestore);
  // busy: the service is being asked; the button waits.
  void setBusy(bool busy);

  QLabel* title;
  QLabel* text;
  FlatButton* restore;
};

}  // namespace veltrin::ui
