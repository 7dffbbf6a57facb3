// The parts of the desktop view beyond the main window's pages: the tray icon, the settings and
// account dialogs and the strip offering to restore a blocked internet. The view hands its
// dialog calls and the end of each render to this object.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/app.h"
#include "ui/qt/account_dialogs.h"
#include "ui/qt/blocked_strip.h"
#include "ui/qt/desktop_view.h"
#include "ui/qt/home_page.h"
#include "ui/qt/settings_dialog.h"
#include "ui/qt/tray.h"

namespace veltrin::ui {

class ViewParts {
public:
  // window: the main window, owner of the dialogs; show brings it to the front.
  ViewParts(QWidget* window, app::App& a, const uiFonts& fonts, std::function<void()> show);
  ~ViewParts();

  // Creates the tray icon; its failure is the failure of the view's start.
  Error buildTray();
  // Puts the blocked-internet strip into the home page, below its banners.
  void attachHome(HomePage* home);
  // Puts the blocked-internet strip at the top of the sign-in page.
  void attachLogin(LoginPage* login);
  // Wires a built desktop view to new parts: the blocked strips, the tray (whose failure is
  // returned), the dialogs, the update banner and the first-hide balloon. The parts must be
  // destroyed before the view.
  static Result<std::unique_ptr<ViewParts>> Attach(DesktopView& view);
  // The update banner of the main window from the App's update state.
  void renderBanner(Banner* banner);
  // The tray and the strip from the App's state; the end of every render.
  void render();

  // app::View's dialog calls.
  void open(app::Dialog d);
  bool isOpen(app::Dialog d) const;
  void refresh(app::Dialog d);
  void close(app::Dialog d);
  void removeTray();

  // The yes/no question of the delete-account dialog (replaced by tests).
  askFn ask;

  QPointer<SettingsDialog> settingsDlg;
  QPointer<DeviceLimitDialog> limitDlg;
  QPointer<DeleteAccountDialog> deleteDlg;
  std::unique_ptr<Tray> tray;
  BlockedStrip* blocked = nullptr;       // on the home page
  BlockedStrip* loginBlocked = nullptr;  // on the sign-in page

private:
  void openSettings();
  void openDeleteAccount(QWidget* owner);
  void openDeviceLimit();

  QWidget* window_;
  app::App& a_;
  const uiFonts& fonts_;
  std::function<void()> show_;
};

}  // namespace veltrin::ui
