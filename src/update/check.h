// Fetching and judging the update feed: the HTTP client with the update redirect policy, one
// manifest check (fetch, parse, verify, decide) and the pure decision for a verified manifest.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "api/http.h"
#else
#include "api/curl_doer.h"
#endif
#include "base/context.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace veltrin::update {

// Outcome of a successful check.
struct Result {
  update::Manifest Manifest;
  update::Version Version;
  std::optional<update::Asset> Asset;  // the installer for this architecture, if any
  bool Available = false;              // that installer exists and is newer than the running version
  bool Required = false;               // Available, and the running version is below "min_supported"
};

// One manifest check.
struct Checker {
  std::shared_ptr<api::Doer> HTTP;  // empty: NewHTTPClient with 30 s
  std::string URL;                  // empty: DefaultManifestURL()
  std::string Current;              // the running version
  std::string Architecture;         // "amd64" or "arm64"
  std::string UserAgent;            // empty: no User-Agent header
  base::Bytes PublicKey;            // empty: EmbeddedPublicKey()

  // Fetches, parses and verifies the manifest and decides. Transport errors come back as the
  // client reports them; a manifest that fails any check is never partly used.
  veltrin::Result<update::Result> Check(const base::Context& ctx) const;
};

// The redirect policy of update downloads: at most four redirects, each to an allowed address.
// Errors are "too many redirects" and "redirect to %s not allowed" (password masked).
Error CheckRedirect(const std::string& next, const std::vector<std::string>& via);

// An HTTPS client with the given overall timeout and CheckRedirect: WinHTTP with the system's
// trust and proxy settings on Windows, libcurl elsewhere, where opts carries anything else the
// transport needs (trusted authorities, test address mappings).
#ifdef _WIN32
std::shared_ptr<api::Doer> NewHTTPClient(std::chrono::milliseconds timeout);
#else
std::shared_ptr<api::Doer> NewHTTPClient(std::chrono::milliseconds timeout, api::CurlOptions opts = {});
#endif

// The decision for a verified manifest on a machine of the given architecture.
update::Result Evaluate(const Manifest& m, const Version& current, std::string_view architecture);

// The address with any password replaced by "xxxxx", for error texts.
std::string Redacted(std::string_view url);

}  // namespace veltrin::update
