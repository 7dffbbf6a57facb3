/*
 * Loads, checks and queries the server allowlist. Parse decodes the JSON into List's public
 * members through decodeList, then normalize checks and canonicalises them and fills the private
 * pool_ and ips_ that the query methods read. Load adds a size-limited file read in front of
 * Parse. After loading, AddIP and AddHost extend the list in memory; Save in allowlist_save.cpp
 * turns ips_ back into IPs text.
 */
#include "policy/allowlist.h"

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace veltrin::policy {

using base::Quote;
using base::ToLowerASCII;
using base::TrimSpace;

const veltrin::Error ErrEndpointNotAllowed = errors::New("endpoint not in allowlist");
const veltrin::Error ErrEndpointUnresolved = errors::New("could not resolve endpoint");

namespace {

// These member names are the file's keys; a member added to List must be added here and to toJSON
// in allowlist_save.cpp, or a load and save round trip drops it.
veltrin::Error decodeList(const base::Json& j, List& l) {
  return base::ObjectDecoder("List")
      .Member("version", l.Version)
      .Member("tunnel_pool", l.TunnelPool)
      .Member("hosts", l.Hosts)
      .Member("ips", l.IPs)
      .Member("ports", l.Ports)
      .Member("peer_keys", l.PeerKeys)
      .Member("resolve_at_install", l.ResolveAtInstall)
      .Member("updated_at", l.UpdatedAt)
      .Decode(j);
}

// Lower-cased, one trailing dot removed.
std::string canonicalHost(std::string_view host) {
  std::string h = ToLowerASCII(host);
  // Only one dot goes: "Example.COM." becomes "example.com", while "a.." becomes "a.".
  if (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

// A domain that can stand in a host entry: non-empty, with a dot, and none of "*/: ".
bool plainDomain(std::string_view d) {
  // "*.example.com" fails here because of the "*", so callers strip a "*." first; "localhost"
  // fails for lack of a dot.
  return !d.empty() && d.find_first_of("*/: ") == std::string_view::npos && d.find('.') != std::string_view::npos;
}

// Only a leading "*." makes a wildcard; "*" alone or "*x.com" are not wildcards and then fail
// plainDomain.
bool isWildcard(std::string_view entry) { return entry.size() >= 2 && entry.substr(0, 2) == "*."; }

// The whole masked pool must lie in private space: "172.16.0.0/8" names a private address but
// masks to 172.0.0.0/8, which would admit public tunnel and DNS addresses.
bool privatePool(const Prefix& masked) {
  static const Prefix kPrivate[] = {*ParsePrefix("10.0.0.0/8"), *ParsePrefix("172.16.0.0/12"),
                                    *ParsePrefix("192.168.0.0/16")};
  for (const Prefix& r : kPrivate) {
    if (masked.Bits() >= r.Bits() && r.Contains(masked.Address())) return true;
  }
  return false;
}

Result<Prefix> parsePool(const std::string& text) {
  Result<Prefix> p = ParsePrefix(text);
  // IsPrivate looks at the address as written, privatePool at the masked prefix; both must pass,
  // and the length must be 8-30.
  if (!p || !p->Address().Is4() || p->Bits() < 8 || p->Bits() > 30 || !p->Address().IsPrivate() ||
      !privatePool(p->Masked())) {
    return errors::New("allowlist: bad tunnel_pool " + Quote(text));
  }
  return p->Masked();
}

}  // namespace

veltrin::Error List::normalize() {
  // The version is checked first, so a file of another version gets no further checks.
  if (Version != 1) return errors::New("allowlist: unsupported version " + std::to_string(Version));
  // The default is written into TunnelPool itself, so a later Save writes it out explicitly.
  if (TunnelPool.empty()) TunnelPool = std::string(kDefaultTunnelPool);
  Result<Prefix> pool = parsePool(TunnelPool);
  if (!pool) return pool.error();
  // pool_ holds the masked prefix while TunnelPool keeps the text as given.
  pool_ = *pool;
  for (std::string& h : Hosts) {
    // Entries are rewritten in place to canonical form, so HostAllowed can compare with plain
    // equality: "*.Example.com." becomes "*.example.com".
    h = canonicalHost(TrimSpace(h));
    std::string_view domain = isWildcard(h) ? std::string_view(h).substr(2) : std::string_view(h);
    if (!plainDomain(domain)) return errors::New("allowlist: bad host pattern " + Quote(h));
  }
  // Pins are rebuilt from IPs alone; the IPs text stays as written until Save regenerates it, and
  // duplicates collapse in the set.
  ips_.clear();
  for (const std::string& text : IPs) {
    Result<Addr> a = ParseAddr(TrimSpace(text));
    if (!a || !a->Is4()) return errors::New("allowlist: bad ip " + Quote(text));
    ips_.insert(*a);
  }
  // Ports are only range-checked and stay int64, which is why PortAllowed widens its argument.
  for (std::int64_t p : Ports) {
    if (p < 1 || p > 65535) return errors::New("allowlist: bad port " + std::to_string(p));
  }
  return {};
}

Result<List> Parse(std::string_view data) {
  Result<base::Json> j = base::ParseJSON(data);
  if (!j) return errors::Wrap(j.error(), "allowlist");
  List l;
  if (veltrin::Error e = decodeList(*j, l)) return errors::Wrap(e, "allowlist");
  // normalize's messages already start with "allowlist: ", so they are returned without another
  // wrap.
  if (veltrin::Error e = l.normalize()) return e;
  return l;
}

Result<List> Load(const std::filesystem::path& path) {
  Result<std::string> data = base::ReadFile(path, kMaxAllowlistBytes);
  if (!data) return data.error();
  return Parse(*data);
}

// Entries are assumed canonical, as normalize and AddHost leave them. For "*.example.com" the
// suffix is ".example.com": "api.example.com" matches, while "badexample.com" does not (the suffix
// keeps the dot) and ".example.com" does not (the length must be strictly greater).
bool List::HostAllowed(std::string_view host) const {
  std::string h = canonicalHost(host);
  for (const std::string& entry : Hosts) {
    if (isWildcard(entry)) {
      std::string_view suffix = std::string_view(entry).substr(1);
      if (h.size() > suffix.size() && std::string_view(h).substr(h.size() - suffix.size()) == suffix) return true;
    } else if (h == entry) {
      return true;
    }
  }
  return false;
}

bool List::PeerKeyAllowed(std::string_view key) const {
  return PeerKeys.empty() || std::find(PeerKeys.begin(), PeerKeys.end(), key) != PeerKeys.end();
}

bool List::PortAllowed(std::uint16_t port) const {
  // The port is widened to int64 to compare with the stored values; an empty list allows every
  // port.
  return Ports.empty() || std::find(Ports.begin(), Ports.end(), std::int64_t{port}) != Ports.end();
}

// Unmap lets an IPv4-mapped IPv6 form match its IPv4 pin.
bool List::IPAllowed(const Addr& ip) const { return ips_.count(ip.Unmap()) > 0; }

veltrin::Error List::AddIP(const Addr& ip) {
  if (!ip.Is4()) return errors::New("only IPv4 can be pinned");
  // The pin lives only in ips_; IPs changes only when Save rebuilds it.
  ips_.insert(ip);
  return {};
}

veltrin::Error List::AddHost(std::string_view host) {
  std::string h = canonicalHost(TrimSpace(host));
  if (!plainDomain(h)) return errors::New("bad host " + Quote(h));
  // A name already covered, even by a wildcard, is not added: with "*.example.com" listed,
  // "api.example.com" is skipped.
  if (!HostAllowed(h)) Hosts.push_back(std::move(h));
  return {};
}

}  // namespace veltrin::policy
