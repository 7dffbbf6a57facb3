/*
 * Turns the caller's TunnelConfig into a typed Config. Validate calls ParseKey, checkAddress,
 * checkDNS, checkNumbers, checkAllowedIPs and SplitEndpoint in a fixed order; each fills its part
 * of out, and the first refusal ends the run. Every refusal is built by bad, so it carries the
 * field's JSON key and a reason that errors::As<policy::Error> can read.
 */
#include "policy/validate.h"

#include <algorithm>

#include "base/codec.h"
#include "base/text.h"
#include "policy/host_name.h"

namespace veltrin::policy {

using base::Quote;
using base::ToLowerASCII;
using base::TrimSpace;
namespace {

veltrin::Error bad(std::string field, std::string reason) {
  // The policy::Error is wrapped in a veltrin::Error so that errors::As<policy::Error> can find
  // Field and Reason.
  return veltrin::Error(std::make_shared<policy::Error>(std::move(field), std::move(reason)));
}

// "host:port" split at the last colon; an IPv6 literal must be bracketed. False when the text
// has no port, stray brackets or too many colons.
bool splitHostPort(std::string_view hp, std::string_view& host, std::string_view& port) {
  // The last colon splits, so "[::1]:51820" gives host "::1" and port "51820".
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    // The ']' must sit right before the splitting colon: "[::1]x:1" fails.
    if (end == std::string_view::npos || end + 1 != colon) return false;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, colon);
    // An unbracketed host may hold no colon, so "::1:51820" fails.
    if (host.find(':') != std::string_view::npos) return false;
  }
  // No '[' may follow the first character and no ']' may follow the closing one, so "a[b:1" fails.
  if (hp.find('[', j) != std::string_view::npos || hp.find(']', k) != std::string_view::npos) return false;
  // The port may be empty here; parsePort refuses it.
  port = hp.substr(colon + 1);
  return true;
}

bool parsePort(std::string_view s, std::uint16_t& port) {
  if (s.empty()) return false;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Stopping past 65535 after each digit keeps a long digit string from overflowing v; leading
    // zeros pass, so "00080" gives 80.
    if (v > 65535) return false;
  }
  // Port 0 is refused.
  if (v == 0) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

veltrin::Result<Prefix> parseAddress(std::string_view text) {
  std::string_view s = TrimSpace(text);
  Result<Prefix> p = ParsePrefix(s);
  if (!p) {
    Result<Addr> a = ParseAddr(s);
    if (!a) return bad("address", "not an IPv4 address/prefix");
    // A bare address stands for itself alone; an IPv6 one is refused just below.
    p = Prefix(*a, 32);
  }
  if (!p->IsValid() || !p->Address().Is4() || p->Bits() != 32) return bad("address", "must be an IPv4 /32");
  return p;
}

bool reservedInPool(const Addr& a, const Prefix& pool) {
  Prefix net = pool.Masked();
  std::uint32_t network = net.Address().V4();
  // Shifting a 32-bit value by 32 is undefined, hence the separate /32 case.
  std::uint32_t hostMask = net.Bits() >= 32 ? 0 : 0xFFFFFFFFu >> net.Bits();
  std::uint32_t v = a.V4();
  if (v == network || v == (network | hostMask)) return true;
  // The guard keeps network + 1 from wrapping past 0xFFFFFFFF.
  return network != 0xFFFFFFFFu && v == network + 1;
}

veltrin::Error checkAddress(const ipc::TunnelConfig& c, const Prefix& pool, Config& out) {
  Result<Prefix> p = parseAddress(c.Address);
  if (!p) return p.error();
  // Containment is checked before the reserved addresses, so an outside address gets the pool
  // reason.
  if (!pool.Contains(p->Address())) return bad("address", "outside tunnel pool " + pool.String());
  if (reservedInPool(p->Address(), pool)) return bad("address", "reserved address");
  out.Address = *p;
  return {};
}

veltrin::Error checkDNS(const ipc::TunnelConfig& c, const Prefix& pool, Config& out) {
  // One or two servers (kMaxDNS); duplicates are not checked.
  if (c.DNS.empty() || c.DNS.size() > kMaxDNS) return bad("dns", "need 1-" + std::to_string(kMaxDNS) + " servers");
  for (const std::string& d : c.DNS) {
    Result<Addr> a = ParseAddr(TrimSpace(d));
    if (!a || !a->Is4() || !pool.Contains(*a)) {
      return bad("dns", Quote(d) + " must be an IPv4 address inside " + pool.String());
    }
    out.DNS.push_back(*a);
  }
  return {};
}

veltrin::Error checkNumbers(const ipc::TunnelConfig& c, Config& out) {
  // Unsigned comparisons refuse negative values with the same reasons.
  auto mtu = static_cast<unsigned>(c.MTU);
  if (mtu != 0 && (mtu < kMinMTU || mtu > kMaxMTU)) {
    return bad("mtu", "must be " + std::to_string(kMinMTU) + "-" + std::to_string(kMaxMTU));
  }
  // An MTU of 0 means the default, so 0 gives 1420 and 1400 stays 1400.
  out.MTU = mtu == 0 ? kDefaultMTU : c.MTU;
  if (static_cast<unsigned>(c.PersistentKeepalive) > kMaxKeepalive) {
    return bad("persistent_keepalive", "must be 0-" + std::to_string(kMaxKeepalive));
  }
  out.Keepalive = c.PersistentKeepalive;
  return {};
}

veltrin::Error checkAllowedIPs(const ipc::TunnelConfig& c) {
  auto refuse = [] { return bad("allowed_ips", "must be exactly 0.0.0.0/0 and ::/0"); };
  if (c.AllowedIPs.size() != kRequiredAllowedIPs.size()) return refuse();
  std::vector<std::string_view> seen;
  for (const std::string& entry : c.AllowedIPs) {
    std::string_view e = TrimSpace(entry);
    bool required = std::find(kRequiredAllowedIPs.begin(), kRequiredAllowedIPs.end(), e) != kRequiredAllowedIPs.end();
    if (!required || std::find(seen.begin(), seen.end(), e) != seen.end()) return refuse();
    seen.push_back(e);
  }
  return {};
}

}  // namespace

veltrin::Result<Key> ParseKey(std::string_view field, std::string_view text) {
  // 32 bytes take ceil(32/3) * 4 = 44 base64 characters with padding.
  if (text.size() != 44) return bad(std::string(field), "must be 44 base64 characters");
  Result<base::Bytes> raw = base::DecodeBase64(text);
  // Strict decoding: the bits left over after the 32nd byte must be zero, so that every key has
  // exactly one accepted text; re-encoding shows it.
  bool strict = raw && raw->size() == 32 && base::EncodeBase64(*raw) == text;
  if (!strict) return bad(std::string(field), "not a base64 32-byte key");
  Key k{};
  std::copy(raw->begin(), raw->end(), k.begin());
  if (std::all_of(k.begin(), k.end(), [](std::uint8_t b) { return b == 0; })) {
    return bad(std::string(field), "all-zero key");
  }
  return k;
}

veltrin::Result<HostPort> SplitEndpoint(std::string_view endpoint) {
  std::string_view host, portText;
  if (!splitHostPort(TrimSpace(endpoint), host, portText)) return bad("endpoint", "must be host:port");
  HostPort out;
  if (!parsePort(portText, out.Port)) return bad("endpoint", "invalid port");
  // Lower-casing and one trailing dot removed, as canonicalHost does, before the literal test.
  std::string h = ToLowerASCII(host);
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (Result<Addr> ip = ParseAddr(h); ip.ok()) {
    if (!ip->Is4()) return bad("endpoint", "only IPv4 endpoints are supported");
    // Private literals pass here; only loopback, unspecified, multicast and link-local are
    // refused.
    if (ip->IsLoopback() || ip->IsUnspecified() || ip->IsMulticast() || ip->IsLinkLocalUnicast()) {
      return bad("endpoint", "address not routable");
    }
    // The canonical String form is stored, not the caller's text.
    out.Host = ip->String();
    return out;
  }
  // MatchesHostNamePattern leaves the 253-character limit to its caller, so it is checked here.
  if (h.size() > kMaxHostNameLength || !MatchesHostNamePattern(h)) return bad("endpoint", "invalid host name");
  out.Host = std::move(h);
  return out;
}

veltrin::Result<Config> Validate(const ipc::TunnelConfig* cfg, const Prefix& pool) {
  if (cfg == nullptr) return bad("config", "missing");
  const ipc::TunnelConfig& c = *cfg;
  Config out;
  // The check order decides which refusal a config with several faults gets.
  Result<Key> priv = ParseKey("private_key", c.PrivateKey);
  if (!priv) return priv.error();
  out.PrivateKey = *priv;
  Result<Key> peer = ParseKey("peer_public_key", c.PeerPublicKey);
  if (!peer) return peer.error();
  out.PeerKey = *peer;
  if (veltrin::Error e = checkAddress(c, pool, out)) return e;
  if (veltrin::Error e = checkDNS(c, pool, out)) return e;
  if (veltrin::Error e = checkNumbers(c, out)) return e;
  if (veltrin::Error e = checkAllowedIPs(c)) return e;
  // The endpoint is only checked for form here; nothing is looked up.
  Result<HostPort> ep = SplitEndpoint(c.Endpoint);
  if (!ep) return ep.error();
  out.EndpointHost = std::move(ep->Host);
  out.EndpointPort = ep->Port;
  return out;
}

}  // namespace veltrin::policy
