// The desktop window as the application core's screen: builds the main window with its header,
// pages and message bar, and brings every part up to date from the App's state in render. Boxes
// are modal message boxes that Escape closes; the clipboard is the system's.
//
// The tray icon, the settings and account dialogs and the update banner's content hook in
// through the few members marked as extension points below; without them the window works on
// its own (closing it minimises, dialogs are not offered).
#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "ui/qt/components.h"
#include "ui/qt/home_page.h"
#include "ui/qt/login_page.h"
#include "ui/qt/main_window.h"
#include "ui/qt/message_bar.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

// "↓ received    ↑ sent" while connected with a status; empty otherwise.
std::string trafficText(const app::App& a);
// How long the tunnel has been up at now ("mm:ss", from an hour on "h:mm:ss"); empty unless
// connected with a known start.
std::string connectedFor(const app::App& a, std::chrono::system_clock::time_point now);

class DesktopView : public app::View {
public:
  explicit DesktopView(app::App& a);
  ~DesktopView() override;
  DesktopView(const DesktopView&) = delete;
  DesktopView& operator=(const DesktopView&) = delete;

  // Builds the window and its pages and renders once; shows the window unless the App was
  // started hidden (where no tray icon can stand in for it, the window starts minimised).
  Error buildView();

  // ---- app::View
  void Render() override;
  bool Ask(std::string_view title, std::string_view text, app::Buttons buttons, app::Icon icon) override;
  bool SetClipboard(std::string_view text) override;
  void Show() override;
  void OpenDialog(app::Dialog d) override;
  bool DialogOpen(app::Dialog d) override;
  void RefreshDialog(app::Dialog d) override;
  void CloseDialog(app::Dialog d) override;
  void RemoveTray() override;
  bool WindowVisible() override;
  bool TrayPresent() override { return trayPresent && trayPresent(); }
  void Balloon(std::string_view title, std::string_view text) override {
    if (balloon) balloon(title, text);
  }

  void renderHero();
  void renderServers();
  // True when the connection state, the health note or the traffic shown changed since the
  // last call.
  bool visibleStatusChanged();

  // ---- extension points (tray, dialogs, update offer)
  // Whether a tray icon stands in for the hidden window; none by default.
  std::function<bool()> trayPresent;
  // Called at the end of every render (the tray's menu and icon follow the App's state).
  std::function<void()> renderTray;
  // Called in render before the pages (the update banner's content); the banner stays hidden
  // without it.
  std::function<void()> renderUpdate;
  // Dialogs by kind: open (returns after showing it), is-open, refresh from the App, close as
  // cancelled. Without them a dialog is not offered.
  struct DialogHooks {
    std::function<void(app::Dialog)> open;
    std::function<bool(app::Dialog)> isOpen;
    std::function<void(app::Dialog)> refresh;
    std::function<void(app::Dialog)> close;
  } dialogs;
  // Removes the tray icon before the program ends.
  std::function<void()> removeTray;
  // An information balloon from the tray icon.
  std::function<void(std::string_view, std::string_view)> balloon;

  // ---- the window's parts (UI thread only)
  app::App& a;
  uiFonts fonts;  // before the window: its widgets refer to these
  std::unique_ptr<MainWindow> mw;
  HeaderBar* header = nullptr;
  Banner* updBanner = nullptr;
  QWidget* pageLoading = nullptr;
  LoginPage* login = nullptr;
  HomePage* home = nullptr;
  MessageBar* msgBar = nullptr;
  // The message box on screen, if any (tests answer it).
  QPointer<QWidget> openBox;

private:
  QWidget* buildLoading();
  void buildHome();
  void showPage(QWidget* page, bool current);

  std::string serverKey_;
  std::string lastSig_;
  QTimer ticker_;
};

}  // namespace veltrin::ui
