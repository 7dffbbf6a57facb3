/*
 * Tests the configuration validator and its parts: key parsing, endpoint splitting and the
 * per-field checks of a tunnel configuration against an address pool. The outcome helper turns
 * each refusal into "field: reason" text and also checks that the error's own text has that form,
 * so each row compares one string. Validate cases start from GoodConfig, change one or two fields
 * and expect either "ok" or the first failing check. This pins parts of the check order: keys
 * before endpoint, and address before MTU. Other tests check the fields Validate fills in and how
 * reserved addresses follow the pool.
 */
#include "policy/validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "policy/host_name.h"
#include "policy_test_util.h"

namespace veltrin::policy {
namespace {

using testing::GoodConfig;
using testing::KeyText;

// The pool that most cases validate against; GoodConfig's address and DNS lie inside it.
const Prefix kPool = *ParsePrefix("10.66.0.0/16");

// The field and reason of a refusal, or "ok".
std::string outcome(const veltrin::Error& err) {
  if (!err) return "ok";
  // A refusal that is not a policy::Error is reported as untyped, so the row fails with its text
  // shown.
  auto fe = errors::As<policy::Error>(err);
  if (!fe) return "untyped: " + err.Text();
  // Checks that the error prints as "Field: Reason", so callers showing Text see the same string
  // the table names.
  EXPECT_EQ(err.Text(), fe->Field + ": " + fe->Reason);
  return fe->Field + ": " + fe->Reason;
}

template <class T>
std::string outcome(const Result<T>& r) {
  return outcome(r.error());
}

TEST(ParseKey, AcceptsOnlyStrict44CharacterKeys) {
  std::string good = KeyText(0x5A);
  // 33 bytes fill exactly 11 three-byte groups, so the text is 44 characters with no padding but
  // decodes to the wrong length.
  std::string unpadded = base::EncodeBase64(base::Bytes(33, 0x5A));  // 44 characters, no "="
  std::string loose = good;
  // 43 data characters carry 258 bits, 2 more than 32 bytes need, and the last data character,
  // index 42, holds those spare bits.
  loose[42] = static_cast<char>(loose[42] + 1);  // non-zero bits after the 32nd byte
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {good, "ok"},
      {good.substr(1), "k: must be 44 base64 characters"},
      {good + "=", "k: must be 44 base64 characters"},
      {" " + good, "k: must be 44 base64 characters"},
      {good + " ", "k: must be 44 base64 characters"},
      {"", "k: must be 44 base64 characters"},
      {unpadded, "k: not a base64 32-byte key"},
      {base::EncodeBase64(base::Bytes(31, 1)), "k: not a base64 32-byte key"},  // ends in "=="
      {good.substr(0, 40) + "-_==", "k: not a base64 32-byte key"},
      {loose, "k: not a base64 32-byte key"},
      {KeyText(0), "k: all-zero key"},
  };
  // This guards the unpadded row, which only reaches the decode check if its length passes the
  // 44-character check.
  ASSERT_EQ(unpadded.size(), 44u);
  for (const Case& c : cases) {
    Result<Key> k = ParseKey("k", c.text);
    EXPECT_EQ(outcome(k), c.want) << c.text;
    if (k) {
      // An accepted key must encode back to exactly the input text.
      EXPECT_EQ(base::EncodeBase64(k->data(), k->size()), c.text);
    }
  }
}

TEST(SplitEndpoint, HostsAndPorts) {
  std::string label63(63, 'a');
  // Builds three 63-character labels and a fourth of the given length under .net. The length is
  // 3*63 + 3 dots + fourth + 4 = 196 + fourth, so 57 gives 253 and 58 gives 254.
  auto nameOf = [&](size_t fourth) {
    return label63 + "." + label63 + "." + label63 + "." + std::string(fourth, 'b') + ".net";
  };
  std::string long253 = nameOf(57);
  std::string long254 = nameOf(58);
  ASSERT_EQ(long253.size(), 253u);
  // The 254-character name matches the pattern, so its refusal below can only come from its
  // length.
  ASSERT_TRUE(MatchesHostNamePattern(long254));
  struct Case {
    std::string in;
    std::string want;  // "host port" or the refusal
  } cases[] = {
      {"DE1.VPN.Example.:51820", "de1.vpn.example 51820"},
      {"  de1.vpn.example:51820\t", "de1.vpn.example 51820"},
      {"192.0.2.1:1", "192.0.2.1 1"},
      {"10.1.2.3:65535", "10.1.2.3 65535"},
      {"a-b.c0.example:051820", "a-b.c0.example 51820"},
      {long253 + ":1", long253 + " 1"},
      {"de1.vpn.example", "endpoint: must be host:port"},
      {"[::1]", "endpoint: must be host:port"},
      {"a:b:51820", "endpoint: must be host:port"},
      {"[192.0.2.1]x:51820", "endpoint: must be host:port"},
      {"de1.vpn.example]:51820", "endpoint: must be host:port"},
      {"de1.vpn.example:0", "endpoint: invalid port"},
      {"de1.vpn.example:65536", "endpoint: invalid port"},
      {"de1.vpn.example:", "endpoint: invalid port"},
      {"de1.vpn.example:+1", "endpoint: invalid port"},
      {"de1.vpn.example:-1", "endpoint: invalid port"},
      {"de1.vpn.example:0x10", "endpoint: invalid port"},
      {"127.0.0.1:51820", "endpoint: address not routable"},
      {"0.0.0.0:51820", "endpoint: address not routable"},
      {"169.254.1.1:51820", "endpoint: address not routable"},
      {"239.1.1.1:51820", "endpoint: address not routable"},
      {"[2001:db8::1]:51820", "endpoint: only IPv4 endpoints are supported"},
      {"[::ffff:192.0.2.1]:51820", "endpoint: only IPv4 endpoints are supported"},
      {"[fe80::1%eth0]:51820", "endpoint: only IPv4 endpoints are supported"},
      {"localhost:51820", "endpoint: invalid host name"},
      {"vpn_1.example:51820", "endpoint: invalid host name"},
      {"vpn.example1:51820", "endpoint: invalid host name"},
      {"-vpn.example:51820", "endpoint: invalid host name"},
      {"vpn-.example:51820", "endpoint: invalid host name"},
      {"a..example:51820", "endpoint: invalid host name"},
      {".example:51820", "endpoint: invalid host name"},
      {":51820", "endpoint: invalid host name"},
      {"de1.vpn.example..:51820", "endpoint: invalid host name"},
      {"d\xC3\xA9.vpn.example:51820", "endpoint: invalid host name"},
      {std::string(64, 'a') + ".example:51820", "endpoint: invalid host name"},
      {"a.b" + std::string(64, 'c') + ":51820", "endpoint: invalid host name"},
      {long254 + ":51820", "endpoint: invalid host name"},
      {std::string(100000, 'a') + ".com:1", "endpoint: invalid host name"},
  };
  for (const Case& c : cases) {
    Result<HostPort> hp = SplitEndpoint(c.in);
    // Success prints "host port" so accepted and refused rows share one column, and the port
    // prints in decimal, dropping the leading zero of 051820.
    std::string got = hp ? hp->Host + " " + std::to_string(hp->Port) : outcome(hp);
    // Only the first 80 characters are logged, which keeps the 100000-character row readable.
    EXPECT_EQ(got, c.want) << c.in.substr(0, 80);
  }
}

// A Validate case: a name for the log, a change applied to a fresh GoodConfig, and the expected
// outcome.
struct ValidateCase {
  const char* name;
  std::function<void(ipc::TunnelConfig&)> change;
  std::string want;
};

TEST(Validate, RefusesEachFieldWithItsReason) {
  const ValidateCase cases[] = {
      {"good", [](auto&) {}, "ok"},
      {"bare address", [](auto& c) { c.Address = "10.66.12.7"; }, "ok"},
      {"address with blanks", [](auto& c) { c.Address = " 10.66.12.7/32 "; }, "ok"},
      {"last host address", [](auto& c) { c.Address = "10.66.255.254"; }, "ok"},
      {"private key", [](auto& c) { c.PrivateKey = KeyText(0); }, "private_key: all-zero key"},
      {"peer key", [](auto& c) { c.PeerPublicKey += " "; }, "peer_public_key: must be 44 base64 characters"},
      {"wide prefix", [](auto& c) { c.Address = "10.66.12.7/24"; }, "address: must be an IPv4 /32"},
      {"ipv6", [](auto& c) { c.Address = "2001:db8::1"; }, "address: must be an IPv4 /32"},
      {"ipv6 /32", [](auto& c) { c.Address = "2001:db8::/32"; }, "address: must be an IPv4 /32"},
      {"mapped", [](auto& c) { c.Address = "::ffff:10.66.12.7"; }, "address: must be an IPv4 /32"},
      {"zoned", [](auto& c) { c.Address = "fe80::1%eth0"; }, "address: must be an IPv4 /32"},
      {"no address", [](auto& c) { c.Address = "tunnel"; }, "address: not an IPv4 address/prefix"},
      {"empty address", [](auto& c) { c.Address = ""; }, "address: not an IPv4 address/prefix"},
      {"prefix too long", [](auto& c) { c.Address = "10.66.12.7/33"; }, "address: not an IPv4 address/prefix"},
      {"outside pool", [](auto& c) { c.Address = "10.67.0.2"; }, "address: outside tunnel pool 10.66.0.0/16"},
      {"network", [](auto& c) { c.Address = "10.66.0.0"; }, "address: reserved address"},
      {"gateway", [](auto& c) { c.Address = "10.66.0.1/32"; }, "address: reserved address"},
      {"broadcast", [](auto& c) { c.Address = "10.66.255.255"; }, "address: reserved address"},
      {"no dns", [](auto& c) { c.DNS = {}; }, "dns: need 1-2 servers"},
      {"three dns",
       [](auto& c) {
         c.DNS = {"10.66.0.1", "10.66.0.2", "10.66.0.3"};
       },
       "dns: need 1-2 servers"},
      {"two dns",
       [](auto& c) {
         // Blanks around a server are trimmed and the order is kept, as the FillsEveryField test
         // confirms.
         c.DNS = {"10.66.0.2", " 10.66.0.1 "};
       },
       "ok"},
      {"dns network address", [](auto& c) { c.DNS = {"10.66.0.0"}; }, "ok"},
      {"unicode blanks",
       [](auto& c) {
         // The bytes around the address are expected to be trimmed like ASCII blanks.
         c.DNS = {
             "\xC2\xA0"
             "10.66.0.1"
             "\xE2\x80\x83"};
       },
       "ok"},
      {"unprintable dns", [](auto& c) { c.DNS = {"\xFF\xC2\x85\x01"}; },
       "dns: \"\\xff\\u0085\\x01\" must be an IPv4 address inside 10.66.0.0/16"},
      {"public dns", [](auto& c) { c.DNS = {"192.0.2.53"}; },
       "dns: \"192.0.2.53\" must be an IPv4 address inside 10.66.0.0/16"},
      {"dns quoted as sent",
       [](auto& c) {
         // The first server passes, and the refusal names the second as given, quoted with its
         // newline and quotes escaped.
         c.DNS = {"10.66.0.1", "x\n\"y\""};
       },
       "dns: \"x\\n\\\"y\\\"\" must be an IPv4 address inside 10.66.0.0/16"},
      {"mapped dns", [](auto& c) { c.DNS = {"::ffff:10.66.0.1"}; },
       "dns: \"::ffff:10.66.0.1\" must be an IPv4 address inside 10.66.0.0/16"},
      {"mtu 0", [](auto& c) { c.MTU = 0; }, "ok"},
      {"mtu 1280", [](auto& c) { c.MTU = 1280; }, "ok"},
      {"mtu 1500", [](auto& c) { c.MTU = 1500; }, "ok"},
      {"mtu 1279", [](auto& c) { c.MTU = 1279; }, "mtu: must be 1280-1500"},
      {"mtu 1501", [](auto& c) { c.MTU = 1501; }, "mtu: must be 1280-1500"},
      {"mtu -1", [](auto& c) { c.MTU = -1; }, "mtu: must be 1280-1500"},
      {"mtu min int", [](auto& c) { c.MTU = INT32_MIN; }, "mtu: must be 1280-1500"},
      {"keepalive 0", [](auto& c) { c.PersistentKeepalive = 0; }, "ok"},
      {"keepalive 60", [](auto& c) { c.PersistentKeepalive = 60; }, "ok"},
      {"keepalive 61", [](auto& c) { c.PersistentKeepalive = 61; }, "persistent_keepalive: must be 0-60"},
      {"keepalive -1", [](auto& c) { c.PersistentKeepalive = -1; }, "persistent_keepalive: must be 0-60"},
      {"routes swapped",
       [](auto& c) {
         // The order of routes is free and blanks are trimmed, but the set must be exactly these
         // two.
         c.AllowedIPs = {"::/0", " 0.0.0.0/0"};
       },
       "ok"},
      {"route repeated",
       [](auto& c) {
         c.AllowedIPs = {"0.0.0.0/0", "0.0.0.0/0"};
       },
       "allowed_ips: must be exactly 0.0.0.0/0 and ::/0"},
      {"third route",
       [](auto& c) {
         c.AllowedIPs = {"0.0.0.0/0", "::/0", "::/0"};
       },
       "allowed_ips: must be exactly 0.0.0.0/0 and ::/0"},
      {"one route", [](auto& c) { c.AllowedIPs = {"0.0.0.0/0"}; }, "allowed_ips: must be exactly 0.0.0.0/0 and ::/0"},
      {"other notation",
       [](auto& c) {
         // Refused even though it parses to the same network as ::/0.
         c.AllowedIPs = {"0.0.0.0/0", "0::/0"};
       },
       "allowed_ips: must be exactly 0.0.0.0/0 and ::/0"},
      {"split routes",
       [](auto& c) {
         c.AllowedIPs = {"0.0.0.0/1", "128.0.0.0/1"};
       },
       "allowed_ips: must be exactly 0.0.0.0/0 and ::/0"},
      {"endpoint", [](auto& c) { c.Endpoint = "de1.vpn.example"; }, "endpoint: must be host:port"},
      // The first failing check wins.
      {"two faults",
       [](auto& c) {
         // Address is checked before MTU, so only the address fault is reported.
         c.MTU = 1;
         c.Address = "x";
       },
       "address: not an IPv4 address/prefix"},
      {"keys first",
       [](auto& c) {
         // Keys are checked before the endpoint.
         c.Endpoint = "";
         c.PeerPublicKey = "";
       },
       "peer_public_key: must be 44 base64 characters"},
  };
  for (const ValidateCase& c : cases) {
    ipc::TunnelConfig cfg = GoodConfig();
    c.change(cfg);
    EXPECT_EQ(outcome(Validate(&cfg, kPool)), c.want) << c.name;
  }
}

TEST(Validate, MissingConfig) {
  // The pointer and the optional overloads report a missing config the same way.
  EXPECT_EQ(outcome(Validate(nullptr, kPool)), "config: missing");
  EXPECT_EQ(outcome(Validate(std::optional<ipc::TunnelConfig>(), kPool)), "config: missing");
}

TEST(Validate, FillsEveryField) {
  ipc::TunnelConfig cfg = GoodConfig();
  // An MTU of 0 is expected to come back as 1420.
  cfg.MTU = 0;
  cfg.DNS = {"10.66.0.2 ", "10.66.0.1"};
  // The host is expected in lower case with its trailing dot dropped, and port 443 is kept.
  cfg.Endpoint = "DE1.vpn.example.:443";
  Result<Config> c = Validate(cfg, kPool);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(base::EncodeBase64(c->PrivateKey.data(), 32), cfg.PrivateKey);
  EXPECT_EQ(base::EncodeBase64(c->PeerKey.data(), 32), cfg.PeerPublicKey);
  EXPECT_EQ(c->Address.String(), "10.66.12.7/32");
  ASSERT_EQ(c->DNS.size(), 2u);
  EXPECT_EQ(c->DNS[0].String(), "10.66.0.2");
  EXPECT_EQ(c->DNS[1].String(), "10.66.0.1");
  EXPECT_EQ(c->MTU, 1420);
  EXPECT_EQ(c->EndpointHost, "de1.vpn.example");
  EXPECT_EQ(c->EndpointPort, 443);
  EXPECT_EQ(c->Keepalive, 25);
}

TEST(Validate, ReservedAddressesFollowThePool) {
  struct Case {
    const char* pool;
    const char* address;
    std::string want;
  } cases[] = {
      {"192.168.0.0/30", "192.168.0.2", "ok"},
      {"192.168.0.0/30", "192.168.0.1", "address: reserved address"},
      {"192.168.0.0/30", "192.168.0.3", "address: reserved address"},
      {"10.66.7.1/16", "10.66.0.1", "address: reserved address"},  // the pool is masked first
      {"10.66.0.0/31", "10.66.0.1", "address: reserved address"},
      {"10.66.0.5/32", "10.66.0.5", "address: reserved address"},
      {"255.255.255.255/32", "255.255.255.255", "address: reserved address"},
      {"0.0.0.0/0", "192.0.2.7", "ok"},
      {"0.0.0.0/0", "0.0.0.1", "address: reserved address"},
  };
  for (const Case& c : cases) {
    ipc::TunnelConfig cfg = GoodConfig();
    cfg.Address = c.address;
    // DNS must lie inside the pool, so setting it to the address keeps the DNS check from deciding
    // the row.
    cfg.DNS = {c.address};
    EXPECT_EQ(outcome(Validate(cfg, *ParsePrefix(c.pool))), c.want) << c.pool << " " << c.address;
  }
}

TEST(Validate, AnInvalidPoolAcceptsNoAddress) {
  ipc::TunnelConfig cfg = GoodConfig();
  // An invalid pool contains nothing, so the refusal shows the pool by its printed form.
  EXPECT_EQ(outcome(Validate(cfg, Prefix())), "address: outside tunnel pool invalid Prefix");
}

}  // namespace
}  // namespace veltrin::policy
