// The program's Doer: libcurl over HTTPS with a total time limit per request, the caller's
// context deadline and cancellation, and redirects followed by our own loop so that each hop is
// checked (https only; plain http only between loopback addresses, for the development backend).
#pragma once

#include <chrono>
#include <string>

#include "api/http.h"

namespace veltrin::api {

struct CurlOptions {
  // Limit for the whole exchange, redirects included.
  std::chrono::milliseconds Timeout{20000};
  // PEM file of trusted certificate authorities; empty: the file named by SSL_CERT_FILE when
  // that is set, else the system's store.
  std::string CAFile;
  int MaxRedirects = 10;
};

class CurlDoer : public Doer {
public:
  explicit CurlDoer(CurlOptions opts = {});
  Result<Response> Do(const Request& req) override;

private:
  CurlOptions opts_;
};

}  // namespace veltrin::api
