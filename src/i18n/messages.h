// The sentences the user reads: any error as one message, backend and service error codes as
// catalogue texts, the subscription as a card and a banner, the tunnel's health as a note,
// byte counts as sizes, and the texts of account deletion. All in the current language.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/errors.h"
#include "api/models.h"
#include "base/errors.h"
#include "base/timefmt.h"
#include "i18n/i18n.h"
#include "ipc/client.h"
#include "ipc/protocol.h"

namespace veltrin::i18n {

// The tone of a subscription card or banner (drawn green, amber and red).
enum Severity : int {
  SeverityOK = 0,
  SeverityWarning = 1,
  SeverityCritical = 2,
};

// The message for any error: an api::Error or ipc::ServiceError anywhere in its chain by its
// code, "svc.not_running" for ipc::ErrServiceNotRunning, "elevation.unavailable" and
// "elevation.refused" for the elevation failures of those names, else "err.generic"; empty for
// no error.
std::string Message(const Error& err);

// The text of "err.<code>" when the Swedish catalogue has that key; empty otherwise.
std::string CodeText(std::string_view code);

// True when the backend's own message is not empty and in the current language (an answer
// without a language counts as Swedish).
bool serverTextFits(const api::Error& err);

// The message for a backend error, by kind; the backend's own text only where it fits or is
// the most specific text there is.
std::string APIMessage(const api::Error& err);

// The message for a refused service request, by code; the service's own text is never shown.
std::string ServiceMessage(const ipc::ServiceError& err);

struct SubscriptionCard {
  std::string title;
  std::string detail;  // plan and validity joined by " · "; empty when neither is known
  Severity severity = SeverityOK;
  std::string action;
};

// The home page's subscription card; the expiry date is taken in zone.
SubscriptionCard Subscription(const api::SubscriptionInfo& info, const Zone& zone = {});

struct SubscriptionBanner {
  std::string text;  // empty: no banner
  std::string action;
  Severity severity = SeverityOK;
};

// The home page's banner: none while more than a week is left.
SubscriptionBanner Banner(const api::SubscriptionInfo& info);

// A note under the headline while connected: the handshake is awaited (after 15 s) or stale
// (after 180 s); empty when all is well or the tunnel is not connected.
std::string HealthNote(const std::optional<ipc::Status>& status, base::SystemTime now);

// A traffic counter as "1023 B", "12 kB", "1.5 MB" or "1.00 GB" (units of 1024, half-to-even
// rounding), with a decimal comma in every language but English.
std::string Bytes(std::uint64_t count);

// The delete-account dialog's text for a failed deletion.
std::string DeleteAccountError(const Error& err);

// The delete-account dialog's explanation, naming the account when its e-mail is known.
std::string DeleteAccountText(std::string_view email);

// The notice after a deletion.
std::string AccountDeleted();

}  // namespace veltrin::i18n
