/*
 * Tests the endpoint allowlist: Parse turns strict JSON into a List, normalizing hosts and
 * validating the tunnel pool, IPs and ports with exact error texts. The List then answers host,
 * IP, port and peer-key checks, and Resolve picks one allowed IPv4 address for an endpoint by
 * asking a FakeResolver. PinResolved and AddIP add pinned addresses and AddHost adds exact names.
 * Save and Load write and read the file. The last tests check the shipped default file and the
 * usable predicate that decides which addresses count as public.
 */
#include "policy/allowlist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/files.h"
#include "policy/validate.h"
#include "policy_test_util.h"

namespace veltrin::policy {
namespace {

namespace fs = std::filesystem;
using testing::FakeResolver;

// Dereferences the parse result unchecked, so it is given only literals that parse; an invalid
// address is built with Addr() directly.
Addr ip(const char* s) { return *ParseAddr(s); }

// Records a failed parse and returns an empty List so the test can go on.
List mustParse(std::string_view json) {
  Result<List> l = Parse(json);
  EXPECT_TRUE(l.ok()) << l.error().Text();
  return l.ok() ? *l : List{};
}

// Creates a uniquely named directory under the system temporary folder; the destructor removes it
// recursively with an error code, so cleanup problems never throw.
class TempDir {
public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("policy-test-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Writes raw bytes and replaces any earlier content; write errors are ignored.
void writeFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// Every case must fail with exactly this text. Version 0 stands for a missing version, including a
// JSON null. Type errors name the field. A tunnel pool must be a private IPv4 network given with a
// prefix, without spaces; shared space, IPv6 and mapped forms are refused. Host patterns are
// trimmed, lowercased and stripped of one trailing dot before checking, as the quoted "*.example"
// shows. Single labels, a lone or doubled wildcard, ports, spaces and empty names are refused. IPs
// must be plain IPv4 without a prefix, and ports must lie in 1 to 65535.
TEST(Parse, RefusesMalformedFiles) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {R"({"version":2})", "allowlist: unsupported version 2"},
      {R"({})", "allowlist: unsupported version 0"},
      {"null", "allowlist: unsupported version 0"},
      {R"({"version":1,"x":1})", "allowlist: json: unknown field \"x\""},
      {R"({"version":"1"})", "allowlist: json: cannot unmarshal string into value of type int64 (List.version)"},
      {R"({"version":1,"hosts":"a.example"})",
       "allowlist: json: cannot unmarshal string into value of type array (List.hosts)"},
      {"[]", "allowlist: json: cannot unmarshal array into value of type List"},
      {R"({"version":1} {})", "allowlist: trailing data"},
      {"", "allowlist: json: unexpected end of JSON input"},
      {R"({"version":1,"tunnel_pool":"10.66.0.0/31"})", "allowlist: bad tunnel_pool \"10.66.0.0/31\""},
      {R"({"version":1,"tunnel_pool":"10.0.0.0/7"})", "allowlist: bad tunnel_pool \"10.0.0.0/7\""},
      {R"({"version":1,"tunnel_pool":"100.64.0.0/16"})", "allowlist: bad tunnel_pool \"100.64.0.0/16\""},
      {R"({"version":1,"tunnel_pool":"fd00::/64"})", "allowlist: bad tunnel_pool \"fd00::/64\""},
      {R"({"version":1,"tunnel_pool":"::ffff:10.66.0.0/112"})", "allowlist: bad tunnel_pool \"::ffff:10.66.0.0/112\""},
      {R"({"version":1,"tunnel_pool":" 10.66.0.0/16"})", "allowlist: bad tunnel_pool \" 10.66.0.0/16\""},
      {R"({"version":1,"tunnel_pool":"10.66.0.1"})", "allowlist: bad tunnel_pool \"10.66.0.1\""},
      {R"({"version":1,"hosts":[" *.EXAMPLE. "]})", "allowlist: bad host pattern \"*.example\""},
      {R"({"version":1,"hosts":["localhost"]})", "allowlist: bad host pattern \"localhost\""},
      {R"({"version":1,"hosts":["*"]})", "allowlist: bad host pattern \"*\""},
      {R"({"version":1,"hosts":["*.*.vpn.example"]})", "allowlist: bad host pattern \"*.*.vpn.example\""},
      {R"({"version":1,"hosts":["vpn.example:51820"]})", "allowlist: bad host pattern \"vpn.example:51820\""},
      {R"({"version":1,"hosts":["a b.example"]})", "allowlist: bad host pattern \"a b.example\""},
      {R"({"version":1,"hosts":[""]})", "allowlist: bad host pattern \"\""},
      {R"({"version":1,"ips":["10.0.0.300"]})", "allowlist: bad ip \"10.0.0.300\""},
      {R"({"version":1,"ips":["2001:db8::1"]})", "allowlist: bad ip \"2001:db8::1\""},
      {R"({"version":1,"ips":["::ffff:192.0.2.1"]})", "allowlist: bad ip \"::ffff:192.0.2.1\""},
      {R"({"version":1,"ips":["192.0.2.0/24"]})", "allowlist: bad ip \"192.0.2.0/24\""},
      {R"({"version":1,"ports":[51820,0]})", "allowlist: bad port 0"},
      {R"({"version":1,"ports":[65536]})", "allowlist: bad port 65536"},
      {R"({"version":1,"ports":[-1]})", "allowlist: bad port -1"},
      {R"({"version":1,"ports":[1.5]})",
       "allowlist: json: cannot unmarshal number 1.5 into value of type int64 (List.ports)"},
  };
  // Success prints as "ok", so a case that parses shows up as a mismatch against its expected
  // error.
  for (const Case& c : cases) {
    Result<List> l = Parse(c.json);
    EXPECT_EQ(l.ok() ? "ok" : l.error().Text(), c.want) << c.json;
  }
  // rfind with position 0 tests for a prefix: a byte-order mark and plain garbage are both
  // reported as JSON errors.
  EXPECT_EQ(Parse("\xEF\xBB\xBF{\"version\":1}").error().Text().rfind("allowlist: json: ", 0), 0u);
  EXPECT_EQ(Parse("not json").error().Text().rfind("allowlist: json: ", 0), 0u);
  // Very deep nesting must come back as an error.
  EXPECT_FALSE(Parse(std::string(100000, '[')).ok());
}

// Field names match regardless of case ("VERSION"). peer_keys and resolve_at_install entries are
// not validated when parsing, so any text is accepted.
TEST(Parse, Normalizes) {
  List l = mustParse(R"({"VERSION":1,"tunnel_pool":"10.66.7.1/16","hosts":[" VPN.Example. ","*.De.VPN.example"],
                        "ips":[" 192.0.2.1 "],"peer_keys":[" any text "],"resolve_at_install":["not a name"]})");
  EXPECT_EQ(l.Hosts, (std::vector<std::string>{"vpn.example", "*.de.vpn.example"}));
  EXPECT_EQ(l.TunnelPool, "10.66.7.1/16");
  EXPECT_EQ(l.Pool().String(), "10.66.0.0/16");
  // IPs are stored untrimmed; IPAllowed still matches the trimmed address and its IPv4-mapped
  // form.
  EXPECT_EQ(l.IPs, std::vector<std::string>{" 192.0.2.1 "});
  EXPECT_TRUE(l.IPAllowed(ip("192.0.2.1")));
  EXPECT_TRUE(l.IPAllowed(ip("::ffff:192.0.2.1")));

  List defaults = mustParse(R"({"version":1})");
  EXPECT_EQ(defaults.TunnelPool, "10.66.0.0/16");
  EXPECT_EQ(defaults.Pool().String(), "10.66.0.0/16");
  EXPECT_EQ(mustParse(R"({"version":1,"tunnel_pool":"192.168.0.0/30"})").Pool().String(), "192.168.0.0/30");
  EXPECT_EQ(mustParse(R"({"version":1,"tunnel_pool":"172.31.9.9/12"})").Pool().String(), "172.16.0.0/12");
  EXPECT_EQ(mustParse(R"({"version":1,"tunnel_pool":"10.255.0.0/8"})").Pool().String(), "10.0.0.0/8");
  // A private address whose mask reaches into public space is no pool.
  for (const char* pool : {"172.16.0.0/8", "192.168.0.0/15", "172.16.0.0/11"}) {
    EXPECT_EQ(Parse(std::string(R"({"version":1,"tunnel_pool":")") + pool + R"("})").error().Text(),
              std::string("allowlist: bad tunnel_pool \"") + pool + "\"");
  }
}

// A leading "*." matches one or more labels but not the apex or a name that merely ends in the
// same text. Case and one trailing dot are ignored; two dots or a leading space are not.
TEST(List, HostPatterns) {
  List l = mustParse(R"({"version":1,"hosts":["*.vpn.example","exact.example"]})");
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"de1.vpn.example", true},
      {"a.b.vpn.example", true},
      {"DE1.VPN.Example.", true},
      {"vpn.example", false},
      {".vpn.example", false},
      {"xvpn.example", false},
      {"exact.example", true},
      {"EXACT.example.", true},
      {"sub.exact.example", false},
      {"exact.example..", false},
      {" exact.example", false},
      {"example", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(l.HostAllowed(c.host), c.allowed) << c.host;
}

// An empty peer_keys list admits any key; otherwise matching is byte-exact, with no trimming or
// case folding. The ASSERT_NE ensures the key has letters, so the lowercase check can fail.
TEST(List, PeerKeysMatchExactly) {
  std::string key = testing::KeyText(0x33);
  EXPECT_TRUE(mustParse(R"({"version":1})").PeerKeyAllowed(key));
  List l = mustParse(R"({"version":1,"peer_keys":[")" + key + R"("]})");
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, key);
  EXPECT_TRUE(l.PeerKeyAllowed(key));
  EXPECT_FALSE(l.PeerKeyAllowed(lower));
  EXPECT_FALSE(l.PeerKeyAllowed(" " + key));
  EXPECT_FALSE(l.PeerKeyAllowed(key + " "));
  EXPECT_FALSE(l.PeerKeyAllowed(testing::KeyText(0x34)));
}

class ResolveTest : public ::testing::Test {
protected:
  void SetUp() override {
    list = mustParse(R"({"version":1,"hosts":["*.vpn.example"],"ips":["10.9.9.9","198.51.100.50"],"ports":[51820]})");
    dns.Answer("de1.vpn.example", {ip("198.51.100.7")});
    dns.Answer("priv.vpn.example", {ip("10.0.0.1"), ip("192.168.1.1"), ip("127.0.0.1"), ip("255.255.255.255"),
                                    ip("169.254.0.1"), ip("0.0.0.0"), ip("224.0.0.1"), ip("172.16.0.1")});
    dns.Answer("mixed.vpn.example", {ip("10.0.0.1"), ip("198.51.100.8"), ip("198.51.100.9")});
    dns.Answer("pinned.vpn.example", {ip("10.9.9.9"), ip("198.51.100.8")});
    dns.Answer("mapped.vpn.example", {ip("::ffff:198.51.100.9")});
    dns.Answer("v6.vpn.example", {ip("2001:db8::1")});
    dns.Fail("fail.vpn.example", "lookup fail.vpn.example: no such host");
  }
  List list;
  FakeResolver dns;
};

TEST_F(ResolveTest, PicksTheApprovedAddress) {
  struct Case {
    const char* host;
    std::uint16_t port;
    std::string want;  // the address, or the error text
    bool looksUp;
  } cases[] = {
      {"de1.vpn.example", 51820, "198.51.100.7", true},
      {"mixed.vpn.example", 51820, "198.51.100.8", true},
      {"pinned.vpn.example", 51820, "10.9.9.9", true},
      {"mapped.vpn.example", 51820, "198.51.100.9", true},
      {"priv.vpn.example", 51820, "endpoint not in allowlist: priv.vpn.example resolved only to non-public addresses",
       true},
      {"v6.vpn.example", 51820, "endpoint not in allowlist: v6.vpn.example resolved only to non-public addresses",
       true},
      {"fail.vpn.example", 51820, "could not resolve endpoint: fail.vpn.example: lookup fail.vpn.example: no such host",
       true},
      {"de1.vpn.example", 443, "endpoint not in allowlist: port 443", false},
      {"other.example", 51820, "endpoint not in allowlist: other.example", false},
      {"vpn.example", 51820, "endpoint not in allowlist: vpn.example", false},
      {"10.9.9.9", 51820, "10.9.9.9", false},
      {"::ffff:10.9.9.9", 51820, "10.9.9.9", false},
      {"198.51.100.7", 51820, "endpoint not in allowlist: 198.51.100.7", false},
      {"2001:db8::1", 51820, "endpoint not in allowlist: 2001:db8::1", false},
  };
  for (const Case& c : cases) {
    dns.Calls.clear();
    Result<Addr> a = list.Resolve(base::Context::Background(), dns, c.host, c.port);
    EXPECT_EQ(a.ok() ? a->String() : a.error().Text(), c.want) << c.host;
    if (a.ok()) {
      EXPECT_TRUE(a->Is4()) << c.host;
    }
    // The resolver is asked only for names that passed the host and port checks.
    EXPECT_EQ(!dns.Calls.empty(), c.looksUp) << c.host;
    if (!a.ok()) {
      // Errors whose text starts with "could not resolve" carry ErrEndpointUnresolved; every other
      // refusal carries ErrEndpointNotAllowed, never both.
      bool unresolved = c.want.rfind("could not resolve", 0) == 0;
      EXPECT_EQ(errors::Is(a.error(), ErrEndpointUnresolved), unresolved) << c.host;
      EXPECT_EQ(errors::Is(a.error(), ErrEndpointNotAllowed), !unresolved) << c.host;
    }
  }
}

// Lookups ask only for IPv4, and without a caller deadline the resolver gets now plus
// kLookupTimeout, bounded by the clock readings before and after the call.
TEST_F(ResolveTest, LooksUpIPv4WithItsOwnDeadline) {
  base::Clock::time_point before = base::Clock::now();
  ASSERT_TRUE(list.Resolve(base::Context::Background(), dns, "de1.vpn.example", 51820).ok());
  ASSERT_EQ(dns.Networks, std::vector<std::string>{"ip4"});
  ASSERT_TRUE(dns.Deadlines[0].has_value());
  EXPECT_GE(*dns.Deadlines[0], before + kLookupTimeout);
  EXPECT_LE(*dns.Deadlines[0], base::Clock::now() + kLookupTimeout);

  // A caller with less time left keeps its own, earlier deadline.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(1));
  ASSERT_TRUE(list.Resolve(ctx, dns, "de1.vpn.example", 51820).ok());
  EXPECT_EQ(dns.Deadlines[1], ctx.Deadline());

  // A cancelled caller context surfaces as an unresolved endpoint, with the resolver's error
  // inside the text.
  cancel();
  Result<Addr> a = list.Resolve(ctx, dns, "de1.vpn.example", 51820);
  ASSERT_FALSE(a.ok());
  EXPECT_TRUE(errors::Is(a.error(), ErrEndpointUnresolved));
  EXPECT_EQ(a.error().Text(), "could not resolve endpoint: de1.vpn.example: lookup de1.vpn.example: context canceled");
}

// Every resolve_at_install name is looked up in order, and lookups continue after a failure;
// failures are joined one per line. bad.example has no fake answer and fails with "no such host".
// Only public IPv4 answers are pinned, mapped ones unwrapped; a name with only private answers is
// not an error.
TEST(PinResolved, PinsPublicAnswersAndJoinsFailures) {
  List l =
      mustParse(R"({"version":1,"resolve_at_install":["bad.example","good.example","priv.example","worse.example"]})");
  FakeResolver dns;
  dns.Answer("good.example", {ip("198.51.100.1"), ip("10.0.0.1"), ip("::ffff:203.0.113.5"), ip("2001:db8::5")});
  dns.Answer("priv.example", {ip("192.168.1.1")});
  dns.Fail("worse.example", "lookup worse.example: server misbehaving");
  veltrin::Error err = l.PinResolved(base::Context::Background(), dns);
  EXPECT_EQ(err.Text(),
            "bad.example: lookup bad.example: no such host\n"
            "worse.example: lookup worse.example: server misbehaving");
  EXPECT_EQ(dns.Calls, (std::vector<std::string>{"bad.example", "good.example", "priv.example", "worse.example"}));
  for (const auto& d : dns.Deadlines) EXPECT_TRUE(d.has_value());
  EXPECT_TRUE(l.IPAllowed(ip("198.51.100.1")));
  EXPECT_TRUE(l.IPAllowed(ip("203.0.113.5")));
  EXPECT_FALSE(l.IPAllowed(ip("10.0.0.1")));
  EXPECT_FALSE(l.IPAllowed(ip("192.168.1.1")));

  List none = mustParse(R"({"version":1,"resolve_at_install":["good.example"]})");
  // With every lookup succeeding, PinResolved returns an empty error.
  EXPECT_FALSE(none.PinResolved(base::Context::Background(), dns));
}

// Adding a pinned IP twice succeeds quietly; IPv6, mapped and invalid addresses are refused with
// one message.
TEST(List, AddIPAndAddHost) {
  List l = mustParse(R"({"version":1,"hosts":["*.vpn.example"]})");
  EXPECT_FALSE(l.AddIP(ip("203.0.113.7")));
  EXPECT_FALSE(l.AddIP(ip("203.0.113.7")));
  EXPECT_TRUE(l.IPAllowed(ip("203.0.113.7")));
  EXPECT_EQ(l.AddIP(ip("2001:db8::1")).Text(), "only IPv4 can be pinned");
  EXPECT_EQ(l.AddIP(ip("::ffff:203.0.113.8")).Text(), "only IPv4 can be pinned");
  EXPECT_EQ(l.AddIP(Addr()).Text(), "only IPv4 can be pinned");

  struct Case {
    const char* host;
    std::string want;
  } cases[] = {
      {"*.vpn.example", "bad host \"*.vpn.example\""},
      {"localhost", "bad host \"localhost\""},
      {"a b.example", "bad host \"a b.example\""},
      {"a:b.example", "bad host \"a:b.example\""},
      {"a/b.example", "bad host \"a/b.example\""},
      {" . ", "bad host \"\""},
      {"de1.vpn.example", "ok"},
      {" New.Example. ", "ok"},
      {"new.example", "ok"},
  };
  // AddHost accepts exact names only and normalizes them the way Parse does. A name a pattern
  // already covers, or a repeat after normalization, succeeds without adding an entry, which is
  // why only new.example is appended.
  for (const Case& c : cases) {
    veltrin::Error e = l.AddHost(c.host);
    EXPECT_EQ(e ? e.Text() : "ok", c.want) << c.host;
  }
  EXPECT_EQ(l.Hosts, (std::vector<std::string>{"*.vpn.example", "new.example"}));
}

TEST(Save, WritesSortedPinsAndTheTime) {
  TempDir dir;
  fs::path path = dir.path() / "state" / "nested" / "allowlist.json";
  List l = mustParse(R"({"version":1,"hosts":["a.example"],"ips":[" 9.9.9.9","10.0.0.9","9.9.9.9"],
                        "peer_keys":["k"]})");
  ASSERT_FALSE(l.AddIP(ip("203.0.113.7")));
  // Save returns an empty error on success; on failure it is called again only to print its text.
  ASSERT_FALSE(l.Save(path)) << l.Save(path).Text();
  EXPECT_EQ(l.IPs, (std::vector<std::string>{"10.0.0.9", "203.0.113.7", "9.9.9.9"}));
  ASSERT_EQ(l.UpdatedAt.size(), 20u);
  EXPECT_EQ(l.UpdatedAt.back(), 'Z');
  EXPECT_EQ(l.UpdatedAt[10], 'T');
  EXPECT_EQ(*base::ReadFile(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"tunnel_pool\": \"10.66.0.0/16\",\n"
            "  \"hosts\": [\n"
            "    \"a.example\"\n"
            "  ],\n"
            "  \"ips\": [\n"
            "    \"10.0.0.9\",\n"
            "    \"203.0.113.7\",\n"
            "    \"9.9.9.9\"\n"
            "  ],\n"
            "  \"peer_keys\": [\n"
            "    \"k\"\n"
            "  ],\n"
            "  \"updated_at\": \"" +
                l.UpdatedAt +
                "\"\n"
                "}\n");
  // The temporary file is gone after a successful save, so none is left beside the file.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

  Result<List> back = Load(path);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_TRUE(back->IPAllowed(ip("203.0.113.7")));

  // Empty hosts and ips are still written as [] while empty ports are left out entirely.
  List empty = mustParse(R"({"version":1})");
  ASSERT_FALSE(empty.Save(path));
  Result<std::string> text = base::ReadFile(path);
  EXPECT_NE(text->find("\"hosts\": []"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"ips\": []"), std::string::npos) << *text;
  EXPECT_EQ(text->find("ports"), std::string::npos) << *text;
}

// A non-empty directory at the temporary path makes Save fail before the target is touched, and a
// regular file in place of the parent folder also fails.
TEST(Save, AFailedWriteKeepsThePreviousFile) {
  TempDir dir;
  fs::path path = dir.path() / "allowlist.json";
  writeFile(path, "previous");
  // A non-empty directory where the temporary file should go cannot be replaced.
  fs::create_directories(path.string() + ".tmp/blocker");
  List l = mustParse(R"({"version":1})");
  EXPECT_TRUE(l.Save(path));
  EXPECT_EQ(*base::ReadFile(path), "previous");

  fs::path underFile = dir.path() / "plain" / "allowlist.json";
  writeFile(dir.path() / "plain", "a file, not a folder");
  EXPECT_TRUE(l.Save(underFile));
}

TEST(Load, FileProblems) {
  TempDir dir;
  Result<List> missing = Load(dir.path() / "absent.json");
  EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist)) << missing.error().Text();

  fs::path huge = dir.path() / "huge.json";
  // The content is valid JSON padded past kMaxAllowlistBytes, so only the size check can refuse
  // it.
  writeFile(huge, "{\"version\":1,\"hosts\":[" + std::string(kMaxAllowlistBytes, ' ') + "]}");
  Result<List> big = Load(huge);
  EXPECT_TRUE(errors::Is(big.error(), base::ErrFileTooLarge)) << big.error().Text();

  fs::path empty = dir.path() / "empty.json";
  writeFile(empty, "");
  EXPECT_EQ(Load(empty).error().Text(), "allowlist: json: unexpected end of JSON input");
  // Loading a directory fails with some error.
  EXPECT_TRUE(Load(dir.path()).error());
}

// Each name in the shipped default's resolve_at_install list must split as an endpoint and match
// the default's own host patterns; the shipped file must equal the default byte for byte.
TEST(DefaultAllowlist, ShipsAWorkablePolicy) {
  Result<List> l = Load(VELTRIN_POLICY_DEFAULT_ALLOWLIST);
  ASSERT_TRUE(l.ok()) << l.error().Text();
  EXPECT_EQ(l->Pool().String(), "10.66.0.0/16");
  EXPECT_FALSE(l->ResolveAtInstall.empty());
  for (const std::string& name : l->ResolveAtInstall) {
    Result<HostPort> hp = SplitEndpoint(name + ":51820");
    ASSERT_TRUE(hp.ok()) << name << ": " << hp.error().Text();
    EXPECT_TRUE(l->HostAllowed(hp->Host)) << name;
  }
  EXPECT_TRUE(l->PortAllowed(51820));
  EXPECT_FALSE(l->PortAllowed(443));
  EXPECT_EQ(*base::ReadFile(VELTRIN_POLICY_SHIPPED_ALLOWLIST), *base::ReadFile(VELTRIN_POLICY_DEFAULT_ALLOWLIST));
}

TEST(Usable, OnlyPublicIPv4) {
  struct Case {
    const char* in;
    bool usable;
  } cases[] = {
      {"198.51.100.7", true}, {"8.8.8.8", true},      {"100.64.0.1", true},       {"10.0.0.1", false},
      {"172.16.0.1", false},  {"192.168.1.1", false}, {"127.0.0.1", false},       {"0.0.0.0", false},
      {"224.0.0.1", false},   {"169.254.1.1", false}, {"255.255.255.255", false}, {"::ffff:198.51.100.7", false},
      {"2001:db8::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(usable(ip(c.in)), c.usable) << c.in;
}

}  // namespace
}  // namespace veltrin::policy
