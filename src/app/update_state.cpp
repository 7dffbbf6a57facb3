/*
 * Turns the App's update fields into what the views show: the banner's visibility, tone, message,
 * button and progress bar, the failure text and the tray entry. UpdateBannerFor picks the case
 * from updPhase. It uses offerText for the idle and checking phases and UpdateFailedText for a
 * failed attempt.
 */
#include "app/update_state.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "platform/desktop.h"
#include "update/apply.h"
#include "update/launch.h"

namespace veltrin::app {

const Error ErrUpdateUntrusted = errors::New("update is not trusted");

namespace {

// Characters, not bytes: release notes are any language's text.
size_t characters(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte character
  // counts once.
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string offerText(const update::Result& u) {
  std::string version = u.Version.String();
  std::string text = i18n::T(u.Required ? "update.required" : "update.available", version);
  std::string notes = update::NotesFor(u.Manifest, i18n::Current());
  // Notes of kUpdateNotesLimit characters or more are left out entirely rather than cut short.
  if (!notes.empty() && characters(notes) < kUpdateNotesLimit) text += " – " + notes;
  return text;
}

}  // namespace

bool UpdateUntrusted(const Error& err) {
  return update::IsUntrusted(err) || errors::Is(err, ErrUpdateUntrusted) ||
         errors::Is(err, update::ErrInstallerNotSigned) || errors::Is(err, update::ErrUnexpectedPublisher);
}

std::string UpdateFailedText(const Error& err) {
  if (UpdateUntrusted(err)) return i18n::T("update.untrusted");
  // Only the two elevation errors show their own text; every other failure gets the generic
  // message.
  if (errors::Is(err, platform::ErrElevationUnavailable) || errors::Is(err, platform::ErrElevationRefused)) {
    return i18n::Message(err);
  }
  return i18n::T("update.failed");
}

UpdateBanner UpdateBannerFor(const App& a) {
  UpdateBanner b;
  if (!a.upd) return b;
  const update::Result& u = *a.upd;
  bool busy = a.updPhase == updDownloading || a.updPhase == updStarting || a.updPhase == updFailed;
  // A dismissed version hides the banner unless the update is required or an attempt is under way
  // or has failed, so dismissing never hides progress or an error.
  b.visible = u.Version.String() != a.updDismissed || u.Required || busy;
  if (!b.visible) return b;
  const BannerTone base = u.Required ? BannerTone::Amber : BannerTone::Accent;
  switch (a.updPhase) {
    case updDownloading: {
      double p = std::clamp(a.updProgress, 0.0, 1.0);
      b.tone = base;
      // The clamped progress is truncated, not rounded: 0.999 shows 99, and only 1.0 shows 100.
      b.message = i18n::T("update.downloading", u.Version.String(), static_cast<int>(std::trunc(100 * p)));
      b.progress = p;
      break;
    }
    case updStarting:
      b.tone = base;
      b.message = i18n::T("update.starting");
      b.progress = 1;
      break;
    case updFailed:
      b.tone = BannerTone::Red;
      b.message = UpdateFailedText(a.updTrust);
      b.action = i18n::T("update.action");
      b.closable = true;
      break;
    // The idle and checking phases show the offer; a required update gets no close box.
    default:
      b.tone = base;
      b.message = offerText(u);
      b.action = i18n::T("update.action");
      b.closable = !u.Required;
  }
  return b;
}

std::string UpdateMenuText(const App& a) {
  return a.upd ? i18n::T("update.tray_menu", a.upd->Version.String()) : std::string();
}

}  // namespace veltrin::app
