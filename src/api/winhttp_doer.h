// The program's Doer on Windows: WinHTTP with the system's certificate store (checks always on)
// and the system's proxy settings, under the same rules as the libcurl one elsewhere: a total
// time limit per request, the caller's context deadline and cancellation, and redirects followed
// by our own loop so that each hop is checked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/http.h"

namespace veltrin::api {

struct WinHttpOptions {
  // Limit for the whole exchange, redirects included.
  std::chrono::milliseconds Timeout{20000};
  int MaxRedirects = 10;
  // Asked before every redirect is followed, as CurlOptions::CheckRedirect is.
  std::function<veltrin::Error(const std::string& next, const std::vector<std::string>& via)> CheckRedirect;
};

class WinHttpDoer : public Doer {
public:
  explicit WinHttpDoer(WinHttpOptions opts = {});
  ~WinHttpDoer() override;
  WinHttpDoer(const WinHttpDoer&) = delete;
  WinHttpDoer& operator=(const WinHttpDoer&) = delete;
  // As Doer::Do. Fails with an error when the WinHTTP session could not be opened.
  Result<Response> Do(const Request& req) override;

private:
  struct Session;
  WinHttpOptions opts_;
  std::unique_ptr<Session> session_;
};

}  // namespace veltrin::api
