// The notification-area icon: the plain or connected icon, a tooltip with the state, and the
// menu of common actions. Brought up to date after every render of the main view; a render that
// changes nothing it shows touches neither icon nor menu. Without a tray host (some desktops,
// a bare X server) the icon simply never appears and the window minimises instead of hiding.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>

#include "app/app.h"

namespace veltrin::ui {

// The longest tooltip, in code points.
inline constexpr int kTrayTipLimit = 120;

struct trayActions {
  std::function<void()> show;          // show the main window
  std::function<void()> openSettings;  // show, then the settings dialog
  std::function<void()> startUpdate;   // show, then download and install
};

class Tray {
public:
  // Creates the icon and its menu and shows the icon; an error when the icons cannot be made.
  static Result<std::unique_ptr<Tray>> Build(app::App& a, trayActions actions);

  // Icon, tooltip and menu from the App's state, its update offer included.
  void renderTray();
  // An information balloon; clicking it shows the window.
  void balloon(const std::string& title, const std::string& text);
  // Takes the icon out of the notification area before the program ends.
  void remove();

  // The state line: the headline, and the city while connected.
  std::string stateText() const;
  // "Veltrin: " and the state text, cut to kTrayTipLimit code points.
  static QString tooltip(const std::string& stateText);

  QSystemTrayIcon icon;
  QMenu menu;
  QIcon trayIcons[2];
  QAction *trayStatus, *trayToggle, *trayRestore, *trayOpen, *traySettings, *trayRenew, *trayUpdate, *traySignOut,
      *trayQuit;
  std::string lastTray;
  int updates = 0;  // renders that changed what the tray shows

private:
  Tray(app::App& a, trayActions actions);
  app::App& a_;
  trayActions actions_;
};

}  // namespace veltrin::ui
