// Helpers for the policy tests and fuzzers: well-formed keys, a scripted resolver and a reader
// that turns rendered configuration text back into the record it came from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.h"
#include "ipc/protocol.h"
#include "platform/fake/resolver.h"
#include "policy/resolver.h"

namespace veltrin::policy::testing {

// The base64 text of 32 bytes all equal to fill (fill 0 gives the all-zero key).
inline std::string KeyText(std::uint8_t fill) {
  base::Bytes b(32, fill);
  return base::EncodeBase64(b);
}

// A configuration that passes validation against the default pool.
inline ipc::TunnelConfig GoodConfig() {
  ipc::TunnelConfig c;
  c.PrivateKey = KeyText(0x11);
  c.Address = "10.66.12.7/32";
  c.DNS = {"10.66.0.1"};
  c.MTU = 1420;
  c.PeerPublicKey = KeyText(0x22);
  c.Endpoint = "de1.vpn.example:51820";
  c.AllowedIPs = {"0.0.0.0/0", "::/0"};
  c.PersistentKeepalive = 25;
  return c;
}

using FakeResolver = platform::fake::TableResolver;

inline std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(", ", start);
    out.push_back(s.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 2;
  }
}

// Reads text in the rendered layout back into a TunnelConfig (endpoint = the Endpoint line);
// nothing when a line is missing, out of place or unknown.
inline std::optional<ipc::TunnelConfig> ParseRendered(const std::string& text) {
  static const char* const kKeys[] = {
      "PrivateKey", "Address", "DNS", "MTU", "", "PublicKey", "AllowedIPs", "Endpoint", "PersistentKeepalive"};
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return std::nullopt;  // every line ends with a line feed
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (lines.size() < 10 || lines.size() > 11 || lines[0] != "[Interface]" || !lines[5].empty() ||
      lines[6] != "[Peer]") {
    return std::nullopt;
  }
  std::map<std::string, std::string> v;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (i == 5 || i == 6) continue;
    std::string key = kKeys[i < 5 ? i - 1 : i - 2];
    std::string prefix = key + " = ";
    if (lines[i].compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    v[key] = lines[i].substr(prefix.size());
  }
  ipc::TunnelConfig c;
  try {
    c.PrivateKey = v["PrivateKey"];
    c.Address = v["Address"];
    c.DNS = splitList(v["DNS"]);
    c.MTU = std::stoi(v["MTU"]);
    c.PeerPublicKey = v["PublicKey"];
    c.AllowedIPs = splitList(v["AllowedIPs"]);
    c.Endpoint = v["Endpoint"];
    c.PersistentKeepalive = v.count("PersistentKeepalive") ? std::stoi(v["PersistentKeepalive"]) : 0;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return c;
}

}  // namespace veltrin::policy::testing
