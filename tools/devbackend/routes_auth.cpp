// auth/login, auth/refresh and auth/logout.
#include "api/models.h"
#include "devbackend/crypto.h"
#include "devbackend/replies.h"
#include "devbackend/server.h"
#include "devbackend/totp.h"

namespace veltrin::devbackend {
namespace {

struct LoginBody {
  std::string email, password;
  std::optional<std::string> totp, deviceLabel, platform, language;
};

// Issues a new pair of tokens: the caller gets the tokens, the store only their digests.
struct IssuedTokens {
  std::string access, refresh;
  TokenDigests digests;
};

IssuedTokens issue(Backend& b) {
  // The prefixes let an access token ("vta_") and a refresh token ("vtr_") be told apart at a
  // glance.
  IssuedTokens t{RandomToken("vta_"), RandomToken("vtr_"), {}};
  std::int64_t now = b.Now();
  // Both expiries are computed from the same moment: now plus the access TTL, and now plus the
  // refresh TTL.
  t.digests = {TokenDigest(t.access), TokenDigest(t.refresh), now + b.options().accessTTL,
               now + b.options().refreshTTL};
  return t;
}

void sendTokens(Backend& b, httplib::Response& res, const IssuedTokens& t, std::int64_t sessionID) {
  api::TokenResponse r;
  r.AccessToken = t.access;
  r.TokenType = "bearer";
  r.ExpiresAt = api::Time::FromUnix(t.digests.accessExpires);
  // Uses a fresh clock reading, so ExpiresIn can come out a second or so below the access TTL.
  r.ExpiresIn = t.digests.accessExpires - b.Now();
  r.RefreshToken = t.refresh;
  r.RefreshExpiresAt = api::Time::FromUnix(t.digests.refreshExpires);
  r.SessionID = sessionID;
  SendJSON(res, 200, api::ToJSON(r));
}

std::string lowerASCII(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void login(Backend& b, const httplib::Request& req, httplib::Response& res) {
  base::Json body;
  if (!ParseBody(req, res, body)) return;
  LoginBody in;
  base::ObjectDecoder dec("login");
  dec.Member("email", in.email).Member("password", in.password).Member("totp", in.totp);
  dec.Member("device_label", in.deviceLabel).Member("platform", in.platform).Member("language", in.language);
  if (!DecodeBody(res, dec, body)) return;
  // The decoder accepts an empty string, so empty e-mail and password are refused here as missing.
  if (in.email.empty()) return SendValidation(res, "email", "field required", "missing");
  if (in.password.empty()) return SendValidation(res, "password", "field required", "missing");

  // Before the account is known, the reply language comes from the body's "language" and then the
  // request header.
  std::string lang = ReplyLanguage(req, in.language.value_or(""));
  // The rate-limit key is lowercased; the store lookup is given the e-mail exactly as sent.
  std::string key = lowerASCII(in.email);
  if (b.LoginBlocked(key)) return SendCode(res, 429, "rate_limited", lang);

  std::optional<Account> a = b.store().AccountByEmail(in.email);
  // The password is checked before anything about the account is told, and an unknown e-mail
  // takes as long as a wrong password.
  bool ok = a ? VerifyPassword(a->passwordHash, in.password) : (BurnPasswordCheck(in.password), false);
  if (!ok) {
    b.LoginFailed(key);
    return SendCode(res, 400, "invalid_credentials", lang);
  }
  // Once the password is right, the account's stored language is used, or the body's when the
  // account has none.
  lang = ReplyLanguage(req, a->language.empty() ? in.language.value_or("") : a->language);
  // A blocked account is only reported to a caller who gave the right password.
  if (a->banned) return SendCode(res, 403, "account_banned", lang);
  if (a->totpSecret && !a->totpSecret->empty()) {
    // A missing code does not count as a failed attempt; a wrong one does.
    if (!in.totp || in.totp->empty()) return SendCode(res, 400, "totp_required", lang);
    if (!CheckTotp(*a->totpSecret, *in.totp, b.Now())) {
      b.LoginFailed(key);
      return SendCode(res, 400, "totp_invalid", lang);
    }
  }
  // The body's language is saved only when the account has none yet and the value is at most eight
  // characters long.
  if (a->language.empty() && in.language && !in.language->empty() && in.language->size() <= 8) {
    b.store().SetLanguage(a->id, *in.language);
  }
  IssuedTokens t = issue(b);
  // The store keeps only the digests and expiries; the plain tokens exist only in this reply.
  std::int64_t sessionID = b.store().CreateSession(a->id, t.digests, b.Now());
  sendTokens(b, res, t, sessionID);
  res.set_header("Content-Language", lang);
}

void refresh(Backend& b, const httplib::Request& req, httplib::Response& res) {
  base::Json body;
  if (!ParseBody(req, res, body)) return;
  std::string token;
  if (!DecodeBody(res, base::ObjectDecoder("refresh").Member("refresh_token", token), body)) return;
  // The account is unknown until the token is rotated, so only the request header decides the
  // language here.
  std::string lang = ReplyLanguage(req, "");
  if (token.empty()) return SendValidation(res, "refresh_token", "field required", "missing");
  // The new pair is made first so that its digests can be passed to Rotate; if rotation fails, the
  // pair is simply dropped.
  IssuedTokens t = issue(b);
  Session s;
  RefreshOutcome o = b.store().Rotate(TokenDigest(token), t.digests, b.Now(), s);
  // Every outcome other than Rotated gets the same 401, so the caller can't tell why the token was
  // refused.
  if (o != RefreshOutcome::Rotated) return SendCode(res, 401, "invalid_refresh_token", lang);
  std::optional<Account> a = b.store().AccountByID(s.accountID);
  if (!a) return SendCode(res, 401, "invalid_refresh_token", lang);
  if (a->banned) {
    // The session, now holding the new digests, is revoked so the tokens just issued can't be
    // used.
    b.store().RevokeSession(s.id);
    return SendCode(res, 403, "account_banned", ReplyLanguage(req, a->language));
  }
  sendTokens(b, res, t, s.id);
}

void logout(Backend& b, const httplib::Request& req, httplib::Response& res) {
  std::optional<Caller> c = b.Authorize(req, res);
  if (!c) return;
  bool removeDevice = false;
  // An empty body is allowed and means the device is kept.
  if (!req.body.empty()) {
    base::Json body;
    if (!ParseBody(req, res, body)) return;
    if (!DecodeBody(res, base::ObjectDecoder("logout").Member("remove_device", removeDevice), body)) return;
  }
  // The session's devices are removed before the session itself is revoked.
  if (removeDevice) b.RemoveDevices(b.store().SessionDevices(c->session.id));
  b.store().RevokeSession(c->session.id);
  SendNoContent(res);
}

}  // namespace

void InstallAuthRoutes(httplib::Server& http, Backend& b) {
  http.Post("/api/v1/auth/login", [&b](const httplib::Request& q, httplib::Response& r) { login(b, q, r); });
  http.Post("/api/v1/auth/refresh", [&b](const httplib::Request& q, httplib::Response& r) { refresh(b, q, r); });
  http.Post("/api/v1/auth/logout", [&b](const httplib::Request& q, httplib::Response& r) { logout(b, q, r); });
}

}  // namespace veltrin::devbackend
