/*
 * Writes the WireGuard configuration text. Render first refuses, through looksValidated, any
 * Config outside the ranges Validate enforces, then emits the [Interface] and [Peer] sections line
 * by line. joinDNS and allowedIPsLine build the comma-separated values.
 */
#include "policy/wgconf.h"

#include <algorithm>

#include "base/codec.h"
#include "policy/host_name.h"

namespace veltrin::policy {
namespace {

std::string joinDNS(const std::vector<Addr>& dns) {
  std::string out;
  for (const Addr& a : dns) {
    if (!out.empty()) out += ", ";
    out += a.String();
  }
  return out;
}

std::string allowedIPsLine() {
  std::string out;
  for (std::string_view r : kRequiredAllowedIPs) {
    if (!out.empty()) out += ", ";
    out += r;
  }
  return out;
}

// A Config that Validate could not have produced (say, a default one) is refused rather than
// rendered into text the tunnel would half understand.
bool looksValidated(const Config& c) {
  auto ipv4 = [](const Addr& a) { return a.Is4(); };
  // A default Config fails on its empty DNS and MTU 0. EndpointHost is not checked because Render
  // writes the endpoint argument instead.
  return c.Address.IsValid() && c.Address.Address().Is4() && c.Address.Bits() == 32 && !c.DNS.empty() &&
         c.DNS.size() <= kMaxDNS && std::all_of(c.DNS.begin(), c.DNS.end(), ipv4) && c.MTU >= kMinMTU &&
         c.MTU <= kMaxMTU && c.Keepalive >= 0 && c.Keepalive <= kMaxKeepalive && c.EndpointPort != 0;
}

}  // namespace

veltrin::Result<std::string> Render(const Config* cfg, const Addr& endpoint) {
  if (cfg == nullptr || !endpoint.Is4() || !looksValidated(*cfg)) {
    return errors::New("wgconf: need a validated config and an IPv4 endpoint");
  }
  const Config& c = *cfg;
  std::string t;
  t += "[Interface]\n";
  t += "PrivateKey = " + base::EncodeBase64(c.PrivateKey.data(), c.PrivateKey.size()) + "\n";
  t += "Address = " + c.Address.Address().String() + "/32\n";
  t += "DNS = " + joinDNS(c.DNS) + "\n";
  t += "MTU = " + std::to_string(c.MTU) + "\n";
  t += "\n";
  t += "[Peer]\n";
  t += "PublicKey = " + base::EncodeBase64(c.PeerKey.data(), c.PeerKey.size()) + "\n";
  t += "AllowedIPs = " + allowedIPsLine() + "\n";
  // The approved address is written, never EndpointHost, so the text holds no name to resolve.
  t += "Endpoint = " + endpoint.String() + ":" + std::to_string(c.EndpointPort) + "\n";
  // A keepalive of 0 leaves the line out.
  if (c.Keepalive > 0) t += "PersistentKeepalive = " + std::to_string(c.Keepalive) + "\n";
  return t;
}

}  // namespace veltrin::policy
