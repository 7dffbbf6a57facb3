// The two fixed tables of tunnel validation: the host-name rule for endpoint names and the set
// of routes every tunnel must carry. Both are immutable and safe to share between threads.
#pragma once

#include <array>
#include <string_view>

namespace veltrin::policy {

inline constexpr size_t kMaxHostNameLength = 253;

// The required allowed-IPs set: every tunnel routes all IPv4 and all IPv6 traffic.
inline constexpr std::array<std::string_view, 2> kRequiredAllowedIPs = {"0.0.0.0/0", "::/0"};

// True when s, ignoring ASCII letter case, is one or more labels each followed by a dot (a label
// is 1-63 letters, digits and inner hyphens, starting and ending with a letter or digit), then a
// top-level label of 2-63 letters. Linear in the length of s; the length limit is the caller's.
bool MatchesHostNamePattern(std::string_view s);

}  // namespace veltrin::policy
