/*
 * Builds the UAPI "set=1" request text from a parsed configuration and parses "get=1" replies into
 * a device with its peers; keys are hex in both directions. The set reply check reuses the get
 * parser, which accepts a reply that is only "errno=0".
 */
#include "tunnel/uapi_text.h"

#include <charconv>

#include "base/codec.h"

namespace veltrin::tunnel {

const Error ErrBadUapiReply = errors::New("malformed uapi reply");

namespace {

std::string hexKey(const WgKey& k) { return base::EncodeHex(k.data(), k.size()); }

template <class T>
bool parseNumber(std::string_view v, T& out) {
  if (v.empty()) return false;
  // The whole value must be consumed, so "12x" fails instead of reading 12, and "-1" fails for the
  // unsigned fields.
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && ptr == v.data() + v.size();
}

bool parseHexKey(std::string_view v, WgKey& out) {
  // Exactly 64 hex digits, which decode to the 32 bytes copied into out.
  if (v.size() != 64) return false;
  Result<base::Bytes> b = base::DecodeHex(v);
  if (!b) return false;
  std::copy(b->begin(), b->end(), out.begin());
  return true;
}

Error bad(const std::string& why) { return errors::WithText(ErrBadUapiReply, "malformed uapi reply: " + why); }

// Applies one key of a peer section; false when the value is malformed.
bool peerValue(UapiPeer& p, std::string_view key, std::string_view v) {
  if (key == "rx_bytes") return parseNumber(v, p.rxBytes);
  if (key == "tx_bytes") return parseNumber(v, p.txBytes);
  if (key == "last_handshake_time_sec") return parseNumber(v, p.lastHandshakeSec);
  if (key == "last_handshake_time_nsec") return parseNumber(v, p.lastHandshakeNsec);
  if (key == "persistent_keepalive_interval") return parseNumber(v, p.persistentKeepalive);
  if (key == "endpoint") {
    p.endpoint = std::string(v);
    return true;
  }
  if (key == "allowed_ip") {
    p.allowedIPs.emplace_back(v);
    return true;
  }
  return true;  // preshared_key, protocol_version and keys of later versions
}

}  // namespace

std::string BuildUapiSet(const WgConfig& cfg, std::uint32_t fwmark) {
  std::string s = "set=1\nprivate_key=" + hexKey(cfg.iface.privateKey) + "\n";
  if (cfg.iface.listenPort) s += "listen_port=" + std::to_string(*cfg.iface.listenPort) + "\n";
  s += "fwmark=" + std::to_string(fwmark) + "\n";
  // replace_peers and replace_allowed_ips make the request replace the device's peers and each
  // peer's allowed IPs instead of adding to them.
  s += "replace_peers=true\n";
  for (const WgPeer& p : cfg.peers) {
    s += "public_key=" + hexKey(p.publicKey) + "\n";
    if (p.presharedKey) s += "preshared_key=" + hexKey(*p.presharedKey) + "\n";
    if (p.endpoint) s += "endpoint=" + p.endpoint->String() + "\n";
    // Written even when 0, so a reused peer's keepalive is turned off rather than kept.
    s += "persistent_keepalive_interval=" + std::to_string(p.persistentKeepalive) + "\n";
    s += "replace_allowed_ips=true\n";
    for (const base::Prefix& ip : p.allowedIPs) s += "allowed_ip=" + ip.Masked().String() + "\n";
  }
  return s + "\n";
}

Result<UapiDevice> ParseUapiGet(std::string_view reply) {
  UapiDevice dev;
  bool inPeer = false;
  bool sawErrno = false;
  size_t pos = 0;
  while (pos < reply.size()) {
    size_t nl = reply.find('\n', pos);
    if (nl == std::string_view::npos) nl = reply.size();
    std::string_view line = reply.substr(pos, nl - pos);
    pos = nl + 1;
    // A blank line ends the reply; anything after it is ignored.
    if (line.empty()) break;
    // errno must be the last line, so any key after it makes the reply malformed.
    if (sawErrno) return bad("data after errno");
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return bad("line without key=value");
    std::string_view key = line.substr(0, eq), v = line.substr(eq + 1);
    if (key == "errno") {
      long long n = 0;
      if (!parseNumber(v, n)) return bad("bad errno");
      // A non-zero errno is the device's refusal, not a malformed reply, so this error does not
      // wrap ErrBadUapiReply.
      if (n != 0) return errors::New("uapi: errno " + std::to_string(n));
      sawErrno = true;
    } else if (key == "public_key") {
      dev.peers.emplace_back();
      inPeer = true;
      if (!parseHexKey(v, dev.peers.back().publicKey)) return bad("bad public_key");
    } else if (inPeer) {
      if (!peerValue(dev.peers.back(), key, v)) return bad("bad value of " + std::string(key));
    } else if (key == "listen_port") {
      if (!parseNumber(v, dev.listenPort)) return bad("bad listen_port");
    } else if (key == "fwmark") {
      if (!parseNumber(v, dev.fwmark)) return bad("bad fwmark");
    }
  }
  // A reply without errno is refused, even when every line parsed.
  if (!sawErrno) return bad("no errno");
  return dev;
}

Error CheckUapiSetReply(std::string_view reply) {
  Result<UapiDevice> r = ParseUapiGet(reply);
  if (!r) return errors::Wrap(r.error(), "uapi set");
  return {};
}

}  // namespace veltrin::tunnel
