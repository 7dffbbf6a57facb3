// How the update state looks on screen: the banner of the main window, the tray menu entry and
// the status line of the settings dialog, decided from plain values so that the presentation
// can be checked without any window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "gfx/color.h"

namespace veltrin::ui {

enum updatePhase { updIdle = 0, updChecking = 1, updDownloading = 2, updStarting = 3, updFailed = 4 };

struct updateInfo {
  updatePhase phase = updIdle;
  bool known = false;      // an update is offered
  std::string version;     // its version text
  bool required = false;   // the running version is no longer supported
  std::string notes;       // release notes in the interface language
  double progress = 0;     // 0..1 while downloading
  bool dismissed = false;  // the banner of this version was closed
  bool checkFailed = false;
  bool trustFailure = false;  // the last failure was an unsigned or foreign installer or manifest
  std::optional<std::chrono::system_clock::time_point> lastCheck;
};

struct bannerView {
  bool visible = false;
  gfx::NRGBA tone{};
  std::string message, action;
  bool closable = false;
  double progress = -1;
};

struct statusView {
  std::string text;
  gfx::NRGBA color{};
};

// The update banner of the main window.
bannerView updateBanner(const updateInfo& u);
// The settings dialog's status line under the version.
statusView updateStatus(const updateInfo& u);
// The check button reacts unless a check, download or installer start is under way.
bool updateCheckEnabled(const updateInfo& u);
// The "update now" button shows while an update is offered and nothing runs.
bool updateNowVisible(const updateInfo& u);
// The tray menu's entry text; empty hides the entry.
std::string updateTrayEntry(const updateInfo& u);

}  // namespace veltrin::ui
