// The server allowlist: which endpoint hosts (exact or "*." wildcard), pinned IPv4 addresses,
// ports and server keys the service may connect to, and the tunnel address pool. It also picks
// the one approved address a host name resolves to, so the tunnel uses exactly that address.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "policy/netaddr.h"
#include "policy/resolver.h"

namespace veltrin::policy {

// "endpoint not in allowlist": the endpoint's port, address or name is not approved.
extern const veltrin::Error ErrEndpointNotAllowed;
// "could not resolve endpoint": the name lookup itself failed.
extern const veltrin::Error ErrEndpointUnresolved;

inline constexpr std::string_view kDefaultTunnelPool = "10.66.0.0/16";
inline constexpr std::chrono::seconds kLookupTimeout{5};
// Allowlist files larger than this are refused by Load.
inline constexpr size_t kMaxAllowlistBytes = 1u << 20;

class List {
public:
  // The file's members, in file order.
  std::int64_t Version = 0;
  std::string TunnelPool;
  std::vector<std::string> Hosts;
  std::vector<std::string> IPs;
  std::vector<std::int64_t> Ports;
  std::vector<std::string> PeerKeys;
  std::vector<std::string> ResolveAtInstall;
  std::string UpdatedAt;

  // The tunnel pool, masked to its prefix length.
  const Prefix& Pool() const { return pool_; }

  // True when host (lower-cased, one trailing dot removed) equals an exact entry or lies strictly
  // below a "*." entry.
  bool HostAllowed(std::string_view host) const;
  // True when no keys are listed or key equals one entry byte for byte.
  bool PeerKeyAllowed(std::string_view key) const;
  // True when no ports are listed or port is listed.
  bool PortAllowed(std::uint16_t port) const;
  // True when the address (IPv4-mapped forms taken as IPv4) is pinned.
  bool IPAllowed(const Addr& ip) const;

  // The IPv4 address to use for host:port. Refusals wrap ErrEndpointNotAllowed (port, unpinned
  // IP literal, unlisted name, only non-public answers); a failed lookup wraps
  // ErrEndpointUnresolved. The lookup gets its own 5-second deadline derived from ctx.
  Result<Addr> Resolve(const base::Context& ctx, Resolver& r, std::string_view host, std::uint16_t port) const;
  // Pins the public IPv4 answers of every ResolveAtInstall name, each lookup with its own
  // 5-second deadline derived from ctx. A failed name does not stop the others; the result joins
  // their errors ("name: cause", one per line), or is empty.
  veltrin::Error PinResolved(const base::Context& ctx, Resolver& r);

  // Pins a plain IPv4 address; anything else gives "only IPv4 can be pinned".
  veltrin::Error AddIP(const Addr& ip);
  // Adds an exact host name (trimmed, lower-cased, one trailing dot removed) unless already
  // allowed; refuses wildcards and names with "*", "/", ":", " " or without a dot as "bad host %q".
  veltrin::Error AddHost(std::string_view host);

  // Sets UpdatedAt, rebuilds IPs from the pins (sorted as text) and writes the list as indented
  // JSON through path + ".tmp" and a rename, creating missing parent folders. On failure the
  // previous file stays in place.
  veltrin::Error Save(const std::filesystem::path& path);

private:
  friend Result<List> Parse(std::string_view data);
  veltrin::Error normalize();

  Prefix pool_;
  std::set<Addr> ips_;
};

// Decodes one JSON object (unknown members refused, "allowlist: " before the JSON reader's
// message) and checks it: version 1, a private IPv4 tunnel pool of /8 to /30, well-formed host
// patterns, IPv4 pins and ports 1-65535.
Result<List> Parse(std::string_view data);
// Reads the file (at most kMaxAllowlistBytes; read errors returned unchanged) and parses it.
Result<List> Load(const std::filesystem::path& path);

// True only for a public plain IPv4 address: not loopback, unspecified, multicast, link-local,
// private or the broadcast address.
bool usable(const Addr& ip);

}  // namespace veltrin::policy
