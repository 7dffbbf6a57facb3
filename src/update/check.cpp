/*
 * Fetches the update manifest over HTTPS, refuses it unless the status, the final address, the
 * size, the parse and the Ed25519 signature all pass, and then decides from the verified manifest
 * whether this architecture has a newer installer and whether it is required. NewHTTPClient builds
 * the platform client with CheckRedirect as its redirect hook, so every hop must pass AllowedURL.
 * Check uses that client only when none was injected. Redacted keeps passwords out of redirect
 * error texts.
 */
#include "update/check.h"

#include "api/http.h"
#ifdef _WIN32
#include "api/winhttp_doer.h"
#endif

namespace veltrin::update {

std::string Redacted(std::string_view url) {
  size_t sep = url.find("://");
  size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "xxxxx" + std::string(url.substr(start + at));
}

Error CheckRedirect(const std::string& next, const std::vector<std::string>& via) {
  // The count is checked before the address, so an over-long chain fails on its length whatever
  // its next hop is.
  if (via.size() > 4) return errors::New("too many redirects");
  if (!AllowedURL(next)) return errors::New("redirect to " + Redacted(next) + " not allowed");
  return {};
}

#ifdef _WIN32
std::shared_ptr<api::Doer> NewHTTPClient(std::chrono::milliseconds timeout) {
  api::WinHttpOptions opts;
  opts.Timeout = timeout;
  opts.CheckRedirect = CheckRedirect;
  return std::make_shared<api::WinHttpDoer>(std::move(opts));
}
#else
std::shared_ptr<api::Doer> NewHTTPClient(std::chrono::milliseconds timeout, api::CurlOptions opts) {
  opts.Timeout = timeout;
  opts.CheckRedirect = CheckRedirect;
  return std::make_shared<api::CurlDoer>(std::move(opts));
}
#endif

update::Result Evaluate(const Manifest& m, const Version& current, std::string_view architecture) {
  update::Result r;
  r.Manifest = m;
  // value_or means an unparsable version becomes a default Version instead of an error, which
  // keeps Evaluate total.
  r.Version = ParseVersion(m.Version).value_or(Version{});
  // Any architecture other than these two leaves Asset empty, so Available stays false.
  if (architecture == "amd64") r.Asset = m.X64;
  if (architecture == "arm64") r.Asset = m.ARM64;
  r.Available = r.Asset.has_value() && Compare(r.Version, current) > 0;
  if (!m.MinSupported.empty()) {
    veltrin::Result<Version> min = ParseVersion(m.MinSupported);
    // Required can only copy Available, and an unparsable min_supported is ignored. Example:
    // running 1.2.0, min_supported 1.3.0 and manifest 1.4.0 with an installer give Available and
    // Required.
    if (min && Compare(current, *min) < 0) r.Required = r.Available;
  }
  return r;
}

veltrin::Result<update::Result> Checker::Check(const base::Context& ctx) const {
  veltrin::Result<Version> current = ParseVersion(Current);
  if (!current) return errors::Wrap(current.error(), "current version");
  std::string url = URL.empty() ? DefaultManifestURL() : URL;
  // The address is checked before any request is made.
  if (!AllowedURL(url)) return errors::New("manifest url not allowed");

  api::Request req;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = url;
  req.Header = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}};
  if (!UserAgent.empty()) req.Header.emplace_back("User-Agent", UserAgent);
  // One byte more than a manifest may have, so that ParseManifest sees an oversized one.
  req.MaxBody = kMaxManifestBytes + 1;
  std::shared_ptr<api::Doer> http = HTTP ? HTTP : NewHTTPClient(std::chrono::seconds(30));
  veltrin::Result<api::Response> resp = http->Do(req);
  if (!resp) return resp.error();
  if (resp->Status != 200) return errors::New("manifest: HTTP " + std::to_string(resp->Status));
  // The final address after redirects is checked again.
  if (!AllowedURL(resp->URL)) return errors::New("manifest served from a host that is not allowed");

  veltrin::Result<Manifest> m = ParseManifest(resp->Body);
  if (!m) return m.error();
  base::Bytes key = PublicKey;
  if (key.empty()) {
    veltrin::Result<base::Bytes> embedded = EmbeddedPublicKey();
    if (!embedded) return embedded.error();
    key = *embedded;
  }
  // Verify runs before Evaluate, so only a signed manifest can lead to a decision.
  if (Error e = Verify(key, *m)) return e;
  return Evaluate(*m, *current, Architecture);
}

}  // namespace veltrin::update
