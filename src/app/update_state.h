// The self-update state as the views show it: the phases of an update, and what the update
// banner, the tray menu entry and the settings section display, decided from the App's fields
// so that every view draws the same thing and the decisions are testable without widgets.
#pragma once

#include <chrono>
#include <string>

#include "base/errors.h"

namespace veltrin::app {

class App;

enum UpdPhase : int { updIdle = 0, updChecking = 1, updDownloading = 2, updStarting = 3, updFailed = 4 };

inline constexpr std::chrono::seconds kUpdateFirstCheck{20};
inline constexpr std::chrono::milliseconds kUpdateFirstCheckDemo{300};
inline constexpr std::chrono::hours kUpdateCheckPeriod{6};
inline constexpr std::chrono::seconds kUpdateCheckTimeout{30};
inline constexpr std::chrono::seconds kUpdateDownloadTimeout{900};
inline constexpr std::chrono::seconds kUpdateDeadline{1200};
inline constexpr std::chrono::hours kUpdateFolderMaxAge{24};
// Release notes are shown in the banner only when shorter than this.
inline constexpr size_t kUpdateNotesLimit = 91;

// "update is not trusted": the elevated update tool refused the files (its exit status
// kExitUntrusted) because they are not what the release key signed.
extern const Error ErrUpdateUntrusted;

// The banner's tones: the palette's accent, dark amber and dark red.
enum class BannerTone { Accent, Amber, Red };

struct UpdateBanner {
  bool visible = false;
  BannerTone tone = BannerTone::Accent;
  std::string message;
  std::string action;     // the button's label; empty: no button
  bool closable = false;  // the close box, which calls App::dismissUpdate
  double progress = -1;   // 0..1, or -1 for no progress bar
};

// True for the errors that mean the update was not what the release key signed (the banner's
// "update.untrusted"), as opposed to an update that failed for any other reason.
bool UpdateUntrusted(const Error& err);

// What a failed update attempt tells the user: "update.untrusted", the elevation's own message
// when administrator rights could not be asked for or were not granted, else "update.failed".
std::string UpdateFailedText(const Error& err);

// The banner for a's update fields, in the current language.
UpdateBanner UpdateBannerFor(const App& a);

// The tray menu's update entry ("update.tray_menu" with the version); empty when no update is
// known, and then the entry is hidden.
std::string UpdateMenuText(const App& a);

}  // namespace veltrin::app
