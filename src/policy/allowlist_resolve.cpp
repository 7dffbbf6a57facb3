// Turning an endpoint host into the one IPv4 address the tunnel may use, and pinning the
// addresses of the install-time names.
#include "policy/allowlist.h"

namespace veltrin::policy {
namespace {

// Per the Resolver contract, "ip4" asks for IPv4 A records only.
constexpr std::string_view kNetwork = "ip4";

veltrin::Error notAllowed(const std::string& detail) {
  // The result keeps ErrEndpointNotAllowed as its identity with longer text, for example "endpoint
  // not in allowlist: port 22".
  return errors::WithText(ErrEndpointNotAllowed, ErrEndpointNotAllowed.Text() + ": " + detail);
}

Result<std::vector<Addr>> lookup(const base::Context& ctx, Resolver& r, std::string_view host) {
  // The Cancel releases the deadline on every way out.
  auto [lookupCtx, cancel] = base::Context::WithTimeout(ctx, kLookupTimeout);
  return r.LookupNetIP(lookupCtx, kNetwork, host);
}

}  // namespace

bool usable(const Addr& ip) {
  return ip.Is4() && !ip.IsLoopback() && !ip.IsUnspecified() && !ip.IsMulticast() && !ip.IsLinkLocalUnicast() &&
         !ip.IsPrivate() && ip.V4() != 0xFFFFFFFFu;
}

Result<Addr> List::Resolve(const base::Context& ctx, Resolver& r, std::string_view host, std::uint16_t port) const {
  // The port is checked first, so a bad port is reported even for an unlisted or literal host.
  if (!PortAllowed(port)) return notAllowed("port " + std::to_string(port));
  std::string name(host);
  // An IP literal is never looked up and must be pinned; being public is not enough here.
  if (Result<Addr> literal = ParseAddr(host); literal.ok()) {
    Addr ip = literal->Unmap();
    if (IPAllowed(ip)) return ip;
    return notAllowed(name);
  }
  // The name is checked before any lookup, so unlisted names never reach the resolver.
  if (!HostAllowed(host)) return notAllowed(name);
  Result<std::vector<Addr>> answers = lookup(ctx, r, host);
  if (!answers) {
    return errors::WithText(ErrEndpointUnresolved,
                            ErrEndpointUnresolved.Text() + ": " + name + ": " + answers.error().Text());
  }
  for (const Addr& a : *answers) {
    Addr ip = a.Unmap();
    if (IPAllowed(ip) || usable(ip)) return ip;
  }
  return notAllowed(name + " resolved only to non-public addresses");
}

veltrin::Error List::PinResolved(const base::Context& ctx, Resolver& r) {
  std::vector<veltrin::Error> failed;
  for (const std::string& name : ResolveAtInstall) {
    // One failed name is recorded as "name: cause" and the loop goes on with the next.
    Result<std::vector<Addr>> answers = lookup(ctx, r, name);
    if (!answers) {
      failed.push_back(errors::Wrap(answers.error(), name));
      continue;
    }
    for (const Addr& a : *answers) {
      Addr ip = a.Unmap();
      // Only public answers are pinned, so a private answer to an install-time name is dropped.
      if (usable(ip)) ips_.insert(ip);
    }
  }
  return errors::Join(failed);
}

}  // namespace veltrin::policy
