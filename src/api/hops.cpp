/*
 * The redirect loop and per-hop checks that every Doer runs around its own sending of one hop.
 * FollowRedirects parses the starting URL and fixes one deadline for the whole exchange. For each
 * hop it checks the scheme, the headers and the time left before calling send. A redirect answer
 * with a Location is cut at its fragment and checked against the hop count, the body's host and
 * the caller's CheckRedirect, then rewritten into the next hop by followRedirect. The first answer
 * that is not a redirect, or any error, ends the loop.
 */
#include "api/hops.h"

namespace veltrin::api {
namespace {

using base::Clock;

// CR or LF would end the header line early and start a new one; NUL is refused as well.
bool validHeader(const std::string& s) {
  return s.find_first_of("\r\n", 0) == std::string::npos && s.find('\0') == std::string::npos;
}

// Turns h into the request that follows a redirect answered with status to target.
void followRedirect(Hop& h, int status, const std::string& target, const URL& first) {
  // 303 turns anything but HEAD into a GET; 301 and 302 do so only for POST; 307 and 308 keep the
  // method and the body. Content-Type goes with the body because nothing is left for it to
  // describe.
  if ((status == 303 && h.method != "HEAD") || ((status == 301 || status == 302) && h.method == "POST")) {
    h.method = "GET";
    h.body.clear();
    DeleteHeader(h.headers, "Content-Type");
  }
  // Credentials stay with the host they were meant for.
  if (Result<URL> next = ParseURL(target); !next || next->Host != first.Host) DeleteHeader(h.headers, "Authorization");
  h.url = target;
}

}  // namespace

// Once the context is done this is 0 even if the deadline is still ahead. Otherwise it is the
// deadline minus now, clamped at 0: with 250 ms left it gives 250, and with the deadline passed it
// gives 0.
std::chrono::milliseconds HopLimits::Left() const {
  if (ctx->Done()) return std::chrono::milliseconds(0);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

veltrin::Error HopError(const Hop& h, const std::string& what) {
  return errors::New(h.method + " \"" + h.url + "\": " + what);
}

// The context's own error comes first, wrapped so that errors::Is still finds it. When the
// context's deadline is the one that binds but the context has not reported it yet, the same
// ErrDeadlineExceeded is given. Only our own timeout gives the plain text.
veltrin::Error TimeUp(const Hop& h, const HopLimits& l) {
  if (veltrin::Error e = l.ctx->Err()) return errors::Wrap(e, h.method + " \"" + h.url + "\"");
  if (l.ctxBinds) return errors::Wrap(errors::ErrDeadlineExceeded, h.method + " \"" + h.url + "\"");
  return HopError(h, "request timed out");
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

veltrin::Error CheckHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !validHeader(name) || !validHeader(value) || name.find(':') != std::string::npos) {
      // The name is quoted only when it is printable; the value never appears in the error.
      return errors::New("invalid header " + (validHeader(name) ? "\"" + name + "\"" : std::string("name")));
    }
  }
  return {};
}

std::int64_t AnnouncedLength(const Headers& h, bool decoded) {
  std::string v = HeaderValue(h, "Content-Length");
  std::string enc = HeaderValue(h, "Content-Encoding");
  // At most 18 digits keeps std::stoll inside int64: 999999999999999999 is below 2^63. A decoded
  // body with an encoding other than identity has a different length than the one announced.
  if (v.empty() || v.size() > 18 || (decoded && !enc.empty() && enc != "identity")) return -1;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
  }
  return std::stoll(v);
}

bool Streaming(const Request* req) { return req && (req->OnHead || req->OnBody); }

Result<Response> FollowRedirects(const Request& req, std::chrono::milliseconds timeout, const RedirectRules& rules,
                                 const SendHop& send) {
  Result<URL> first = ParseURL(req.URL);
  if (!first) return first.error();
  const bool loopbackHTTP = first->Scheme == "http" && first->IsLoopback();
  HopLimits limits{&req.Ctx, Clock::now() + timeout, false};
  // An earlier context deadline replaces our own, and ctxBinds tells TimeUp to report it as the
  // context's.
  if (auto d = req.Ctx.Deadline(); d && *d <= limits.deadline) {
    limits.deadline = *d;
    limits.ctxBinds = true;
  }
  std::vector<std::string> via;
  Hop h{req.URL, req.Method, req.Body, req.Header};
  // hop counts the redirects already followed. With MaxRedirects 10, the redirects answered at
  // hops 0 to 9 are followed and one more is refused, so at most 11 sends are made.
  for (int hop = 0;; ++hop) {
    Result<URL> u = ParseURL(h.url);
    if (!u) return u.error();
    h.allowHTTP = loopbackHTTP && u->IsLoopback();
    if (u->Scheme == "http" && !h.allowHTTP) return HopError(h, "plain http is refused for a host that is not loopback");
    if (veltrin::Error e = CheckHeaders(h.headers)) return e;
    if (limits.Left().count() <= 0) return TimeUp(h, limits);
    Result<HopAnswer> r = send(h, limits);
    if (!r) return r.error();
    // A redirect status without a Location is handed back as the final response.
    if (!IsRedirect(r->resp.Status) || r->location.empty()) return std::move(r->resp);
    // A fragment is the client's own: it is never sent, so it is no part of the next address.
    if (size_t hash = r->location.find('#'); hash != std::string::npos) r->location.resize(hash);
    if (hop >= rules.MaxRedirects)
      return HopError(h, "stopped after " + std::to_string(rules.MaxRedirects) + " redirects");
    // A request that carries a body (a password, a refresh token) stays with its host: a redirect
    // elsewhere would hand the body, or what the next hop makes of it, to someone else.
    if (!req.Body.empty()) {
      // This is compared with the first host, not the current hop's, and Host includes the port,
      // so a change of port alone is refused. The check looks at the original body even after a
      // 303 has turned the hop into a GET.
      Result<URL> next = ParseURL(r->location);
      if (!next || next->Host != first->Host)
        return HopError(h, "redirect to another host refused for a request with a body");
    }
    // via holds every URL already sent, oldest first, this hop included.
    via.push_back(h.url);
    if (rules.CheckRedirect) {
      if (veltrin::Error e = rules.CheckRedirect(r->location, via)) return errors::Wrap(e, h.method + " \"" + h.url + "\"");
    }
    followRedirect(h, r->resp.Status, r->location, *first);
  }
}

}  // namespace veltrin::api
