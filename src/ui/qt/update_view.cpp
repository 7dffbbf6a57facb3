/*
 * Turns the App's update fields into what the settings dialog shows: the status line with its
 * colour, whether the check button reacts, and whether the update-now button shows. It also maps
 * banner tones to colours. updateStatus tests the states in a fixed priority, so an earlier match
 * hides the later ones.
 */
#include "ui/qt/update_view.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

namespace {

QDateTime local(std::chrono::system_clock::time_point t) {
  // Drops fractions of a second and reads the time in the local time zone.
  return QDateTime::fromSecsSinceEpoch(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// hh:mm (24-hour) in the local time zone.
std::string clock(std::chrono::system_clock::time_point t) { return local(t).toString("HH:mm").toStdString(); }

// hh:mm today, else the date too (a program left running for days).
std::string when(std::chrono::system_clock::time_point t) {
  QDateTime d = local(t);
  if (d.date() == QDate::currentDate()) return d.toString("HH:mm").toStdString();
  return d.toString("yyyy-MM-dd HH:mm").toStdString();
}

}  // namespace

statusView updateStatus(const app::App& a) {
  if (!a.updatesBuiltIn()) return {i18n::T("update.disabled"), colMuted};
  if (a.updPhase == app::updChecking) return {i18n::T("update.checking"), colMuted};
  if (a.updPhase == app::updDownloading && a.upd) {
    // Clamped, then floored, so 0.996 shows 99 and not 100; values below 0 show 0.
    const int percent = static_cast<int>(std::floor(100 * std::clamp(a.updProgress, 0.0, 1.0)));
    return {i18n::T("update.downloading", a.upd->Version.String(), percent), colMuted};
  }
  if (a.updPhase == app::updStarting) return {i18n::T("update.starting"), colMuted};
  if (a.updPhase == app::updFailed) {
    return {app::UpdateFailedText(a.updTrust), colRed};
  }
  // A known offer outranks a failed check.
  if (a.upd) return {i18n::T("update.available", a.upd->Version.String()), colNavy};
  if (a.updCheckFailed) {
    std::string text = i18n::T("update.check_failed");
    if (a.updLastCheck) text += " " + i18n::T("update.last_success", when(*a.updLastCheck));
    // Red only when a manual check failed; a background failure stays muted.
    return {text, a.updCheckManual ? colRed : colMuted};
  }
  if (a.updLastCheck) {
    return {i18n::T("update.uptodate") + " " + i18n::T("update.last_checked", clock(*a.updLastCheck)), colMuted};
  }
  // An empty line when no check has ever succeeded or failed.
  return {"", colMuted};
}

bool updateCheckEnabled(const app::App& a) {
  return a.updatesBuiltIn() && a.updPhase != app::updChecking && a.updPhase != app::updDownloading && a.updPhase != app::updStarting;
}

bool updateNowVisible(const app::App& a) {
  // Hidden while a check, download or installer start runs, and whenever no update is offered.
  return a.upd && (a.updPhase == app::updIdle || a.updPhase == app::updFailed);
}

gfx::NRGBA bannerColor(app::BannerTone tone) {
  switch (tone) {
    case app::BannerTone::Amber:
      return darkAmber;
    case app::BannerTone::Red:
      return darkRed;
    default:
      // Tones other than Amber and Red use the accent colour.
      return colAccent;
  }
}

}  // namespace veltrin::ui
