/*
 * Decodes the JSON feed into a Manifest, allowing unknown members, then checks both versions, the
 * presence of an installer and each installer's address, digest and size. AllowedURL is the
 * address rule that manifest, redirect and download checks share, and NotesFor picks release notes
 * with language fallbacks.
 */
#include "update/manifest.h"

#include "api/http.h"
#include "base/json.h"
#include "update/build_config.h"
#include "update/semver.h"
#include "update/text.h"

namespace veltrin::update {
namespace {

// null leaves out untouched. Values are decoded into a temporary, so a failing entry also leaves
// out as it was.
Error decodeNotes(const base::Json& j, std::map<std::string, std::string>& out) {
  if (j.is_null()) return {};
  if (!j.is_object()) return base::TypeMismatch(j, "map[string]string");
  std::map<std::string, std::string> notes;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (Error e = base::DecodeValue(it.value(), notes[it.key()])) return e;
  }
  out = std::move(notes);
  return {};
}

Error decodeAsset(const base::Json& j, std::optional<Asset>& out) {
  // An explicit null clears the asset, just as an absent member would.
  if (j.is_null()) {
    out.reset();
    return {};
  }
  Asset a;
  if (Error e = base::ObjectDecoder("Asset")
                    .Member("url", a.URL)
                    .Member("sha256", a.SHA256)
                    .Member("size", a.Size)
                    .AllowUnknown()
                    .Decode(j)) {
    return e;
  }
  out = std::move(a);
  return {};
}

Error decodeManifest(const base::Json& j, Manifest& m) {
  return base::ObjectDecoder("Manifest")
      .Member("version", m.Version)
      .Member("notes", [&m](const base::Json& v) { return decodeNotes(v, m.Notes); })
      .Member("x64", [&m](const base::Json& v) { return decodeAsset(v, m.X64); })
      .Member("arm64", [&m](const base::Json& v) { return decodeAsset(v, m.ARM64); })
      .Member("min_supported", m.MinSupported)
      .Member("signature", m.Signature)
      .AllowUnknown()
      .Decode(j);
}

Error checkAsset(std::optional<Asset>& a, const char* key) {
  if (!a) return {};
  if (Error e = a->validate()) return errors::Wrap(e, std::string("manifest ") + key);
  return {};
}

}  // namespace

std::string_view WebHost() { return build::kWebHost; }
std::string_view AccountHost() { return build::kAccountHost; }
std::string DefaultManifestURL() { return "https://" + std::string(build::kAccountHost) + build::kFeedPath; }

bool AllowedURL(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || ToLower(text.substr(0, sep)) != "https") return false;
  std::string_view rest = text.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // No user information and no port, not even an empty one.
  if (authority.find_first_of("@:") != std::string_view::npos) return false;
  std::string host = ToLower(authority);
  // The host must match exactly after lower-casing, so a sub-domain of either host fails.
  if (host != build::kWebHost && host != build::kAccountHost) return false;
  // The whole address must also be one the transport accepts as it stands.
  return api::ParseURL(text).ok();
}

Error Asset::validate() {
  if (!AllowedURL(URL)) return errors::New("url not allowed: " + Quote(URL));
  // The digest is normalised before decoding. Example: " ABC…\n" becomes "abc…".
  SHA256 = ToLower(TrimSpace(SHA256));
  veltrin::Result<base::Bytes> digest = base::DecodeHex(SHA256);
  if (!digest || digest->size() != 32) return errors::New("sha256 must be 64 hex characters");
  // The cast makes a negative size huge, so it is refused. Size 0 (not stated) passes.
  if (static_cast<std::uint64_t>(Size) > static_cast<std::uint64_t>(kMaxInstallerBytes)) return errors::New("bad size");
  return {};
}

veltrin::Result<Manifest> ParseManifest(std::string_view data) {
  // The size is checked before parsing. Check asks for one byte more than the limit so this test
  // can fire.
  if (data.size() > kMaxManifestBytes) return errors::New("manifest too large");
  Manifest m;
  veltrin::Result<base::Json> j = base::ParseJSON(data);
  if (!j) return errors::Wrap(j.error(), "manifest");
  if (Error e = decodeManifest(*j, m)) return errors::Wrap(e, "manifest");
  // ParseVersion fails on an empty string, so "version" is in effect required.
  if (Error e = ParseVersion(m.Version).error()) return errors::Wrap(e, "manifest version " + Quote(m.Version));
  if (!m.MinSupported.empty()) {
    if (Error e = ParseVersion(m.MinSupported).error()) {
      return errors::Wrap(e, "manifest min_supported " + Quote(m.MinSupported));
    }
  }
  // At least one installer is demanded before either is validated.
  if (!m.X64 && !m.ARM64) return errors::New("manifest has no installers");
  if (Error e = checkAsset(m.X64, "x64")) return e;
  if (Error e = checkAsset(m.ARM64, "arm64")) return e;
  return m;
}

std::string NotesFor(const Manifest& m, std::string_view lang) {
  // lang comes first, then "en", then "sv", and whitespace-only notes are skipped. Example: lang
  // "de" with only English text returns the English notes.
  for (std::string_view key : {lang, std::string_view("en"), std::string_view("sv")}) {
    auto it = m.Notes.find(std::string(key));
    if (it == m.Notes.end()) continue;
    std::string_view text = TrimSpace(it->second);
    if (!text.empty()) return std::string(text);
  }
  return {};
}

}  // namespace veltrin::update
