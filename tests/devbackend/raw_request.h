// A request to the sandbox backend outside the API client, for answers the client hides
// behind its refresh (an expired access token, a retired refresh token) or bodies it never
// sends.
#pragma once

#include <string>

#include "api/curl_doer.h"
#include "api/errors.h"

namespace veltrin::testing {

struct RawAnswer {
  int status = 0;
  std::string body;
  std::string code;  // the backend's "error" member
};

inline RawAnswer RawRequest(const std::string& method, const std::string& path, const std::string& body = "",
                            const std::string& bearer = "") {
  api::CurlDoer doer;
  api::Request req;
  req.Method = method;
  req.URL = "https://www.veltrin.net/api/v1/" + path;
  req.Body = body;
  if (!body.empty()) req.Header.push_back({"Content-Type", "application/json"});
  if (!bearer.empty()) req.Header.push_back({"Authorization", "Bearer " + bearer});
  Result<api::Response> r = doer.Do(req);
  if (!r) return {0, r.error().Text(), ""};
  RawAnswer a{r->Status, r->Body, ""};
  if (r->Status >= 400) {
    a.code = api::FromResponse(r->Status, r->Body).Code;
  }
  return a;
}

}  // namespace veltrin::testing
