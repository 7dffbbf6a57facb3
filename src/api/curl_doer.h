// The program's Doer: libcurl over HTTPS with a total time limit per request, the caller's
// context deadline and cancellation, and redirects followed by our own loop so that each hop is
// checked (https only; plain http only between loopback addresses, for the development backend).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "api/http.h"

namespace veltrin::api {

struct CurlOptions {
  // Limit for the whole exchange, redirects included.
  std::chrono::milliseconds Timeout{20000};
  // PEM file of trusted certificate authorities; empty: the file named by SSL_CERT_FILE when
  // that is set, else the system's store.
  std::string CAFile;
  int MaxRedirects = 10;
  // Asked before every redirect is followed, with the new address and the addresses requested
  // so far (the first request included); an error refuses the redirect before any request goes
  // to the new address, and Do returns it wrapped with the current hop. Empty: every redirect
  // within MaxRedirects is followed.
  std::function<veltrin::Error(const std::string& next, const std::vector<std::string>& via)> CheckRedirect;
  // curl CONNECT_TO entries ("HOST:PORT:CONNECT-HOST:CONNECT-PORT"): connections for HOST:PORT
  // go to the other address while the URL, the Host header and the certificate check stay as
  // they are. For test servers and sandboxes; empty in the shipped programs.
  std::vector<std::string> ConnectTo;
};

class CurlDoer : public Doer {
public:
  explicit CurlDoer(CurlOptions opts = {});
  Result<Response> Do(const Request& req) override;

private:
  CurlOptions opts_;
};

}  // namespace veltrin::api
