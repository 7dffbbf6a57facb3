/*
 * Decides whether a pipe client may use the service: a client whose executable path equals an
 * installed image is let in, otherwise only an interactive client whose SID is allowed. It also
 * checks SID text and builds the pipe's SDDL from a SID list. Path and SID comparisons fold ASCII
 * letter case only.
 */
#include "service/auth.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace veltrin::service {

const Error ErrUnauthorized = errors::New("unauthorized");

namespace {

// Windows allows at most 15 sub-authorities in a SID.
constexpr int kMaxSubAuthorities = 15;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only; other bytes pass unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), upper);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// Consumes one or more decimal digits at the front of s.
bool digits(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  s.remove_prefix(n);
  return n > 0;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool validSID(std::string_view sid) {
  // The "S-1-" prefix is case-sensitive. "S-1-5-18" passes with one sub-authority; "S-1-5" has
  // none and fails, and "S-1-5-" fails on the empty digits.
  if (!startsWith(sid, "S-1-")) return false;
  sid.remove_prefix(4);
  if (!digits(sid)) return false;
  int subs = 0;
  while (!sid.empty()) {
    if (sid.front() != '-') return false;
    sid.remove_prefix(1);
    // ++subs runs only after digits succeed, so a 16th sub-authority fails.
    if (!digits(sid) || ++subs > kMaxSubAuthorities) return false;
  }
  return subs >= 1;
}

std::string buildPipeSDDL(const std::vector<std::string>& sids) {
  std::string out(kPipeSDDLHead);
  std::unordered_set<std::string> seen;
  for (const std::string& raw : sids) {
    std::string_view sid = trim(raw);
    // Invalid SIDs are skipped silently, and SIDs repeated in another letter case are dropped.
    if (!validSID(sid) || !seen.insert(upperCase(sid)).second) continue;
    // In SDDL this ACE allows (A) generic read and write (GRGW) to the SID.
    out += "(A;;GRGW;;;";
    out += sid;
    out += ")";
  }
  return out;
}

std::string normalizeImage(std::string_view path) {
  path = trim(path);
  // The long-path prefix is removed in either slash style, so "\\?\C:\x\a.exe" and "C:\x\a.exe"
  // compare equal.
  if (startsWith(path, R"(\\?\)")) path.remove_prefix(4);
  if (startsWith(path, "//?/")) path.remove_prefix(4);
  if (path.empty()) return {};
  std::filesystem::path clean = std::filesystem::path(path).lexically_normal();
  // lexically_normal keeps a trailing separator ("a/b/" stays so); a clean path has none.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  return clean.string();
}

bool imageAllowed(std::string_view image, const std::vector<std::string>& installed) {
  std::string want = normalizeImage(image);
  // An empty or blank image never matches, even against an empty installed entry.
  if (want.empty()) return false;
  return std::any_of(installed.begin(), installed.end(), [&](const std::string& candidate) {
    std::string have = normalizeImage(candidate);
    return !have.empty() && equalFold(want, have);
  });
}

bool sidAllowed(std::string_view sid, const std::vector<std::string>& allowed) {
  sid = trim(sid);
  if (!validSID(sid)) return false;
  // Only sid is validated; allowed entries are just trimmed before the case-folded comparison.
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return equalFold(sid, trim(a)); });
}

Error AuthorizeIdentity(std::string_view sid, std::string_view image, bool interactive,
                        const std::vector<std::string>& allowedSIDs, const std::vector<std::string>& installedImages) {
  // An installed image is enough whatever interactive is; the SID route needs an interactive
  // client.
  if (imageAllowed(image, installedImages)) return {};
  if (interactive && sidAllowed(sid, allowedSIDs)) return {};
  return ErrUnauthorized;
}

std::vector<std::string> installedImages(std::string_view exeDir, const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  // Paths are only joined here; normalizeImage cleans them at comparison time.
  for (const std::string& name : names) out.push_back((std::filesystem::path(exeDir) / name).string());
  return out;
}

bool recordableInstallerSID(std::string_view sid) {
  // LocalSystem, LocalService and NetworkService are never recorded.
  static const std::string_view serviceAccounts[] = {"S-1-5-18", "S-1-5-19", "S-1-5-20"};
  if (!validSID(sid)) return false;
  return std::none_of(std::begin(serviceAccounts), std::end(serviceAccounts),
                      [&](std::string_view s) { return equalFold(sid, s); });
}

}  // namespace veltrin::service
