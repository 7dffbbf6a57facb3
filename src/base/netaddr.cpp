/*
 * Turns address and prefix text into Addr and Prefix values and back. ParseAddr sends the text to
 * parse4 or parse6, and both end in From4 or From16, which fill one 16-byte array. IPv4 is stored
 * behind kMappedPrefix, so a plain IPv4 address and its mapped IPv6 form differ only in kind_.
 * IsLoopback, IsMulticast, IsLinkLocalUnicast and IsPrivate call Unmap first, so the IPv4 ranges
 * apply to both forms. Prefix methods walk bits of the same 16-byte array, starting at bit 96 for
 * IPv4. Errors quote the whole input.
 */
#include "base/netaddr.h"

#include "base/text.h"

namespace veltrin::base {
namespace {

// Bytes 0-11 of every IPv4 Addr and of every IPv4-mapped IPv6 address; Is4In6 compares against
// them.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Quote escapes control bytes and invalid UTF-8 in the echoed input, so the message stays on one
// line.
Error addrError(std::string_view in, std::string_view msg) {
  return errors::New("ParseAddr(" + Quote(in) + "): " + std::string(msg));
}

Error prefixError(std::string_view in, std::string_view msg) {
  return errors::New("netip.ParsePrefix(" + Quote(in) + "): " + std::string(msg));
}

// Parses the dotted-decimal text s into out[0..3]; returns the reason on failure.
const char* parse4Fields(std::string_view s, std::uint8_t* out) {
  int val = 0, pos = 0, digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 1 && val == 0) return "IPv4 field has octet with leading zero";
      val = val * 10 + (c - '0');
      ++digits;
      // The check runs after every digit, so val never passes 2559 and "256" fails on its third
      // digit.
      if (val > 255) return "IPv4 field has value >255";
    } else if (c == '.') {
      // Refuses an empty field: a leading dot, a trailing dot, or two dots in a row as in
      // "1..2.3".
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') return "IPv4 field must have at least one digit";
      if (pos == 3) return "IPv4 address too long";
      out[pos++] = static_cast<std::uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return "unexpected character";
    }
  }
  // Fewer than three dots, empty text included, is refused. The last field is stored here because
  // no dot follows it.
  if (pos < 3) return "IPv4 address too short";
  out[3] = static_cast<std::uint8_t>(val);
  return nullptr;
}

Result<Addr> parse4(std::string_view s) {
  std::uint8_t f[4];
  if (const char* why = parse4Fields(s, f)) return addrError(s, why);
  return Addr::From4(f[0], f[1], f[2], f[3]);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Moves the groups parsed after the "::" to the end and zero-fills the gap.
bool expandEllipsis(std::array<std::uint8_t, 16>& ip, int filled, int ellipsis) {
  // Sixteen filled bytes are valid only without "::", and fewer only with it.
  if (filled == 16) return ellipsis < 0;
  if (ellipsis < 0) return false;
  int n = 16 - filled;
  // Copies from the highest index down, so no group is overwritten before it has been moved.
  for (int j = filled - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
  for (int j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  return true;
}

Result<Addr> parse6(std::string_view in) {
  std::string_view s = in;
  std::string zone;
  // Everything after the first '%' is the zone, kept as written.
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = std::string(s.substr(pct + 1));
    s = s.substr(0, pct);
    if (zone.empty()) return addrError(in, "zone must be a non-empty string");
  }
  std::array<std::uint8_t, 16> ip{};
  int ellipsis = -1;
  // A leading "::" is the one place where a colon may start the text; "::" alone is the all-zero
  // address.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return Addr::From16(ip, zone);
  }
  // i counts the bytes filled so far. ellipsis, once set, is the byte offset where "::" stood.
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    std::uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      int d = hexDigit(s[off]);
      if (d < 0) break;
      // Refused at the fifth hex digit, before acc can hold more than 16 bits.
      if (off > 3) return addrError(in, "each group must have 4 or less digits");
      acc = (acc << 4) | static_cast<std::uint32_t>(d);
    }
    if (off == 0) return addrError(in, "each colon-separated field must have at least one digit");
    // A '.' after the digits starts a dotted IPv4 tail. parse4Fields re-reads it from the start of
    // s, including the digits just scanned as hex. Without "::" the tail must start at byte 12;
    // with "::" it may start earlier, and expandEllipsis moves it to the end.
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12)
        return addrError(in, "embedded IPv4 address must replace the final 2 fields of the address");
      if (i + 4 > 16) return addrError(in, "too many hex fields to fit an embedded IPv4 at the end of the address");
      if (const char* why = parse4Fields(s, &ip[i])) return addrError(in, why);
      s = {};
      i += 4;
      break;
    }
    // Big-endian split: "db8" gives acc 0x0db8, stored as bytes 0x0d and 0xb8.
    ip[i] = static_cast<std::uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<std::uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return addrError(in, "unexpected character, want colon");
    // A single trailing colon, as in "1::2:", is refused here; a trailing "::" ends the loop
    // below.
    if (s.size() == 1) return addrError(in, "colon must be followed by more characters");
    s.remove_prefix(1);
    // A second colon right after the first marks "::", and only one is allowed. For "2001:db8::1"
    // ellipsis becomes 4.
    if (s[0] == ':') {
      if (ellipsis >= 0) return addrError(in, "multiple :: in address");
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Reached when sixteen bytes are filled and text remains, such as a ninth group.
  if (!s.empty()) return addrError(in, "trailing garbage after address");
  // Example: "2001:db8::1" fills bytes 0-5 with ellipsis 4, so bytes 4-5 move to 14-15 and bytes
  // 4-13 become zero. Eight groups plus "::" fail, because "::" must stand for at least one zero
  // group.
  if (!expandEllipsis(ip, i, ellipsis)) {
    return addrError(in,
                     ellipsis < 0 ? "address string too short" : "the :: must expand to at least one field of zeros");
  }
  return Addr::From16(ip, zone);
}

// Leading zero digits are dropped, but the last digit is always written, so 0 prints as "0" and
// 0x0db8 as "db8".
void appendHex16(std::string& out, unsigned v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 15;
    if (d != 0 || started || shift == 0) {
      out += kDigits[d];
      started = true;
    }
  }
}

std::string string4(std::uint32_t v) {
  return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 255) + '.' + std::to_string((v >> 8) & 255) + '.' +
         std::to_string(v & 255);
}

std::string string6(const std::array<std::uint8_t, 16>& b) {
  auto group = [&](int i) { return static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]); };
  // The first longest run of two or more zero groups becomes "::".
  int zeroStart = -1, zeroLen = 1;
  // zeroLen starts at 1, so a lone zero group stays "0". The strict > keeps the earlier of two
  // equal runs.
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && group(j) == 0) ++j;
    if (j - i > zeroLen) {
      zeroStart = i;
      zeroLen = j - i;
    }
  }
  std::string out;
  // Example: groups 2001,db8,0,0,0,0,0,1 give zeroStart 2 and zeroLen 5. At i 2, "::" is written
  // and i jumps to 7, so the text is "2001:db8::1". A run that reaches the end stops the loop
  // right after "::".
  for (int i = 0; i < 8; ++i) {
    if (i == zeroStart) {
      out += "::";
      i += zeroLen;
      if (i >= 8) break;
    } else if (i > 0) {
      out += ':';
    }
    appendHex16(out, group(i));
  }
  return out;
}

}  // namespace

// IPv4 is kept in its mapped 16-byte form, so As16, Masked and Contains handle both families
// alike. Only kind_ marks it as plain IPv4, which also makes it compare unequal to the mapped IPv6
// address.
Addr Addr::From4(std::uint32_t v4) {
  Addr a;
  a.kind_ = Kind::V4;
  for (size_t i = 0; i < kMappedPrefix.size(); ++i) a.b_[i] = kMappedPrefix[i];
  a.b_[12] = static_cast<std::uint8_t>(v4 >> 24);
  a.b_[13] = static_cast<std::uint8_t>(v4 >> 16);
  a.b_[14] = static_cast<std::uint8_t>(v4 >> 8);
  a.b_[15] = static_cast<std::uint8_t>(v4);
  return a;
}

Addr Addr::From4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return From4(std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d);
}

Addr Addr::From16(const std::array<std::uint8_t, 16>& b, std::string zone) {
  Addr a;
  a.kind_ = Kind::V6;
  a.b_ = b;
  a.zone_ = std::move(zone);
  return a;
}

bool Addr::Is4In6() const {
  if (kind_ != Kind::V6) return false;
  for (size_t i = 0; i < kMappedPrefix.size(); ++i) {
    if (b_[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

// Rebuilding through From4 drops any zone the mapped address had.
Addr Addr::Unmap() const { return Is4In6() ? From4(V4()) : *this; }

int Addr::BitLen() const { return kind_ == Kind::V4 ? 32 : kind_ == Kind::V6 ? 128 : 0; }

// Reads bytes 12-15 whatever kind_ is; for a plain IPv6 address these are its last 32 bits.
std::uint32_t Addr::V4() const {
  return std::uint32_t{b_[12]} << 24 | std::uint32_t{b_[13]} << 16 | std::uint32_t{b_[14]} << 8 | b_[15];
}

bool Addr::IsLoopback() const {
  Addr a = Unmap();
  if (a.Is4()) return a.b_[12] == 127;
  if (!a.Is6()) return false;
  for (int i = 0; i < 15; ++i) {
    if (a.b_[i] != 0) return false;
  }
  return a.b_[15] == 1;
}

bool Addr::IsUnspecified() const {
  if (Is4()) return V4() == 0;
  if (!Is6()) return false;
  for (std::uint8_t x : b_) {
    if (x != 0) return false;
  }
  return true;
}

bool Addr::IsMulticast() const {
  Addr a = Unmap();
  if (a.Is4()) return (a.b_[12] & 0xF0) == 0xE0;
  return a.Is6() && a.b_[0] == 0xFF;
}

bool Addr::IsLinkLocalUnicast() const {
  Addr a = Unmap();
  if (a.Is4()) return a.b_[12] == 169 && a.b_[13] == 254;
  return a.Is6() && a.b_[0] == 0xFE && (a.b_[1] & 0xC0) == 0x80;
}

bool Addr::IsPrivate() const {
  Addr a = Unmap();
  if (a.Is4()) {
    // 10/8, 172.16/12 (second byte 16-31) and 192.168/16; for IPv6, fc00::/7.
    return a.b_[12] == 10 || (a.b_[12] == 172 && (a.b_[13] & 0xF0) == 16) || (a.b_[12] == 192 && a.b_[13] == 168);
  }
  return a.Is6() && (a.b_[0] & 0xFE) == 0xFC;
}

std::string Addr::String() const {
  switch (kind_) {
    case Kind::Invalid:
      return "invalid IP";
    case Kind::V4:
      return string4(V4());
    case Kind::V6:
      break;
  }
  // A mapped address keeps its dotted tail, so its text differs from that of the plain IPv4
  // address.
  std::string out = Is4In6() ? "::ffff:" + string4(V4()) : string6(b_);
  if (!zone_.empty()) out += '%' + zone_;
  return out;
}

Prefix::Prefix(Addr addr, int bits) {
  // When any check fails the members keep their defaults, so bits_ stays -1 and IsValid is false.
  if (!addr.IsValid() || !addr.Zone().empty() || bits < 0 || bits > addr.BitLen()) return;
  addr_ = std::move(addr);
  bits_ = bits;
}

Prefix Prefix::Masked() const {
  if (!IsValid()) return {};
  std::array<std::uint8_t, 16> b = addr_.As16();
  int first = addr_.Is4() ? 96 : 0;
  for (int bit = first + bits_; bit < 128; ++bit) b[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  // IPv4 is rebuilt through From4 so that kind_ stays V4; From16 would make it IPv6.
  Addr masked =
      addr_.Is4()
          ? Addr::From4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 | b[15])
          : Addr::From16(b);
  return Prefix(masked, bits_);
}

bool Prefix::Contains(const Addr& ip) const {
  // Comparing BitLen keeps a mapped address (128) out of an IPv4 prefix (32), and the other way
  // round. A /0 prefix compares no bits and so contains every address of its family.
  if (!IsValid() || !ip.Zone().empty() || ip.BitLen() != addr_.BitLen()) return false;
  int first = addr_.Is4() ? 96 : 0;
  const auto& a = addr_.As16();
  const auto& b = ip.As16();
  for (int bit = first; bit < first + bits_; ++bit) {
    std::uint8_t m = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((a[bit / 8] & m) != (b[bit / 8] & m)) return false;
  }
  return true;
}

std::string Prefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  return addr_.String() + '/' + std::to_string(bits_);
}

Result<Addr> ParseAddr(std::string_view s) {
  for (char c : s) {
    if (c == '.') return parse4(s);
    if (c == ':') return parse6(s);
    if (c == '%') return addrError(s, "missing IPv6 address");
  }
  return addrError(s, "unable to parse IP");
}

Result<Prefix> ParsePrefix(std::string_view s) {
  // rfind takes the last '/', so an earlier slash stays in the address text and makes ParseAddr
  // fail.
  size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return prefixError(s, "no '/'");
  Result<Addr> ip = ParseAddr(s.substr(0, slash));
  if (!ip) return prefixError(s, ip.error().Text());
  if (!ip->Zone().empty()) return prefixError(s, "IPv6 zones cannot be present in a prefix");
  std::string_view bitsText = s.substr(slash + 1);
  bool digitsOnly = !bitsText.empty();
  for (char c : bitsText) digitsOnly = digitsOnly && c >= '0' && c <= '9';
  // Empty text, a sign or any other non-digit is refused, and so is a leading zero unless the text
  // is just "0".
  if (!digitsOnly || (bitsText.size() > 1 && bitsText[0] == '0')) {
    return prefixError(s, "bad bits after slash: " + Quote(bitsText));
  }
  int bits = 0;
  // Once the running value passes 128 it stops growing, so a long digit string cannot overflow
  // int. For "/99999" it stops at 999 and then fails the range check.
  for (char c : bitsText) bits = bits > 128 ? bits : bits * 10 + (c - '0');
  if (bits > ip->BitLen()) return prefixError(s, "prefix length out of range");
  return Prefix(*ip, bits);
}

std::string AddrPort::String() const {
  // Any address that is not plain IPv4 is bracketed, mapped and invalid ones included, so the
  // port's colon is not read as part of the address.
  std::string host = addr.Is4() ? addr.String() : "[" + addr.String() + "]";
  return host + ":" + std::to_string(port);
}

}  // namespace veltrin::base
