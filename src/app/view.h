// The application's screen as the core drives it: redraw from the App's state, message and
// question boxes, the clipboard, the main window and the dialogs. The desktop interface, the
// command-line client and the tests implement it; every call comes on the UI thread.
#pragma once

#include <string_view>

namespace veltrin::app {

enum class Icon { Information, Warning, Error, Question };
enum class Buttons { OK, OKCancel, YesNo };
enum class Dialog { Settings, DeviceLimit, DeleteAccount };

class View {
public:
  virtual ~View() = default;
  // Draws the App's current state.
  virtual void Render() = 0;
  // A modal box; true when the user chose OK or Yes.
  virtual bool Ask(std::string_view title, std::string_view text, Buttons buttons, Icon icon) = 0;
  // Puts text on the clipboard; false when that failed.
  virtual bool SetClipboard(std::string_view text) = 0;
  // Shows, restores and raises the main window.
  virtual void Show() = 0;
  // Opens a dialog over the main window (the device-limit dialog reads App::deviceLimit).
  virtual void OpenDialog(Dialog d) = 0;
  virtual bool DialogOpen(Dialog d) = 0;
  // Re-reads the App's state into an open dialog.
  virtual void RefreshDialog(Dialog d) = 0;
  // Closes an open dialog as cancelled.
  virtual void CloseDialog(Dialog d) = 0;
  // Removes the tray icon before the program ends.
  virtual void RemoveTray() = 0;

  // What the update flow asks of the screen; a view without a tray icon keeps the defaults.
  // True while the main window is on screen rather than hidden in the tray.
  virtual bool WindowVisible() { return true; }
  // True when a tray icon exists that can show a balloon.
  virtual bool TrayPresent() { return false; }
  // An information balloon from the tray icon.
  virtual void Balloon(std::string_view /*title*/, std::string_view /*text*/) {}
  // Redraws what shows the update state (banner, tray entry); by default the whole screen.
  virtual void RenderUpdate() { Render(); }
};

}  // namespace veltrin::app
