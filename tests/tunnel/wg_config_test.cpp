/*
 * Tests ParseWgConfig and ValidTunnelName against WireGuard-style INI text. Inputs include the
 * text the policy renderer writes, a hand-written file with comments, CRLF endings, lowercase
 * keys, repeated keys and two peers, and a table of malformed inputs. Every rejection must be
 * classed as ErrBadConfig, and its text must contain an expected fragment, often with a 1-based
 * line number. A separate case checks that an error about a bad private key carries no key
 * characters.
 */
#include "tunnel/wg_config.h"

#include <gtest/gtest.h>

namespace veltrin::tunnel {
namespace {

// Keys shared by all cases; kPub2 serves both as a preshared key and as a second peer's public
// key.
constexpr const char* kPriv = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
constexpr const char* kPub = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
constexpr const char* kPub2 = "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=";

// What the policy renderer writes.
std::string rendered(const std::string& extra = "") {
  // Whatever is passed as extra follows the Endpoint line, so a key given there is parsed as a
  // [Peer] key.
  return std::string("[Interface]\nPrivateKey = ") + kPriv +
         "\nAddress = 10.66.12.7/32\nDNS = 10.66.0.1, 10.66.0.2\nMTU = 1420\n\n[Peer]\nPublicKey = " + kPub +
         "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 198.51.100.10:51820\n" + extra;
}

TEST(WgConfig, ParsesRenderedText) {
  Result<WgConfig> c = ParseWgConfig(rendered("PersistentKeepalive = 25\n"), "Veltrin");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->name, "Veltrin");
  // Only the first byte is compared, which is enough to show the key was decoded into raw bytes
  // rather than kept as text.
  EXPECT_EQ(c->iface.privateKey[0], 0xc8);
  ASSERT_EQ(c->iface.addresses.size(), 1u);
  EXPECT_EQ(c->iface.addresses[0].String(), "10.66.12.7/32");
  ASSERT_EQ(c->iface.dns.size(), 2u);
  EXPECT_EQ(c->iface.dns[1].String(), "10.66.0.2");
  EXPECT_EQ(c->iface.mtu, 1420);
  ASSERT_EQ(c->peers.size(), 1u);
  const WgPeer& p = c->peers[0];
  EXPECT_EQ(p.allowedIPs.size(), 2u);
  EXPECT_EQ(p.allowedIPs[1].String(), "::/0");
  ASSERT_TRUE(p.endpoint.has_value());
  EXPECT_EQ(p.endpoint->String(), "198.51.100.10:51820");
  EXPECT_EQ(p.persistentKeepalive, 25);
  // The rendered text has no Table line, so tableOff keeps its default of false.
  EXPECT_FALSE(c->iface.tableOff);
}

TEST(WgConfig, ParsesWhatHandWrittenFilesHold) {
  // The text must be accepted despite a comment line, CRLF endings, lowercase section and key
  // names, no spaces around '=' and an inline comment after the key.
  std::string text = std::string("# home tunnel\r\n[interface]\r\nprivatekey=") + kPriv +
                     "   # the key\r\nAddress = 10.66.1.2/32, fd00::2/128\nAddress = 10.66.9.9\n"
                     "DNS = 10.66.0.1, corp.example, ~.\nListenPort = 51000\nFwMark = 0x1234\nTable = off\n"
                     "SaveConfig = false\n\n[Peer]\nPublicKey = " +
                     kPub + "\nPresharedKey = " + kPub2 +
                     "\nAllowedIPs = 10.0.0.0/8\nAllowedIPs = fd00::/64,\n"
                     "Endpoint = [2001:db8::1]:51820\nPersistentKeepalive = off\n[Peer]\nPublicKey = " +
                     kPub2 + "\n";
  Result<WgConfig> c = ParseWgConfig(text, "wg-home");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  // Address lines accumulate: two entries from the first line plus one from the second make 3.
  EXPECT_EQ(c->iface.addresses.size(), 3u);
  // A bare address with no prefix is given /32.
  EXPECT_EQ(c->iface.addresses[2].String(), "10.66.9.9/32");
  // DNS entries that are not IP addresses go to dnsSearch in their given order, "~." included,
  // while the IP stays in dns.
  EXPECT_EQ(c->iface.dnsSearch, (std::vector<std::string>{"corp.example", "~."}));
  EXPECT_EQ(c->iface.listenPort, 51000);
  EXPECT_EQ(c->iface.fwMark, 0x1234u);
  EXPECT_TRUE(c->iface.tableOff);
  ASSERT_EQ(c->peers.size(), 2u);
  EXPECT_TRUE(c->peers[0].presharedKey.has_value());
  // The two AllowedIPs lines merge into 2 entries; the trailing comma adds no empty one.
  EXPECT_EQ(c->peers[0].allowedIPs.size(), 2u);
  EXPECT_EQ(c->peers[0].endpoint->String(), "[2001:db8::1]:51820");
  // "off" reads as a keepalive of 0.
  EXPECT_EQ(c->peers[0].persistentKeepalive, 0);
  // A peer with nothing but a PublicKey is valid and has no allowed IPs.
  EXPECT_TRUE(c->peers[1].allowedIPs.empty());
}

TEST(WgConfig, RefusesWhatItDoesNotUnderstand) {
  std::string iface = std::string("[Interface]\nPrivateKey = ") + kPriv + "\n";
  std::string peer = std::string("[Peer]\nPublicKey = ") + kPub + "\n";
  struct Case {
    std::string text;
    std::string want;  // part of the error text
  };
  for (const Case& c : std::vector<Case>{
           {"", "no [Interface] section"},
           {"PrivateKey = x\n", "line 1: key outside of a section"},
           {"[Interface]\nAddress = 10.0.0.1/32\n", "[Interface] has no PrivateKey"},
           {iface + iface, "line 3: more than one [Interface] section"},
           {iface + "[Wat]\n", "line 3: unknown section [Wat]"},
           {iface + "Colour = blue\n", "line 3: unknown key colour in [Interface]"},
           {iface + "PrivateKey = " + kPriv + "\n", "line 3: duplicate key privatekey"},
           {iface + "Address\n", "line 3: expected key = value"},
           {iface + "Address = 10.0.0.1/33\n", "invalid prefix \"10.0.0.1/33\""},
           // An interface-scoped address means nothing to the tunnel.
           {iface + "Address = fe80::1%eth0\n", "invalid address \"fe80::1%eth0\""},
           {iface + "DNS = fe80::53%eth0\n", "invalid DNS entry"},
           {iface + peer + "Endpoint = [fe80::1%eth0]:51820\n", "endpoint must be an IP address"},
           {iface + "DNS = not a domain!\n", "invalid DNS entry"},
           {iface + "MTU = 70000\n", "invalid MTU"},
           {iface + "PostUp = iptables -F\n", "postup is not supported"},
           {iface + "[Peer]\nAllowedIPs = 0.0.0.0/0\n", "peer 1 has no PublicKey"},
           {iface + peer + peer, "peer 2 repeats a PublicKey"},
           {iface + peer + "Endpoint = vpn.example.com:51820\n", "endpoint must be an IP address"},
           {iface + peer + "Endpoint = 2001:db8::1:51820\n", "needs square brackets"},
           {iface + peer + "Endpoint = 192.0.2.1:0\n", "invalid endpoint port"},
           {iface + peer + "Endpoint = 192.0.2.1:65536\n", "invalid endpoint port"},
           {iface + peer + "PersistentKeepalive = -1\n", "invalid PersistentKeepalive"},
           {iface + "[Peer]\nPublicKey = " + std::string(kPub).substr(1) + "\n", "invalid PublicKey"},
       }) {
    Result<WgConfig> r = ParseWgConfig(c.text, "Veltrin");
    ASSERT_FALSE(r.ok()) << c.text;
    // The class of the error is checked as well, not just that parsing failed.
    EXPECT_TRUE(errors::Is(r.error(), ErrBadConfig));
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
}

TEST(WgConfig, ErrorsNeverCarryKeyMaterial) {
  // Cutting the last character makes the key invalid; the error text is compared whole, so no
  // fragment of the key can appear in it.
  std::string bad = std::string("[Interface]\nPrivateKey = ") + std::string(kPriv).substr(0, 43) + "\n";
  Result<WgConfig> r = ParseWgConfig(bad, "Veltrin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "line 2: invalid PrivateKey");
}

TEST(WgConfig, TunnelNames) {
  // Accepted names may hold dots, dashes, underscores, '=' and '+', up to fifteen characters;
  // empty, sixteen characters, a slash, ".." and a space are refused.
  for (const char* ok : {"Veltrin", "wg0", "a.b-c_d=e+f", "fifteen-chars15"}) EXPECT_TRUE(ValidTunnelName(ok)) << ok;
  for (const char* bad : {"", "sixteen-chars-16", "a/b", "..", "a b"}) EXPECT_FALSE(ValidTunnelName(bad)) << bad;
  // The name is checked during parsing too, so a path-like name fails even with valid text.
  EXPECT_FALSE(ParseWgConfig(rendered(), "../etc").ok());
}

}  // namespace
}  // namespace veltrin::tunnel
