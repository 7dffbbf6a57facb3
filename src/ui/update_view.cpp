/*
 * Turns an updateInfo snapshot into what the screen shows: the banner's tone, text, action and
 * progress, the settings status line with its colour, the states of two buttons and the tray
 * entry. Each function reads only its argument, translated strings and the local clock, so the
 * presentation can be decided without a window.
 */
#include "ui/update_view.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "i18n/i18n.h"
#include "ui/theme.h"

namespace veltrin::ui {

namespace {

// Release notes longer than this stay out of the banner.
constexpr size_t kMaxBannerNotes = 90;

// Floor of the clamped fraction in percent: 0.999 gives 99, 1.7 gives 100 and −0.2 gives 0.
int percent(double progress) { return static_cast<int>(std::floor(100 * std::clamp(progress, 0.0, 1.0))); }

size_t codePoints(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes, so each code point counts once; e.g.
  // "é" in two bytes counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// hh:mm (24-hour) in the local time zone.
std::string clock(std::chrono::system_clock::time_point t) {
  // Cut to whole seconds since the epoch; fromSecsSinceEpoch gives local time.
  const qint64 secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return QDateTime::fromSecsSinceEpoch(secs).toString("HH:mm").toStdString();
}

}  // namespace

bannerView updateBanner(const updateInfo& u) {
  bannerView b;
  // While an update is known, a download, an installer start or a failure keeps the banner even
  // after it was dismissed, and a required update is never hidden by dismissal.
  bool busy = u.phase == updDownloading || u.phase == updStarting || u.phase == updFailed;
  b.visible = u.known && (!u.dismissed || u.required || busy);
  if (!b.visible) return b;
  // A required update tints the banner amber and an optional one takes the accent; a failure below
  // overrides either with red.
  gfx::NRGBA base = u.required ? darkAmber : colAccent;
  b.tone = base;
  switch (u.phase) {
    case updDownloading:
      b.message = i18n::T("update.downloading", u.version, percent(u.progress));
      b.progress = std::clamp(u.progress, 0.0, 1.0);
      return b;
    case updStarting:
      b.message = i18n::T("update.starting");
      b.progress = 1;
      return b;
    case updFailed:
      b.tone = darkRed;
      b.message = i18n::T(u.trustFailure ? "update.untrusted" : "update.failed");
      b.action = i18n::T("update.action");
      b.closable = true;
      return b;
    default:
      b.message = i18n::T(u.required ? "update.required" : "update.available", u.version);
      // Notes are appended only when short: 90 code points fit and 91 do not.
      if (!u.notes.empty() && codePoints(u.notes) <= kMaxBannerNotes) b.message += " – " + u.notes;
      b.action = i18n::T("update.action");
      // A required update's banner cannot be closed.
      b.closable = !u.required;
      return b;
  }
}

statusView updateStatus(const updateInfo& u) {
  // Checked in order of priority: a running check, download, start or failure first, then an
  // offered update, then a failed check, then the time of the last check.
  if (u.phase == updChecking) return {i18n::T("update.checking"), colMuted};
  if (u.phase == updDownloading && u.known) {
    return {i18n::T("update.downloading", u.version, percent(u.progress)), colMuted};
  }
  if (u.phase == updStarting) return {i18n::T("update.starting"), colMuted};
  if (u.phase == updFailed) return {i18n::T(u.trustFailure ? "update.untrusted" : "update.failed"), colRed};
  if (u.known) return {i18n::T("update.available", u.version), colNavy};
  if (u.checkFailed) return {i18n::T("update.check_failed"), colRed};
  // Without a recorded check, the line below stays empty.
  if (u.lastCheck) {
    return {i18n::T("update.uptodate") + " " + i18n::T("update.last_checked", clock(*u.lastCheck)), colMuted};
  }
  return {"", colMuted};
}

bool updateCheckEnabled(const updateInfo& u) {
  return u.phase != updChecking && u.phase != updDownloading && u.phase != updStarting;
}

bool updateNowVisible(const updateInfo& u) { return u.known && (u.phase == updIdle || u.phase == updFailed); }

std::string updateTrayEntry(const updateInfo& u) { return u.known ? i18n::T("update.tray_menu", u.version) : ""; }

}  // namespace veltrin::ui
