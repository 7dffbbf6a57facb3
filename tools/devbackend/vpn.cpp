/*
 * Drives a wireguard-go device through its UAPI socket by way of the platform helpers. Keys arrive
 * as base64, and hexKey converts them to the hex the UAPI text uses. AddPeer and RemovePeer send
 * set requests. Peers reads the device and returns its keys in base64.
 */
#include "devbackend/vpn.h"

#include "base/codec.h"
#include "devbackend/addresses.h"
#include "platform/linux/uapi_client.h"

namespace veltrin::devbackend {
namespace {

Result<std::string> hexKey(const std::string& publicKey) {
  Result<base::Bytes> raw = base::DecodeBase64(publicKey);
  // A key that does not decode and a key of the wrong length are both rejected before anything is
  // sent.
  if (!raw || raw->size() != 32) return errors::New("peer key is not 32 bytes of base64");
  return base::EncodeHex(*raw);
}

}  // namespace

Error AddPeer(const std::string& uapiSocket, const std::string& publicKey, std::uint32_t address) {
  Result<std::string> hex = hexKey(publicKey);
  if (!hex) return hex.error();
  // replace_allowed_ips drops the peer's earlier allowed IPs, so it ends with only this /32; the
  // blank line ends the request.
  std::string req =
      "set=1\npublic_key=" + *hex + "\nreplace_allowed_ips=true\nallowed_ip=" + FormatIPv4(address) + "/32\n\n";
  return errors::Wrap(platform::linux::UapiSet(uapiSocket, req), "add peer");
}

Error RemovePeer(const std::string& uapiSocket, const std::string& publicKey) {
  Result<std::string> hex = hexKey(publicKey);
  if (!hex) return hex.error();
  // Removing an unknown peer is a no-op for wireguard-go: the key names the peer to drop.
  return errors::Wrap(platform::linux::UapiSet(uapiSocket, "set=1\npublic_key=" + *hex + "\nremove=true\n\n"),
                      "remove peer");
}

Result<std::vector<PeerState>> Peers(const std::string& uapiSocket) {
  Result<tunnel::UapiDevice> dev = platform::linux::UapiGet(uapiSocket);
  if (!dev) return errors::Wrap(dev.error(), "read peers");
  std::vector<PeerState> out;
  for (const tunnel::UapiPeer& p : dev->peers) {
    // Keys are re-encoded as base64, the form AddPeer and RemovePeer accept.
    out.push_back({base::EncodeBase64(p.publicKey.data(), p.publicKey.size()), p.allowedIPs, p.lastHandshakeSec});
  }
  return out;
}

}  // namespace veltrin::devbackend
