// me, servers and account (language, deletion).
#include "api/models.h"
#include "devbackend/crypto.h"
#include "devbackend/replies.h"
#include "devbackend/server.h"
#include "devbackend/totp.h"

namespace veltrin::devbackend {
namespace {

// Used to build the rate-limit key, so one address in different letter cases shares one counter.
std::string lowerASCII(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "sv", "pt-BR": two or three letters, optionally a region of two letters or three digits.
bool languageCode(std::string_view s) {
  // Each part must be two or three ASCII letters or digits.
  auto letters = [](std::string_view t, size_t lo, size_t hi) {
    if (t.size() < lo || t.size() > hi) return false;
    for (char c : t) {
      if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  size_t dash = s.find('-');
  // Only the first dash splits: "pt-BR" passes, "zh-Hant-TW" fails because its second part
  // "Hant-TW" is seven characters and contains a dash.
  if (dash == std::string_view::npos) return letters(s, 2, 3);
  return letters(s.substr(0, dash), 2, 3) && letters(s.substr(dash + 1), 2, 3);
}

void me(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  // Content-Language comes from the caller's chosen language, since the body itself carries no
  // texts.
  SendJSON(res, 200, MeJSON(b, c->account));
  res.set_header("Content-Language", c->lang);
}

void servers(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  base::OrderedJson out = base::OrderedJson::array();
  for (const ServerRow& s : b.store().Servers()) {
    api::Server r;
    r.ID = s.id;
    r.Name = s.name;
    r.CountryCode = s.countryCode;
    r.City = s.city;
    r.Endpoint = s.endpoint;
    r.PublicKey = s.publicKey;
    // When the server's peers can't be read it is reported offline and LoadPeers keeps its
    // default.
    std::optional<std::vector<PeerState>> peers = b.ServerPeers(s);
    r.Online = peers && !s.offline;
    if (peers) r.LoadPeers = static_cast<int>(peers->size());
    out.push_back(api::ToJSON(r));
  }
  SendJSON(res, 200, out);
}

void setLanguage(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  base::Json body;
  if (!ParseBody(req, res, body)) return;
  std::string language;
  if (!DecodeBody(res, base::ObjectDecoder("account").Member("language", language), body)) return;
  if (!languageCode(language)) return SendValidation(res, "language", "not a language code", "value_error");
  // The code is stored as sent, without changing its letter case.
  b.store().SetLanguage(c->account.id, language);
  SendNoContent(res);
}

void deleteAccount(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  base::Json body;
  if (!ParseBody(req, res, body)) return;
  bool confirm = false;
  std::string password;
  std::optional<std::string> totp;
  base::ObjectDecoder dec("account deletion");
  dec.Member("confirm", confirm).Member("password", password).Member("totp", totp);
  if (!DecodeBody(res, dec, body)) return;
  const Account& a = c->account;
  // Checked in order: confirmation, admin account, rate limit, password, second factor; only a
  // wrong password or a wrong code counts as a failed attempt.
  if (!confirm) return SendCode(res, 400, "confirmation_required", c->lang);
  if (a.admin) return SendCode(res, 403, "admin_account", c->lang);
  std::string key = lowerASCII(a.email);
  // The same lowercased e-mail key as login, so failures here and failures at login count toward
  // one limit.
  if (b.LoginBlocked(key)) return SendCode(res, 429, "rate_limited", c->lang);
  if (!VerifyPassword(a.passwordHash, password)) {
    b.LoginFailed(key);
    return SendCode(res, 400, "invalid_password", c->lang);
  }
  if (a.totpSecret && !a.totpSecret->empty()) {
    // A missing code is refused without counting as a failed attempt.
    if (!totp || totp->empty()) return SendCode(res, 400, "totp_required", c->lang);
    if (!CheckTotp(*a.totpSecret, *totp, b.Now())) {
      b.LoginFailed(key);
      return SendCode(res, 400, "totp_invalid", c->lang);
    }
  }
  // The account's devices are handed to RemoveDevices while the account row still exists; only
  // then is the row deleted.
  b.RemoveDevices(b.store().Devices(a.id));
  b.store().DeleteAccount(a.id);
  SendNoContent(res);
}

}  // namespace

base::OrderedJson MeJSON(Backend& b, const Account& a) {
  api::Me m;
  m.Email = a.email;
  m.TwoFactor = a.totpSecret && !a.totpSecret->empty();
  m.Language = a.language;
  api::SubscriptionInfo& s = m.Subscription;
  s.Active = a.subActive;
  s.State = a.subState;
  s.Plan = a.plan;
  s.PlanName = a.planName;
  if (a.expiresAt) {
    s.ExpiresAt = api::Time::FromUnix(*a.expiresAt);
    std::int64_t left = *a.expiresAt - b.Now();
    // Whole days, rounded down: 129600 seconds left (1.5 days) gives 1, and an expiry in the past
    // gives 0.
    s.DaysLeft = left > 0 ? static_cast<int>(left / 86400) : 0;
  }
  s.MaxDevices = a.maxDevices;
  // Counts the devices currently stored for the account.
  s.DevicesUsed = static_cast<int>(b.store().Devices(a.id).size());
  return api::ToJSON(m);
}

void InstallAccountRoutes(httplib::Server& http, Backend& b) {
  using Q = const httplib::Request&;
  using R = httplib::Response&;
  // The handlers keep a reference to b, so the backend must outlive this server.
  http.Get("/api/v1/me", [&b](Q q, R r) { me(b, q, r); });
  http.Get("/api/v1/servers", [&b](Q q, R r) { servers(b, q, r); });
  http.Patch("/api/v1/account", [&b](Q q, R r) { setLanguage(b, q, r); });
  http.Delete("/api/v1/account", [&b](Q q, R r) { deleteAccount(b, q, r); });
}

}  // namespace veltrin::devbackend
