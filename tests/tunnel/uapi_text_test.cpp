/*
 * Checks the text exchanged with a WireGuard userspace device. BuildUapiSet turns a parsed wg
 * config into one set request, ParseUapiGet reads a get reply into a device with its peers, and
 * CheckUapiSetReply judges a set reply by its errno alone. The tests pin the exact request text,
 * how a reply splits into peers, and which error text each malformed reply produces.
 */
#include "tunnel/uapi_text.h"

#include <gtest/gtest.h>

namespace veltrin::tunnel {
namespace {

TEST(UapiText, SetRequestCarriesTheWholeConfigurationInHex) {
  Result<WgConfig> cfg = ParseWgConfig(
      "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.1.1/32\n"
      "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0, 10.1.2.3/16\n"
      "Endpoint = 198.51.100.10:51820\nPersistentKeepalive = 25\n",
      "Veltrin");
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(BuildUapiSet(*cfg, 51820),
            "set=1\n"
            "private_key=c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667\n"
            "fwmark=51820\n"
            "replace_peers=true\n"
            "public_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038\n"
            "endpoint=198.51.100.10:51820\n"
            "persistent_keepalive_interval=25\n"
            "replace_allowed_ips=true\n"
            "allowed_ip=0.0.0.0/0\n"
            "allowed_ip=10.1.0.0/16\n"
            "\n");
}

TEST(UapiText, ParsesAGetReplyWithSeveralPeers) {
  // Each public_key line starts a new peer, so the two blocks become peers[0] and peers[1].
  // some_future_key is unknown and must be skipped, and errno=0 followed by an empty line ends the
  // reply.
  const char* reply =
      "private_key=c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667\n"
      "listen_port=40000\nfwmark=51820\n"
      "public_key=c532010396dba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038\n"
      "preshared_key=0000000000000000000000000000000000000000000000000000000000000000\n"
      "protocol_version=1\nendpoint=198.51.100.10:51820\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
      "tx_bytes=100\nrx_bytes=200\npersistent_keepalive_interval=25\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"
      "public_key=4eb32f4a83f88d842563a448cc181bb2c42a637bf12363e2fb2ef594e5965d7d\n"
      "last_handshake_time_sec=1765690000\nlast_handshake_time_nsec=5\ntx_bytes=1\nrx_bytes=2\n"
      "some_future_key=7\n"
      "errno=0\n\n";
  Result<UapiDevice> d = ParseUapiGet(reply);
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->listenPort, 40000);
  EXPECT_EQ(d->fwmark, 51820u);
  ASSERT_EQ(d->peers.size(), 2u);
  // The rx and tx counters are kept apart: the first peer reported rx_bytes=200 and tx_bytes=100.
  EXPECT_EQ(d->peers[0].rxBytes, 200u);
  EXPECT_EQ(d->peers[0].txBytes, 100u);
  EXPECT_EQ(d->peers[0].allowedIPs, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
  EXPECT_EQ(d->peers[0].endpoint, "198.51.100.10:51820");
  EXPECT_EQ(d->peers[1].lastHandshakeSec, 1765690000);
  // publicKey holds bytes parsed from the hex, so its first byte comes from the first two hex
  // digits.
  EXPECT_EQ(d->peers[1].publicKey[0], 0x4e);
}

TEST(UapiText, RefusesBrokenReplies) {
  struct Case {
    const char* reply;
    const char* want;
  };
  // A null want means the reply must parse. Otherwise parsing must fail with an error containing
  // want. For example, 70000 is above the 16-bit port range, -1 is not an unsigned count, and any
  // line after errno is refused.
  for (const Case& c : std::vector<Case>{
           {"errno=0\n\n", nullptr},
           {"errno=-22\n\n", "uapi: errno -22"},
           {"listen_port=1\n\n", "no errno"},
           {"", "no errno"},
           {"listen_port\nerrno=0\n\n", "line without key=value"},
           {"=1\nerrno=0\n\n", "line without key=value"},
           {"listen_port=70000\nerrno=0\n\n", "bad listen_port"},
           {"public_key=abc\nerrno=0\n\n", "bad public_key"},
           {"public_key=c532010396dba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038\nrx_bytes=-1\nerrno=0\n\n",
            "bad value of rx_bytes"},
           {"errno=0\nlisten_port=1\n\n", "data after errno"},
           {"errno=x\n\n", "bad errno"},
       }) {
    Result<UapiDevice> d = ParseUapiGet(c.reply);
    if (!c.want) {
      EXPECT_TRUE(d.ok()) << c.reply;
      continue;
    }
    ASSERT_FALSE(d.ok()) << c.reply;
    EXPECT_NE(d.error().Text().find(c.want), std::string::npos) << d.error().Text();
  }
  // Only the errno decides: nonzero fails and zero succeeds.
  EXPECT_FALSE(CheckUapiSetReply("errno=1\n\n").Ok());
  EXPECT_TRUE(CheckUapiSetReply("errno=0\n\n").Ok());
}

}  // namespace
}  // namespace veltrin::tunnel
