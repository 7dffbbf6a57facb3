/*
 * Checks a host name's shape label by label: the part after the last dot must be letters only,
 * every earlier label letters, digits and inner hyphens. Each character is looked at a fixed
 * number of times, so the work is linear.
 */
#include "policy/host_name.h"

namespace veltrin::policy {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isLetter(c) || (c >= '0' && c <= '9'); }

bool isLabel(std::string_view l) {
  // "a-b" passes; "-a", "a-" and a 64-character label fail.
  if (l.empty() || l.size() > 63 || !isAlnum(l.front()) || !isAlnum(l.back())) return false;
  for (char c : l) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

// Digits and hyphens are refused here, so "example.c0m" fails, as does a one-letter top label like
// "x.c".
bool isTopLabel(std::string_view l) {
  if (l.size() < 2 || l.size() > 63) return false;
  for (char c : l) {
    if (!isLetter(c)) return false;
  }
  return true;
}

}  // namespace

bool MatchesHostNamePattern(std::string_view s) {
  size_t lastDot = s.rfind('.');
  // Without a dot there is no label before the top one, so "localhost" fails.
  if (lastDot == std::string_view::npos || !isTopLabel(s.substr(lastDot + 1))) return false;
  std::string_view rest = s.substr(0, lastDot);
  for (;;) {
    size_t dot = rest.find('.');
    // substr(0, npos) takes the rest; an empty label from "a..com" or a leading dot fails.
    // "a.b.com": top "com", then "a", then "b" with no dot left, so true.
    if (!isLabel(rest.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    rest.remove_prefix(dot + 1);
  }
}

}  // namespace veltrin::policy
