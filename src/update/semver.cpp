/*
 * Parses semantic versions into Version and orders them by precedence. A leading 'v' is accepted,
 * and build metadata is checked and then dropped. The numeric core decides first, a release ranks
 * above its pre-releases, and pre-release identifiers are then compared one by one.
 */
#include "update/semver.h"

#include <algorithm>

#include "update/text.h"

namespace veltrin::update {

const Error ErrInvalidVersion = errors::New("invalid version");

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// Empty fields are kept, so "1..2" gives {"1","","2"} and "" gives {""}. Callers then reject the
// empty parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// 1 to 9 digits without a leading zero (the single digit "0" excepted); -1 otherwise.
int numeric(std::string_view s) {
  // At most nine digits keeps the value within int.
  if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), isDigit)) return -1;
  if (s.size() > 1 && s[0] == '0') return -1;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// The total length is capped at 64. Leading zeros are refused only where noLeadingZero is set,
// which is pre-release, so build metadata like "001" passes.
bool validIdents(std::string_view s, bool noLeadingZero) {
  if (s.empty() || s.size() > 64) return false;
  for (std::string_view id : split(s, '.')) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentChar)) return false;
    bool allDigits = std::all_of(id.begin(), id.end(), isDigit);
    if (noLeadingZero && allDigits && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int comparePre(std::string_view a, std::string_view b) {
  int na = numeric(a), nb = numeric(b);
  // Two numeric identifiers compare by value. A numeric one ranks below an alphanumeric one, and
  // two texts compare bytewise, so "rc" is above "beta".
  if (na >= 0 && nb >= 0) return na < nb ? -1 : (na > nb ? 1 : 0);
  if (na >= 0) return -1;
  if (nb >= 0) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

veltrin::Result<Version> ParseVersion(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.starts_with('v')) s.remove_prefix(1);
  // Build metadata is cut off first, so a '-' inside it, as in "1.0.0+build-5", is not read as a
  // pre-release.
  if (size_t plus = s.find('+'); plus != std::string_view::npos) {
    if (!validIdents(s.substr(plus + 1), false)) return ErrInvalidVersion;
    s = s.substr(0, plus);
  }
  Version v;
  // Only the first '-' starts the pre-release, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (size_t dash = s.find('-'); dash != std::string_view::npos) {
    std::string_view pre = s.substr(dash + 1);
    if (!validIdents(pre, true)) return ErrInvalidVersion;
    for (std::string_view id : split(pre, '.')) v.Pre.emplace_back(id);
    s = s.substr(0, dash);
  }
  std::vector<std::string_view> core = split(s, '.');
  if (core.size() != 3) return ErrInvalidVersion;
  v.Major = numeric(core[0]);
  v.Minor = numeric(core[1]);
  v.Patch = numeric(core[2]);
  if (v.Major < 0 || v.Minor < 0 || v.Patch < 0) return ErrInvalidVersion;
  return v;
}

std::string Version::String() const {
  std::string out = std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Patch);
  for (size_t i = 0; i < Pre.size(); ++i) out += (i == 0 ? "-" : ".") + Pre[i];
  return out;
}

int Compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.Major, b.Major}, {a.Minor, b.Minor}, {a.Patch, b.Patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // Example: 1.0.0-rc.1 is below 1.0.0.
  if (a.Pre.empty() || b.Pre.empty()) {
    if (a.Pre.empty() && b.Pre.empty()) return 0;
    return a.Pre.empty() ? 1 : -1;
  }
  for (size_t i = 0; i < a.Pre.size() && i < b.Pre.size(); ++i) {
    if (int c = comparePre(a.Pre[i], b.Pre[i])) return c;
  }
  // When one list is a prefix of the other, the longer list ranks higher, so 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  if (a.Pre.size() == b.Pre.size()) return 0;
  return a.Pre.size() < b.Pre.size() ? -1 : 1;
}

}  // namespace veltrin::update
