// The transport rules every Doer must keep, as one table of cases run against each Doer the
// program can be built with (libcurl in the unit tier, WinHTTP in the Wine tier), all against
// transport_server.py. A case returns an empty text when it holds, else what went wrong.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/http.h"
#include "base/context.h"
#include "base/errors.h"

namespace veltrin::testing {

// Base addresses of the test server: the trusted HTTPS port under two host names, the HTTPS port
// whose certificate comes from another authority, and the plain HTTP port.
struct TransportEnv {
  // https and httpsOtherHost point to the same port under different host names.
  std::string https, httpsOtherHost, untrusted, http;
  static TransportEnv FromPorts(int tls, int untrustedTLS, int plain) {
    auto at = [](const std::string& s, const std::string& host, int p) { return s + "://" + host + ":" + std::to_string(p); };
    return {at("https", "127.0.0.1", tls), at("https", "localhost", tls), at("https", "127.0.0.1", untrustedTLS),
            at("http", "127.0.0.1", plain)};
  }
};

struct TransportCase {
  std::string name;
  // Returns an empty string when the case holds, else a description of what went wrong.
  std::function<std::string(api::Doer&, const TransportEnv&)> run;
};

namespace transport {

inline api::Request request(const std::string& method, const std::string& url, std::string body = {}) {
  api::Request r;
  r.Method = method;
  r.URL = url;
  r.Body = std::move(body);
  // Content-Type is added only with a body. Every request carries "Bearer T", so the echo can show
  // whether credentials survived a hop.
  if (!r.Body.empty()) r.Header = {{"Content-Type", "application/json"}};
  r.Header.emplace_back("Authorization", "Bearer T");
  r.Header.emplace_back("User-Agent", "Veltrin-Test/1");
  return r;
}

inline std::string contains(const Error& err, const std::string& want) {
  // Both an empty error and an error without the wanted words are failures.
  if (!err) return "succeeded; want an error with \"" + want + "\"";
  if (err.Text().find(want) == std::string::npos) return "error \"" + err.Text() + "\"; want \"" + want + "\"";
  return {};
}

// The echo's record of the request that reached it, or a failure text.
inline std::string echoed(const Result<api::Response>& r, const std::string& method, const std::string& body,
                          const std::string& auth) {
  if (!r) return "failed: " + r.error().Text();
  if (r->Status != 200) return "status " + std::to_string(r->Status);
  // Parsing with exceptions off marks unreadable text as discarded instead of throwing.
  nlohmann::json j = nlohmann::json::parse(r->Body, nullptr, false);
  if (j.is_discarded()) return "unreadable echo: " + r->Body;
  // Folds method, body and auth into one line, e.g. "GET [] [Bearer T]", so a single comparison
  // checks all three and the failure text shows both sides.
  std::string got = j.value("method", "") + " [" + j.value("body", "") + "] [" + j.value("auth", "") + "]";
  std::string want = method + " [" + body + "] [" + auth + "]";
  return got == want ? std::string() : "echo saw " + got + "; want " + want;
}

inline std::string redirect(const TransportEnv& e, int code, const std::string& to) {
  // The server path answers with the given status and a Location of to.
  return e.https + "/redirect/" + std::to_string(code) + "/" + to;
}

}  // namespace transport

inline std::vector<TransportCase> TransportCases() {
  using namespace transport;
  const std::string body = R"({"a":1})";
  std::vector<TransportCase> cases = {
      {"https with a trusted certificate, headers sent",
       [](api::Doer& d, const TransportEnv& e) {
         Result<api::Response> r = d.Do(request("GET", e.https + "/echo"));
         if (std::string f = echoed(r, "GET", "", "Bearer T"); !f.empty()) return f;
         if (nlohmann::json::parse(r->Body).value("agent", "") != "Veltrin-Test/1") return "User-Agent not sent: " + r->Body;
         if (r->URL != e.https + "/echo") return "URL " + r->URL;
         return std::string();
       }},
      {"a certificate from another authority is refused",
       [](api::Doer& d, const TransportEnv& e) {
         Result<api::Response> r = d.Do(request("GET", e.untrusted + "/echo"));
         // Any answer, even an error status, is a failure here: the connection itself must be
         // refused.
         return r ? "answered " + std::to_string(r->Status) : std::string();
       }},
      {"an error status is an answer",
       [](api::Doer& d, const TransportEnv& e) {
         Result<api::Response> r = d.Do(request("GET", e.https + "/missing"));
         if (!r) return "failed: " + r.error().Text();
         // A 404 must arrive as a Response carrying the body, not as an Error.
         return r->Status == 404 && r->Body == R"({"error":"not_found"})" ? std::string() : "status " + std::to_string(r->Status);
       }},
      {"https never steps down to http, not even on loopback",
       [](api::Doer& d, const TransportEnv& e) {
         // Plain loopback http is allowed on its own (see below); only the step down from https is
         // refused.
         return contains(d.Do(request("GET", redirect(e, 302, e.http + "/echo"))).error(), "plain http is refused");
       }},
      {"plain http to a host that is not loopback is refused",
       [](api::Doer& d, const TransportEnv&) {
         // .invalid names never resolve, so the expected text shows that the refusal comes before
         // any name lookup.
         return contains(d.Do(request("GET", "http://backend.invalid/api/v1/me")).error(), "plain http is refused");
       }},
      {"loopback http to loopback http is allowed",
       [](api::Doer& d, const TransportEnv& e) { return echoed(d.Do(request("GET", e.http + "/echo")), "GET", "", "Bearer T"); }},
      {"307 on the same host repeats the POST with its body and credentials",
       [body](api::Doer& d, const TransportEnv& e) {
         return echoed(d.Do(request("POST", redirect(e, 307, e.https + "/echo"), body)), "POST", body, "Bearer T");
       }},
      {"303 turns the POST into a GET without a body",
       [body](api::Doer& d, const TransportEnv& e) {
         // The echo must report GET with an empty body while the Authorization header is kept,
         // because the host is unchanged.
         return echoed(d.Do(request("POST", redirect(e, 303, e.https + "/echo"), body)), "GET", "", "Bearer T");
       }},
      {"a request with a body does not follow a redirect to another host",
       [body](api::Doer& d, const TransportEnv& e) {
         return contains(d.Do(request("POST", redirect(e, 308, e.httpsOtherHost + "/echo"), body)).error(),
                         "redirect to another host refused");
       }},
      {"a redirect to another host is followed without the credentials",
       [](api::Doer& d, const TransportEnv& e) {
         // An empty auth in the expectation means that Authorization was dropped on the hop.
         return echoed(d.Do(request("GET", redirect(e, 302, e.httpsOtherHost + "/echo"))), "GET", "", "");
       }},
      {"a relative Location is resolved against the answering address",
       [](api::Doer& d, const TransportEnv& e) {
         Result<api::Response> r = d.Do(request("GET", e.https + "/relative/a/b"));
         if (std::string f = echoed(r, "GET", "", "Bearer T"); !f.empty()) return f;
         // The reported URL must be the absolute final address, query included.
         return r->URL == e.https + "/echo?from=relative" ? std::string() : "URL " + r->URL;
       }},
      {"redirects stop after ten",
       [](api::Doer& d, const TransportEnv& e) {
         // /loop keeps redirecting, so only the hop limit ends the request.
         return contains(d.Do(request("GET", e.https + "/loop")).error(), "stopped after 10 redirects");
       }},
      {"at most MaxBody bytes of the body are read",
       [](api::Doer& d, const TransportEnv& e) {
         api::Request req = request("GET", e.https + "/big");
         // A 1 MiB limit against a larger body: the body must be cut to exactly MaxBody bytes, and
         // the request must not fail.
         req.MaxBody = 1 << 20;
         Result<api::Response> r = d.Do(req);
         if (!r) return "failed: " + r.error().Text();
         return r->Body.size() == req.MaxBody ? std::string() : "read " + std::to_string(r->Body.size()) + " bytes";
       }},
      {"a streamed body goes to OnBody whole, after OnHead with the announced length",
       [](api::Doer& d, const TransportEnv& e) {
         api::Request req = request("GET", redirect(e, 302, e.https + "/big"));
         int status = 0;
         // Starts at -2 so that an OnHead which never runs cannot pass.
         std::int64_t announced = -2;
         size_t got = 0;
         req.OnHead = [&](const api::Response& h) {
           status = h.Status;
           announced = h.ContentLength;
           return Error();
         };
         req.OnBody = [&](std::string_view chunk) {
           got += chunk.size();
           return Error();
         };
         Result<api::Response> r = d.Do(req);
         if (!r) return "failed: " + r.error().Text();
         // 5 << 20 is 5242880 bytes. A status of 200 proves that the head came from the final hop,
         // not from the 302.
         if (status != 200 || announced != (5 << 20) || got != (5u << 20))
           return "head " + std::to_string(status) + "/" + std::to_string(announced) + ", " + std::to_string(got) + " bytes";
         return std::string();
       }},
      {"an error from OnBody stops the transfer and is returned",
       [](api::Doer& d, const TransportEnv& e) {
         api::Request req = request("GET", e.https + "/big");
         Error stop = errors::New("enough");
         req.OnBody = [&](std::string_view) { return stop; };
         Result<api::Response> r = d.Do(req);
         // Only the callback's own error, with its text "enough", passes.
         return r || r.error().Text() != "enough" ? std::string("the callback's error was not returned") : std::string();
       }},
      {"the context's deadline ends a slow answer",
       [](api::Doer& d, const TransportEnv& e) {
         // The /slow answer must be cut off by the 300 ms deadline and reported as
         // ErrDeadlineExceeded.
         auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(300));
         api::Request req = request("GET", e.https + "/slow");
         req.Ctx = ctx;
         Result<api::Response> r = d.Do(req);
         if (r) return std::string("answered");
         return errors::Is(r.error(), errors::ErrDeadlineExceeded) ? std::string() : "error " + r.error().Text();
       }},
      {"headers that could smuggle lines are refused without repeating them",
       [](api::Doer& d, const TransportEnv& e) {
         api::Request req = request("GET", e.https + "/echo");
         // The CR LF would start a second header line. The error must not quote the value, checked
         // by the absence of "Bearer".
         req.Header = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
         Error err = d.Do(req).error();
         if (std::string f = contains(err, "invalid header"); !f.empty()) return f;
         return err.Text().find("Bearer") == std::string::npos ? std::string() : "the value is in the error";
       }},
  };
  return cases;
}

}  // namespace veltrin::testing
