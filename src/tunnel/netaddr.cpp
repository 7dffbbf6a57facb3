/*
 * Converts the tunnel's IPAddr and IPPrefix to and from the shared base address types, so every
 * parse, print, mask and containment check is done by base code. Only the byte layout is the
 * tunnel's own: IPv4 sits in the first four bytes of IPAddr, while base's 16-byte form carries it
 * in the last four.
 */
#include "tunnel/netaddr.h"

#include <algorithm>

#include "base/netaddr.h"

namespace veltrin::tunnel {
namespace {

// Parsing, printing and prefix arithmetic are the shared address module's; the tunnel keeps
// IPv4 in the 4-byte form that netlink and the UAPI take.
base::Addr toBase(const IPAddr& a) {
  // Only the first four bytes are read for IPv4, so anything left in the other twelve does not
  // affect printing or comparison through base.
  if (a.Is4()) return base::Addr::From4(a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
  return base::Addr::From16(a.bytes);
}

// The fresh IPAddr defaults to the V4 family with all bytes zero, so the IPv4 branch only has to
// fill four bytes.
IPAddr fromBase(const base::Addr& b) {
  IPAddr a;
  if (b.Is4()) {
    std::copy_n(b.As16().begin() + 12, 4, a.bytes.begin());
    return a;
  }
  a.family = Family::V6;
  a.bytes = b.As16();
  return a;
}

}  // namespace

IPAddr IPAddr::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddr r;
  r.bytes[0] = a;
  r.bytes[1] = b;
  r.bytes[2] = c;
  r.bytes[3] = d;
  return r;
}

bool IPAddr::IsUnspecified() const { return toBase(*this).IsUnspecified(); }

std::string IPAddr::String() const { return toBase(*this).String(); }

IPPrefix IPPrefix::Masked() const {
  // An invalid prefix (bits -1) is returned as it is and never handed to base.
  if (!IsValid()) return *this;
  return IPPrefix{fromBase(base::Prefix(toBase(addr), bits).Masked().Address()), bits};
}

bool IPPrefix::Contains(const IPAddr& a) const {
  // An invalid prefix contains no address.
  return IsValid() && base::Prefix(toBase(addr), bits).Contains(toBase(a));
}

std::string IPPrefix::String() const {
  if (!IsValid()) return "";
  return addr.String() + "/" + std::to_string(bits);
}

Result<IPAddr> ParseAddr(std::string_view text) {
  Result<base::Addr> a = base::ParseAddr(text);
  // Base parsing accepts a zone such as "%eth0", but the tunnel form has no place for one, so a
  // zoned address is rejected here.
  if (!a || !a->Zone().empty()) return errors::New("invalid IP address \"" + std::string(text) + "\"");
  return fromBase(*a);
}

Result<IPPrefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return errors::New("invalid prefix \"" + std::string(text) + "\": no \"/\"");
  }
  Result<IPAddr> a = ParseAddr(text.substr(0, slash));
  if (!a) return errors::New("invalid prefix \"" + std::string(text) + "\"");
  Result<base::Prefix> p = base::ParsePrefix(text);
  if (!p) return errors::New("invalid prefix \"" + std::string(text) + "\": bad length");
  return IPPrefix{*a, p->Bits()};
}

}  // namespace veltrin::tunnel
