// IP addresses and prefixes as the tunnel configuration uses them: IPv4 in its plain 4-byte
// form, IPv6 in 16 bytes, parsed and printed in the standard text forms without any OS call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::tunnel {

enum class Family { V4, V6 };

struct IPAddr {
  Family family = Family::V4;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first 4

  bool Is4() const { return family == Family::V4; }
  size_t Size() const { return Is4() ? 4 : 16; }
  bool IsUnspecified() const;
  std::string String() const;
  static IPAddr V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  friend bool operator==(const IPAddr&, const IPAddr&) = default;
};

struct IPPrefix {
  IPAddr addr;
  int bits = -1;  // -1: the invalid (zero) prefix

  bool IsValid() const { return bits >= 0; }
  // The prefix with every bit past its length cleared.
  IPPrefix Masked() const;
  bool Contains(const IPAddr& a) const;
  // "addr/bits"; empty for the invalid prefix.
  std::string String() const;
  friend bool operator==(const IPPrefix&, const IPPrefix&) = default;
};

// Dotted-decimal IPv4 (exactly four decimal parts, no leading zeros) or IPv6 text (with "::"
// compression and an optional dotted IPv4 tail; zones are refused). An IPv4-mapped IPv6 text
// stays IPv6.
Result<IPAddr> ParseAddr(std::string_view text);
// "address/length" with a decimal length within the family's size.
Result<IPPrefix> ParsePrefix(std::string_view text);

}  // namespace veltrin::tunnel
