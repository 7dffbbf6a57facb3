/*
 * Turns errors and backend codes into sentences in the current language. Message is the entry
 * point: it hands an api::Error to APIMessage and a ServiceError to ServiceMessage, and maps known
 * sentinel errors to fixed keys. APIMessage uses serverTextFits and CodeText to choose between the
 * backend's own text and the catalogue's. DeleteAccountError narrows this for the deletion dialog:
 * a fixed set of codes gets its own "del.err.<code>" text, and any other code falls back to
 * Message.
 */
#include "i18n/messages.h"

#include <map>

#include "platform/desktop.h"

namespace veltrin::i18n {
namespace {

// Backend codes that have a deletion text of their own ("del.err.<code>").
bool hasDeletionText(std::string_view code) {
  // The seven codes with deletion texts. Any other code, including the empty one, falls back to
  // the general message.
  for (std::string_view c : {"invalid_password", "totp_required", "totp_invalid", "confirmation_required",
                             "admin_account", "account_banned", "rate_limited"}) {
    if (code == c) return true;
  }
  return false;
}

}  // namespace

std::string Message(const Error& err) {
  if (!err) return {};
  // The api::Error check runs first, so a chain that carries both kinds is reported as a backend
  // error.
  if (auto api = errors::As<api::Error>(err)) return APIMessage(*api);
  if (auto svc = errors::As<ipc::ServiceError>(err)) return ServiceMessage(*svc);
  if (errors::Is(err, ipc::ErrServiceNotRunning)) return T("svc.not_running");
  if (errors::Is(err, platform::ErrElevationUnavailable)) return T("elevation.unavailable");
  if (errors::Is(err, platform::ErrElevationRefused)) return T("elevation.refused");
  return T("err.generic");
}

std::string CodeText(std::string_view code) {
  if (code.empty()) return {};
  const std::string key = "err." + std::string(code);
  // Whether the code is known depends on the Swedish catalogue. A key that is missing in the
  // current language still gets text through T's fallback rather than showing the bare key.
  if (!HasKey("sv", key)) return {};
  return T(key);
}

bool serverTextFits(const api::Error& err) {
  if (err.Message.empty()) return false;
  // Match normalises the backend's tag before the comparison, so "sv-SE" becomes "sv". With the
  // current language "en", a message tagged "sv" does not fit.
  return Match(err.Lang.empty() ? "sv" : err.Lang) == Current();
}

std::string APIMessage(const api::Error& err) {
  switch (err.Kind) {
    case api::KindAPI: {
      // Texts are tried in this order: the backend text when it fits, the catalogue text for the
      // code, the backend text in another language, then a generic text with the status number.
      if (serverTextFits(err)) return err.Message;
      if (std::string text = CodeText(err.Code); !text.empty()) return text;
      if (!err.Message.empty()) return err.Message;
      return T("err.server_status", err.Status);
    }
    case api::KindValidation:
      return T("err.validation", err.Message);
    case api::KindHTTP:
      // Every status from 500 up shares one server-down text. Lower statuses show their number.
      return err.Status >= 500 ? T("err.server_down") : T("err.unexpected_status", err.Status);
    case api::KindNotLoggedIn:
      return T("err.not_logged_in");
    case api::KindSessionEnded:
      // A session that ended with code "account_banned" gets its own text. Any other code reads as
      // a plain logout.
      return T(err.Code == "account_banned" ? "err.account_banned" : "err.logged_out");
    case api::KindNetwork:
      return T("err.network");
    default:
      return T("err.decoding");
  }
}

std::string ServiceMessage(const ipc::ServiceError& err) {
  static const std::map<std::string, std::string, std::less<>> keys = {
      {ipc::code::kUnauthorized, "svc.unauthorized"},
      {ipc::code::kInvalidConfig, "svc.invalid_config"},
      // A configuration the tunnel refused is, for the user, the same invalid configuration.
      {ipc::code::kTunnelConfig, "svc.invalid_config"},
      {ipc::code::kResolveFailed, "svc.resolve_failed"},
      {ipc::code::kEndpointNotAllowed, "svc.endpoint_not_allowed"},
      {ipc::code::kUnsupportedVersion, "svc.unsupported_version"},
      {ipc::code::kTunnelTimeout, "svc.tunnel_timeout"},
      {ipc::code::kTunnelStopped, "svc.tunnel_stopped"},
      {ipc::code::kTunnelAddress, "svc.tunnel_address"},
      {ipc::code::kTunnelGaveUp, "svc.tunnel_gave_up"},
  };
  auto it = keys.find(err.Code);
  // Any code missing from the table gets the generic "svc.failed", and the service's Message is
  // never used.
  return T(it == keys.end() ? "svc.failed" : it->second);
}

std::string DeleteAccountError(const Error& err) {
  const std::string code = api::CodeOf(err);
  if (!hasDeletionText(code)) return Message(err);
  const std::optional<api::Error> api = api::AsError(err);
  // An answer without a language tag is not accepted here, even though serverTextFits counts it as
  // Swedish. An untagged backend message therefore never replaces the deletion text.
  if (api && !api->Lang.empty() && serverTextFits(*api)) return api->Message;
  return T("del.err." + code);
}

std::string DeleteAccountText(std::string_view email) {
  return email.empty() ? T("del.text") : T("del.text_email", email);
}

std::string AccountDeleted() { return T("del.done"); }

}  // namespace veltrin::i18n
