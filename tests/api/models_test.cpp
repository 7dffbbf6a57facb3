/*
 * Tests the request and record types exchanged with the backend: how NewLoginRequest cleans what
 * the user typed before it is encoded, the text helpers it relies on, the display helpers of
 * Server, and how records decode from and encode to JSON. The decode helper parses the text and
 * fails the test if DecodeValue reports an error, so every decoding check first proves the record
 * was accepted.
 */
#include "api/models.h"

#include <gtest/gtest.h>

#include "api/tokens.h"

namespace veltrin::api {
namespace {

template <class T>
T decode(const std::string& text) {
  T rec{};
  using base::DecodeValue;
  // value() on the parse result assumes the test text is valid JSON.
  Error err = DecodeValue(base::ParseJSON(text).value(), rec);
  EXPECT_FALSE(err) << err.Text();
  return rec;
}

TEST(LoginRequest, BodyFromWhatTheUserTyped) {
  struct Case {
    const char* name;
    std::string email, totp, label, language;
    std::string body;
  };
  const std::string seventy(70, 'x');
  // The email is trimmed. The totp is reduced to ASCII digits ("123 - 456" becomes "123456") and
  // is null when no digits remain. A label that is blank after trimming, even one made of a
  // no-break space, is omitted, as is an empty language. The label is cut to 64 code points.
  const std::vector<Case> cases = {
      {"code with spaces and a dash", " a@b.se\t", "123 - 456", "My PC", "sv",
       R"({"email":"a@b.se","password":"pw","totp":"123456","device_label":"My PC","platform":"windows","language":"sv"})"},
      {"letters only give null, blank label left out", "a@b.se", "abc", " \u00a0 ", "",
       R"({"email":"a@b.se","password":"pw","totp":null,"platform":"windows"})"},
      {"non-ASCII digits dropped", "a@b.se", "١٢٣456", "", "",
       R"({"email":"a@b.se","password":"pw","totp":"456","platform":"windows"})"},
      {"label cut to 64 code points", "a@b.se", "", seventy, "",
       R"({"email":"a@b.se","password":"pw","totp":null,"device_label":")" + std::string(64, 'x') +
           R"(","platform":"windows"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRequest r = NewLoginRequest(c.email, "pw", c.totp, c.label, "windows", c.language);
    EXPECT_EQ(base::Marshal(ToJSON(r)), c.body);
  }
}

TEST(LoginRequest, CutCountsCodePointsNotBytes) {
  std::string name;
  for (int i = 0; i < 70; ++i) name += "é";
  // 70 two-byte "é" cut to 64 code points leaves 128 bytes; a byte cut would leave 64.
  std::string cut = cutCodePoints(name, 64);
  EXPECT_EQ(cut.size(), 128u);
  EXPECT_EQ(cutCodePoints("ab", 64), "ab");
  // trimSpace also strips U+3000 and a newline, not only ASCII spaces.
  EXPECT_EQ(trimSpace("\u3000 x y \n"), "x y");
  // The Arabic-Indic digit at the end is not ASCII, so it is dropped like the letters.
  EXPECT_EQ(onlyDigits("a1b2 3-٤"), "123");
}

TEST(Server, DisplayCityAndEndpointHost) {
  struct Case {
    std::string city, name, endpoint;
    std::string display, host;
  };
  // DisplayCity falls back to Name when City is blank after trimming. EndpointHost drops a
  // trailing port, keeps the brackets of an IPv6 address, and returns a bare address unchanged.
  const std::vector<Case> cases = {
      {"Stockholm", "se-1", "se1.example.net:51820", "Stockholm", "se1.example.net"},
      {"  \t", "se-1", "198.51.100.7", "se-1", "198.51.100.7"},
      {"", "de-2", "[2001:db8::1]:51820", "de-2", "[2001:db8::1]"},
  };
  for (const Case& c : cases) {
    Server s;
    s.City = c.city;
    s.Name = c.name;
    s.Endpoint = c.endpoint;
    EXPECT_EQ(s.DisplayCity(), c.display);
    EXPECT_EQ(s.EndpointHost(), c.host);
  }
}

TEST(Records, DecodeTolerantly) {
  auto servers = decode<std::vector<Server>>("[]");
  EXPECT_TRUE(servers.empty());

  auto devices = decode<std::vector<Device>>(
      R"([{"id":4,"name":"Laptop","platform":null,"created_at":"2024-01-02 03:04:05","connected_now":true,"new_member":1}])");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_FALSE(devices[0].Platform);
  EXPECT_EQ(devices[0].CreatedAt.Format(), "2024-01-02T03:04:05Z");
  EXPECT_TRUE(devices[0].ConnectedNow);

  auto me = decode<Me>(
      R"({"email":"a@b.se","two_factor":true,"subscription":{"active":true,"plan":"pro","expires_at":null,"days_left":12}})");
  EXPECT_TRUE(me.TwoFactor);
  EXPECT_EQ(me.Subscription.Plan, std::optional<std::string>("pro"));
  EXPECT_FALSE(me.Subscription.PlanName);
  EXPECT_FALSE(me.Subscription.ExpiresAt);
  EXPECT_EQ(me.Subscription.DaysLeft, 12);

  auto cfg = decode<DeviceConfig>(
      R"({"server_id":3,"interface":{"address":"10.66.0.2/32","dns":["10.66.0.1"],"mtu":1420},"peer":{"public_key":"k","endpoint":"h:51820","allowed_ips":["0.0.0.0/0"],"persistent_keepalive":25},"wg_quick":"[Interface]"})");
  EXPECT_EQ(cfg.Interface.DNS, std::vector<std::string>{"10.66.0.1"});
  EXPECT_EQ(cfg.Peer.PersistentKeepalive, 25);
}

TEST(Records, BadMemberFailsTheWholeRecord) {
  // Each text breaks one rule: a time that is not a date, a string id, a fractional id, or an
  // array instead of an object. Any one of these makes DecodeValue return an error for the whole
  // Device.
  const std::vector<std::string> bad = {
      R"({"id":4,"created_at":"soon"})",
      R"({"id":"4"})",
      R"({"id":4.5})",
      R"([1])",
  };
  for (const std::string& text : bad) {
    Device d;
    EXPECT_TRUE(DecodeValue(base::ParseJSON(text).value(), d)) << text;
  }
}

TEST(Records, EncodeAndDecodeAgain) {
  Me me;
  me.Email = "a@b.se";
  me.Subscription.ExpiresAt = Time::FromUnix(1709294400);
  me.Subscription.Plan = "pro";
  // Encoding writes every member, including defaults, and writes null for the empty optional
  // plan_name.
  EXPECT_EQ(
      base::Marshal(ToJSON(me)),
      R"({"email":"a@b.se","two_factor":false,"subscription":{"active":false,"state":"","plan":"pro","plan_name":null,"expires_at":"2024-03-01T12:00:00Z","days_left":0,"max_devices":0,"devices_used":0}})");

  Tokens t;
  t.Access = "a";
  t.AccessExpiresAt = Time::FromUnix(1709294400, 120);
  t.Refresh = "r";
  t.SessionID = 9;
  std::string text = base::Marshal(ToJSON(t));
  // 120 ns is written as ".00000012". The zero RefreshExpiresAt is written as 0001-01-01T00:00:00Z
  // and reads back as zero.
  EXPECT_EQ(
      text,
      R"({"access":"a","access_expires_at":"2024-03-01T12:00:00.00000012Z","refresh":"r","refresh_expires_at":"0001-01-01T00:00:00Z","session_id":9})");
  Tokens back = decode<Tokens>(text);
  EXPECT_EQ(back.AccessExpiresAt, t.AccessExpiresAt);
  EXPECT_TRUE(back.RefreshExpiresAt.IsZero());
  EXPECT_EQ(back.SessionID, 9);
}

}  // namespace
}  // namespace veltrin::api
