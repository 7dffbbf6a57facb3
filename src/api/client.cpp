/*
 * Builds each backend request from the base address, path, query and headers, sends it through the
 * HTTP doer, and turns answers outside 200–299 into classified errors and successful bodies into
 * records. Authorized calls use the stored access token. They refresh it first when it has 60 s or
 * less left, and once more when the backend answers 401 token_expired or invalid_token. Refreshes
 * are serialised by refreshMu and the store's own lock, and read the tokens again so concurrent
 * callers share one new pair. When the backend refuses the refresh, rejects the retried token or
 * reports a ban, the tokens are cleared and the session-ended handler starts on a thread of its
 * own, which the destructor joins.
 */
#include "api/client.h"

#include <algorithm>
#include <cctype>

namespace veltrin::api {
namespace {

// Tokens expiring within this margin are refreshed before use, so a request does not leave with a
// token about to lapse on the way.
constexpr auto kFreshMargin = std::chrono::seconds(60);

bool isBlank(std::string_view s) {
  for (char c : s) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The RFC 3986 unreserved characters, which are never escaped in a path or a query.
bool unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Percent-encodes every byte outside the unreserved set and `keep`; form encoding writes a
// space as "+".
std::string escape(std::string_view s, std::string_view keep, bool form) {
  // Upper-case hex digits. Each escaped byte becomes '%' plus its high and low nibble, so the
  // UTF-8 bytes 0xC3 0xA9 give "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Paths keep '/' so segments stay apart, plus ':' '@' and the sub-delimiters; '?' and '#' are
// escaped so they cannot start a query or fragment. Query keys and values keep nothing extra, so
// '&' and '=' inside them are escaped and spaces become '+'.
std::string escapePath(std::string_view p) { return escape(p, "/:@!$&'()*+,;=", false); }
std::string escapeQuery(std::string_view q) { return escape(q, "", true); }

// "de-CH, en;q=0.5" -> "de".
std::string primaryLanguage(std::string_view header) {
  // Only the first list entry counts. It loses surrounding blanks and everything from the first
  // '-', then is lower-cased: " FR-ca " gives "fr". An empty or all-blank first entry gives an
  // empty result.
  std::string_view first = header.substr(0, header.find(','));
  size_t b = first.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  first = first.substr(b, first.find_last_not_of(" \t") - b + 1);
  std::string out(first.substr(0, first.find('-')));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only these two 401 codes earn one refresh and resend; every other error goes back to the caller
// after the ban check in call.
bool isRefreshable(const Error& e) {
  return e.Status == 401 && (e.Code == "token_expired" || e.Code == "invalid_token");
}

// The reason becomes the Code of a status-0 error, which CodeOf reports for this kind.
veltrin::Error sessionEnded(const std::string& reason) { return MakeError(KindSessionEnded, 0, reason, ""); }

}  // namespace

// The thread list is taken under the lock and joined outside it, so handlersMu is not held while
// waiting for handlers to finish.
Client::~Client() {
  std::vector<std::thread> running;
  {
    std::lock_guard lk(handlersMu);
    running.swap(handlers);
  }
  for (std::thread& t : running) t.join();
}

// Guarded because endSessionLocked copies the handler from whichever thread ends the session.
void Client::SetSessionEndedHandler(std::function<void(const std::string&)> f) {
  std::lock_guard lk(sessionEndedMu);
  onSessionEnded = std::move(f);
}

// A trailing '/' of the base path is dropped, so ".../x/" and ".../x" both give
// ".../x/api/v1/<path>". Keys come sorted from std::map: {b:"1 2", a:"&"} gives "?a=%26&b=1+2".
std::string Client::url(std::string_view path, const Query& query) const {
  std::string base = BaseURL.Path;
  if (!base.empty() && base.back() == '/') base.pop_back();
  std::string out = BaseURL.Scheme + "://" + BaseURL.Host + base + "/api/v1/" + escapePath(path);
  std::string q;
  for (const auto& [k, v] : query) {
    if (!q.empty()) q += '&';
    q += escapeQuery(k) + "=" + escapeQuery(v);
  }
  if (!q.empty()) out += "?" + q;
  return out;
}

Result<Request> Client::newRequest(const base::Context& ctx, std::string_view method, std::string_view path,
                                   const Query& query, const std::optional<base::OrderedJson>& body) const {
  // Without a host there is no URL to send to, so the call fails before any header is built.
  if (BaseURL.Host.empty()) return errors::New("new request: no backend address");
  Request req;
  req.Ctx = ctx;
  req.Method = std::string(method);
  req.URL = url(path, query);
  // Every response body is capped at kMaxResponseBody (4 MiB) by the doer.
  req.MaxBody = kMaxResponseBody;
  if (body) {
    req.Body = base::Marshal(*body);
    SetHeader(req.Header, "Content-Type", "application/json");
  }
  SetHeader(req.Header, "Accept", "application/json");
  SetHeader(req.Header, "User-Agent", UserAgent);
  if (AcceptLanguage) {
    if (std::string lang = AcceptLanguage(); !lang.empty()) SetHeader(req.Header, "Accept-Language", lang);
  }
  return req;
}

veltrin::Error Client::perform(const Request& req, const Output* out) {
  // Transport failures, a missing doer included, are KindNetwork with status 0. The doer's own
  // error is kept as Cause.
  if (!HTTP) return MakeError(KindNetwork, 0, "", "no HTTP client");
  Result<Response> res = HTTP->Do(req);
  if (!res) {
    Error e(KindNetwork, 0, "", res.error().Text());
    e.Cause = res.error();
    return e.Value();
  }
  const Response& r = *res;
  // Any status outside 200–299 is classified from the body. The primary tag of Content-Language is
  // attached, so "de-CH" gives Lang "de".
  if (r.Status < 200 || r.Status > 299) {
    Error e = FromResponse(r.Status, r.Body);
    if (std::string lang = HeaderValue(r.Header, "Content-Language"); !lang.empty()) e.Lang = primaryLanguage(lang);
    return e.Value();
  }
  // Nothing is decoded when the caller wants no record, on 204, or on a blank body; the target
  // record then keeps its old value. A body that is not JSON or does not fit the record becomes
  // KindDecoding, prefixed with the record's type name.
  if (!out || r.Status == 204 || isBlank(r.Body)) return {};
  Result<base::Json> doc = base::ParseJSON(r.Body);
  veltrin::Error err = doc ? out->Decode(*doc) : doc.error();
  if (err) return MakeError(KindDecoding, 0, "", std::string(out->Type) + ": " + err.Text());
  return {};
}

// With no store there are no tokens, which callers treat as not logged in.
std::optional<Tokens> Client::storedTokens() {
  if (!Store) return std::nullopt;
  return Store->Tokens();
}

// True only with more than 60 s left, so a token expiring in exactly 60 s is refreshed.
bool Client::freshFor60s(const Tokens& t) { return t.AccessExpiresAt.Sub(Time::FromSystem(Now())) > kFreshMargin; }

veltrin::Error Client::authorizedPerform(Request& req, const std::string& token, const Output* out) {
  SetHeader(req.Header, "Authorization", "Bearer " + token);
  return perform(req, out);
}

// Unauthorized requests go out once. Authorized ones get a token, refreshed if needed, and are
// sent. A refreshable 401 triggers a refresh against the token just used and a resend. A second
// 401 of any code then ends the session. Network and decoding errors come back untouched.
veltrin::Error Client::call(const base::Context& ctx, std::string_view method, std::string_view path,
                            const Query& query, bool authorized, const std::optional<base::OrderedJson>& body,
                            const Output* out) {
  Result<Request> req = newRequest(ctx, method, path, query, body);
  if (!req) return req.error();
  if (!authorized) return perform(*req, out);
  Result<std::string> token = validAccessToken(ctx);
  if (!token) return token.error();
  veltrin::Error err = authorizedPerform(*req, *token, out);
  auto apiErr = errors::As<Error>(err);
  if (!apiErr || apiErr->Kind != KindAPI) return err;
  if (isRefreshable(*apiErr)) {
    // Passing the rejected token lets refresh see whether another caller has already replaced it.
    Result<Tokens> fresh = refresh(ctx, *token);
    if (!fresh) return fresh.error();
    // The request is built again from the same arguments and then given the fresh token.
    Result<Request> again = newRequest(ctx, method, path, query, body);
    if (!again) return again.error();
    err = authorizedPerform(*again, fresh->Access, out);
    apiErr = errors::As<Error>(err);
    if (apiErr && apiErr->Status == 401) {
      // A 401 without a code still ends the session; it is reported as invalid_token.
      std::string reason = apiErr->Code.empty() ? "invalid_token" : apiErr->Code;
      endSession(reason);
      return sessionEnded(reason);
    }
  }
  // A ban ends the session whichever attempt it answered.
  if (apiErr && apiErr->Code == "account_banned") endSession("account_banned");
  return err;
}

Result<std::string> Client::validAccessToken(const base::Context& ctx) {
  std::optional<Tokens> t = storedTokens();
  if (!t) return MakeError(KindNotLoggedIn, 0, "", "");
  if (freshFor60s(*t)) return t->Access;
  Result<Tokens> fresh = refresh(ctx, t->Access);
  if (!fresh) return fresh.error();
  return fresh->Access;
}

Result<Tokens> Client::refresh(const base::Context& ctx, const std::string& stale) {
  // refreshMu makes refreshes in this process run one after another.
  std::lock_guard lk(refreshMu);
  // Other programs may share the store: its lock spans them, and the tokens are read again
  // under it. A store whose lock cannot be had for another reason is refreshed without it.
  Result<std::shared_ptr<void>> shared = Store ? Store->LockRefresh(ctx) : std::shared_ptr<void>();
  // Only a lock failure during cancellation or a passed deadline stops the refresh, and it is
  // reported as a network error.
  if (!shared && ctx.Done()) return MakeError(KindNetwork, 0, "", shared.error().Text());
  std::optional<Tokens> t = storedTokens();
  if (!t) return MakeError(KindNotLoggedIn, 0, "", "");
  // Two callers both saw token A expire. The first refreshes to B; the second reads B here, sees
  // that it differs from A and is fresh, and returns it without a second request.
  if (t->Access != stale && freshFor60s(*t)) return *t;  // another caller refreshed meanwhile
  // Counted before sending, so a refresh that fails is counted too.
  refreshCount.fetch_add(1);
  Result<Request> req = newRequest(ctx, "POST", "auth/refresh", {}, base::OrderedJson{{"refresh_token", t->Refresh}});
  if (!req) return req.error();
  TokenResponse answer;
  Output out = Into(answer, "api.TokenResponse");
  veltrin::Error err = perform(*req, &out);
  if (!err) return store(answer);
  auto apiErr = errors::As<Error>(err);
  // Only 401 and 403 end the session. A missing code or a generic one such as "http_401" is
  // reported as invalid_refresh_token. The Locked variant is used because refreshMu is already
  // held. Other failures, such as network errors, leave the tokens stored.
  if (apiErr && (apiErr->Status == 401 || apiErr->Status == 403)) {
    std::string reason = apiErr->Code;
    if (reason.empty() || reason.starts_with("http_")) reason = "invalid_refresh_token";
    endSessionLocked(reason);
    return sessionEnded(reason);
  }
  return err;
}

Result<Tokens> Client::store(const TokenResponse& answer) {
  // Both tokens must be present, or nothing is saved.
  if (answer.AccessToken.empty() || answer.RefreshToken.empty()) {
    return MakeError(KindDecoding, 0, "", "token response without tokens");
  }
  // Lifetimes beyond a century are taken as a century, so the sum cannot overflow.
  constexpr std::int64_t kMaxLifetime = std::int64_t{100} * 366 * 86400;
  // ExpiresIn 3600 gives an expiry one hour after Now(). A negative value gives a token that is
  // already expired and refreshed on next use.
  std::int64_t lifetime = std::clamp(answer.ExpiresIn, -kMaxLifetime, kMaxLifetime);
  Tokens t;
  t.Access = answer.AccessToken;
  t.AccessExpiresAt = Time::FromSystem(Now()).Add(std::chrono::seconds(lifetime));
  t.Refresh = answer.RefreshToken;
  t.RefreshExpiresAt = answer.RefreshExpiresAt;
  t.SessionID = answer.SessionID;
  if (!Store) return errors::New("save tokens: no token store");
  if (veltrin::Error e = Store->SaveTokens(t)) return errors::Wrap(e, "save tokens");
  return t;
}

void Client::endSession(const std::string& reason) {
  std::lock_guard lk(refreshMu);
  endSessionLocked(reason);
}

// Tokens are cleared first. The handler is then copied under its own mutex and started on a new
// thread, so the caller, who holds refreshMu, never runs the handler or waits for it.
void Client::endSessionLocked(const std::string& reason) {
  if (Store) Store->ClearTokens();
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lk(sessionEndedMu);
    handler = onSessionEnded;
  }
  if (!handler) return;
  std::lock_guard lk(handlersMu);
  handlers.emplace_back([handler = std::move(handler), reason] { handler(reason); });
}

// The backend is contacted only when tokens are stored, and call may refresh first or end the
// session itself. The tokens are cleared whatever the answer.
veltrin::Error Client::Logout(const base::Context& ctx, bool removeDevice) {
  veltrin::Error err;
  if (storedTokens()) {
    err = call(ctx, "POST", "auth/logout", {}, true, base::OrderedJson{{"remove_device", removeDevice}}, nullptr);
  }
  if (Store) Store->ClearTokens();
  return err;
}

}  // namespace veltrin::api
