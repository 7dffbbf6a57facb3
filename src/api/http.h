// One HTTP exchange as the backend client sees it: the request and response records, the Doer
// that carries a request over the wire, and the parsed URL of the backend.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace veltrin::api {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header called name (letter case ignored), or empty.
std::string HeaderValue(const Headers& h, std::string_view name);
// Replaces every header called name with one carrying value.
void SetHeader(Headers& h, std::string_view name, std::string value);
// Removes every header called name.
void DeleteHeader(Headers& h, std::string_view name);

struct Response;

struct Request {
  base::Context Ctx = base::Context::Background();
  std::string Method;
  std::string URL;
  Headers Header;
  // Sent as is; kept so that a redirect can send the same bytes again.
  std::string Body;
  // At most this many bytes of the response body are read; the rest is not.
  size_t MaxBody = std::numeric_limits<size_t>::max();
  // Streaming, for downloads. OnHead is called once with the final response's status, headers,
  // URL and announced length before any byte of its body is read (redirect answers never reach
  // it). When OnBody is set, the final body goes to it chunk by chunk instead of into Body, and
  // MaxBody does not apply. An error returned by either callback stops the transfer at once and
  // Do returns that error unchanged. Streamed requests ask for no content encoding, so the
  // announced length is the length of the bytes OnBody receives.
  std::function<veltrin::Error(const Response& head)> OnHead;
  std::function<veltrin::Error(std::string_view chunk)> OnBody;
};

struct Response {
  int Status = 0;
  Headers Header;
  std::string Body;
  // Address of the request that got this response (after any redirects).
  std::string URL;
  // The announced body length; -1 when not announced or when the body was content-encoded.
  std::int64_t ContentLength = -1;
};

class Doer {
public:
  virtual ~Doer() = default;
  // Sends req and returns the final response (after any redirects the Doer follows) with at
  // most req.MaxBody bytes of its body. Any HTTP status is a response, not an error. Errors are
  // transport failures, a refused URL or header, and the end of req.Ctx (the error then wraps
  // ErrCanceled or ErrDeadlineExceeded). Safe to call from many threads at once. Doers honour
  // the streaming callbacks of Request.
  virtual Result<Response> Do(const Request& req) = 0;
};

// An absolute http or https URL split into the parts the client builds on.
struct URL {
  std::string Scheme;  // "http" or "https"
  std::string Host;    // host name or address, with ":port" when one was given; IPv6 in brackets
  std::string Path;    // as written (escaped), possibly empty

  std::string String() const { return Scheme + "://" + Host + Path; }
  // True when the host is "localhost", an address in 127.0.0.0/8 or [::1].
  bool IsLoopback() const;
};

// Parses an absolute http or https URL. Query and fragment are dropped; user information is
// refused so that no password sits in a configured address.
Result<URL> ParseURL(std::string_view text);

// The absolute address a redirect's Location names, relative to the address that answered
// (both http or https); its query is kept, its fragment dropped.
Result<std::string> ResolveReference(const std::string& base, std::string_view ref);

}  // namespace veltrin::api
