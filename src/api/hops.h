// The rules every Doer applies around the wire, whatever carries the bytes: one time limit for
// the whole exchange, redirects followed hop by hop by our own loop (https only; plain http only
// between loopback addresses; bodies and credentials stay with their host), header checks and
// the announced body length. A Doer supplies only the sending of one hop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/http.h"

namespace veltrin::api {

// What one hop sends; the redirect loop changes it between hops.
struct Hop {
  std::string url, method, body;
  Headers headers;
  bool allowHTTP = false;
};

// The answer to one hop.
struct HopAnswer {
  Response resp;
  std::string location;  // absolute target of a redirect, else empty
};

// What holds for every hop of one request.
struct HopLimits {
  const base::Context* ctx = nullptr;
  base::Clock::time_point deadline;
  bool ctxBinds = false;  // the context's deadline, not our own limit, is the earlier one
  // The time left, or nothing once the context has ended or the time is up.
  std::chrono::milliseconds Left() const;
};

struct RedirectRules {
  int MaxRedirects = 10;
  // See CurlOptions::CheckRedirect.
  std::function<veltrin::Error(const std::string& next, const std::vector<std::string>& via)> CheckRedirect;
};

using SendHop = std::function<Result<HopAnswer>(const Hop&, const HopLimits&)>;

// Sends req through send, hop after hop, within timeout and the context's deadline.
Result<Response> FollowRedirects(const Request& req, std::chrono::milliseconds timeout, const RedirectRules& rules,
                                 const SendHop& send);

// An error naming the hop ("GET \"https://...\": what").
veltrin::Error HopError(const Hop& h, const std::string& what);
// The end of the context, or running out of time, in the form callers test for.
veltrin::Error TimeUp(const Hop& h, const HopLimits& l);
bool IsRedirect(int status);
// Header names and values must not carry line breaks or NUL; an error that does not repeat the
// refused value (it may be a credential).
veltrin::Error CheckHeaders(const Headers& headers);
// The Content-Length of a response, or -1 when absent, malformed, or describing encoded bytes
// that were decoded before the caller saw them.
std::int64_t AnnouncedLength(const Headers& h, bool decoded);
// Whether the request streams its final answer (Request::OnHead or OnBody set).
bool Streaming(const Request* req);

}  // namespace veltrin::api
