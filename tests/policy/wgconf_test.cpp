#include "policy/wgconf.h"

#include <gtest/gtest.h>

#include "policy_test_util.h"

namespace veltrin::policy {
namespace {

using testing::GoodConfig;
using testing::KeyText;

const Prefix kPool = *ParsePrefix("10.66.0.0/16");
const Addr kEndpoint = *ParseAddr("198.51.100.7");

// Fails the test when validation refuses the config, but still returns an empty Config so the case
// goes on and Render reports the error.
Config validated(const ipc::TunnelConfig& tc) {
  Result<Config> c = Validate(tc, kPool);
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return c.ok() ? *c : Config{};
}

TEST(Render, ExactText) {
  ipc::TunnelConfig tc = GoodConfig();
  tc.DNS = {"10.66.0.1", "10.66.0.2"};
  tc.Endpoint = "de1.vpn.example:51820";
  // The endpoint line takes its address from kEndpoint, not from the host name given here; only
  // the port, 51820, is kept.
  Result<std::string> text = Render(validated(tc), kEndpoint);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(*text,
            "[Interface]\n"
            "PrivateKey = " +
                KeyText(0x11) +
                "\n"
                "Address = 10.66.12.7/32\n"
                "DNS = 10.66.0.1, 10.66.0.2\n"
                "MTU = 1420\n"
                "\n"
                "[Peer]\n"
                "PublicKey = " +
                KeyText(0x22) +
                "\n"
                "AllowedIPs = 0.0.0.0/0, ::/0\n"
                "Endpoint = 198.51.100.7:51820\n"
                "PersistentKeepalive = 25\n");
}

TEST(Render, DefaultsAndOptionalLines) {
  struct Case {
    int mtu, keepalive;
    const char* mtuLine;
    bool keepaliveLine;
  } cases[] = {
      {0, 0, "MTU = 1420\n", false},
      {1280, 1, "MTU = 1280\n", true},
      {1500, 60, "MTU = 1500\n", true},
  };
  for (const Case& c : cases) {
    ipc::TunnelConfig tc = GoodConfig();
    tc.MTU = c.mtu;
    tc.PersistentKeepalive = c.keepalive;
    std::string text = *Render(validated(tc), kEndpoint);
    EXPECT_NE(text.find(c.mtuLine), std::string::npos) << text;
    EXPECT_EQ(text.find("PersistentKeepalive") != std::string::npos, c.keepaliveLine) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
  }
}

TEST(Render, NeedsAConfigAndAnIPv4Endpoint) {
  Config c = validated(GoodConfig());
  const std::string want = "wgconf: need a validated config and an IPv4 endpoint";
  EXPECT_EQ(Render(nullptr, kEndpoint).error().Text(), want);
  // An empty Config, an empty Addr and an IPv4-mapped IPv6 address all get the same error as a
  // null config.
  EXPECT_EQ(Render(Config{}, kEndpoint).error().Text(), want);
  EXPECT_EQ(Render(c, Addr()).error().Text(), want);
  EXPECT_EQ(Render(c, *ParseAddr("2001:db8::1")).error().Text(), want);
  EXPECT_EQ(Render(c, *ParseAddr("::ffff:198.51.100.7")).error().Text(), want);
}

TEST(Render, TextValidatesAgainAndRendersTheSame) {
  ipc::TunnelConfig variants[] = {GoodConfig(), GoodConfig(), GoodConfig()};
  variants[1].MTU = 0;
  variants[1].PersistentKeepalive = 0;
  variants[1].DNS = {" 10.66.200.3", "10.66.0.1 "};
  variants[2].Address = "10.66.255.254";
  variants[2].Endpoint = " 203.0.113.9:1 ";
  variants[2].AllowedIPs = {"::/0", "0.0.0.0/0"};
  for (const ipc::TunnelConfig& tc : variants) {
    std::string text = *Render(validated(tc), kEndpoint);
    std::optional<ipc::TunnelConfig> back = testing::ParseRendered(text);
    ASSERT_TRUE(back.has_value()) << text;
    Result<Config> again = Validate(*back, kPool);
    ASSERT_TRUE(again.ok()) << again.error().Text() << "\n" << text;
    // Rendering must be a fixed point: the padded DNS and endpoint strings and the reversed
    // AllowedIPs come back as the same text.
    EXPECT_EQ(*Render(*again, kEndpoint), text);
  }
}

}  // namespace
}  // namespace veltrin::policy
