// IPv4 and IPv6 addresses and prefixes as plain values, with the strict parsers and canonical
// text forms every module uses: dotted decimal without leading zeros, RFC 5952 IPv6 text,
// IPv4-mapped IPv6 kept apart from plain IPv4 unless explicitly unmapped.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::base {

class Addr {
public:
  // The zero Addr is invalid: it is neither IPv4 nor IPv6.
  Addr() = default;
  static Addr From4(std::uint32_t v4);
  static Addr From4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static Addr From16(const std::array<std::uint8_t, 16>& b, std::string zone = {});

  bool IsValid() const { return kind_ != Kind::Invalid; }
  // Plain IPv4 only; an IPv4-mapped IPv6 address is Is6 and Is4In6.
  bool Is4() const { return kind_ == Kind::V4; }
  bool Is6() const { return kind_ == Kind::V6; }
  bool Is4In6() const;
  // The plain IPv4 form of an IPv4-mapped address; any other address unchanged.
  Addr Unmap() const;
  // 32 for IPv4, 128 for IPv6, 0 when invalid.
  int BitLen() const;
  const std::string& Zone() const { return zone_; }

  // The IPv4 value, most significant byte first. Only meaningful when Is4.
  std::uint32_t V4() const;
  // The 16-byte form (IPv4 as its mapped IPv6 form).
  const std::array<std::uint8_t, 16>& As16() const { return b_; }

  // IPv4-mapped addresses are classified by their IPv4 value.
  bool IsLoopback() const;
  bool IsUnspecified() const;
  bool IsMulticast() const;
  bool IsLinkLocalUnicast() const;
  bool IsPrivate() const;

  // Dotted decimal, RFC 5952 text ("::ffff:1.2.3.4" when mapped, "%zone" appended), or
  // "invalid IP".
  std::string String() const;

  friend auto operator<=>(const Addr&, const Addr&) = default;
  friend bool operator==(const Addr&, const Addr&) = default;

private:
  enum class Kind : std::uint8_t { Invalid, V4, V6 };
  Kind kind_ = Kind::Invalid;
  std::array<std::uint8_t, 16> b_{};
  std::string zone_;
};

class Prefix {
public:
  // The zero Prefix is invalid.
  Prefix() = default;
  // Invalid unless addr is valid, unzoned and 0 <= bits <= addr.BitLen().
  Prefix(Addr addr, int bits);

  bool IsValid() const { return bits_ >= 0; }
  const Addr& Address() const { return addr_; }
  int Bits() const { return bits_; }
  // The same prefix with every bit after Bits cleared.
  Prefix Masked() const;
  // True when ip has the prefix's family, no zone and the same leading Bits bits. An
  // IPv4-mapped address never lies in an IPv4 prefix.
  bool Contains(const Addr& ip) const;
  // "address/bits", or "invalid Prefix".
  std::string String() const;

  friend bool operator==(const Prefix&, const Prefix&) = default;

private:
  Addr addr_;
  int bits_ = -1;
};

// An address and a port: where a peer or server is reached.
struct AddrPort {
  Addr addr;
  std::uint16_t port = 0;
  // "192.0.2.1:51820" or "[2001:db8::1]:51820".
  std::string String() const;
  friend bool operator==(const AddrPort&, const AddrPort&) = default;
};

// Parses "1.2.3.4", "2001:db8::1", "::ffff:1.2.3.4" or "fe80::1%eth0". No white space, no
// leading zeros in IPv4 fields, at most four hex digits per IPv6 group.
Result<Addr> ParseAddr(std::string_view s);

// Parses "address/bits": no zone, bits in decimal without sign or leading zero, at most the
// family's bit length. The address is kept as written (not masked).
Result<Prefix> ParsePrefix(std::string_view s);

}  // namespace veltrin::base
