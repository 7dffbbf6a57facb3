#include "update/check.h"

#include <gtest/gtest.h>

#include "update/feed_server.h"
#include "update/fixtures.h"

namespace veltrin::update {
namespace {

using testing::FeedServers;
using testing::SampleManifest;
using testing::SignedJSON;

TEST(Evaluate, DecidesAvailableAndRequired) {
  struct Case {
    const char* version;
    const char* minSupported;
    bool x64;
    const char* arch;
    bool available, required;
  };
  const Case cases[] = {
      {"0.4.0", "0.3.5", true, "amd64", true, true},
      {"0.4.0", "0.3.2", true, "amd64", true, false},
      {"0.4.0", "", true, "amd64", true, false},
      {"0.3.2", "0.4.0", true, "amd64", false, false},   // not newer: never required
      {"0.3.1", "0.4.0", true, "amd64", false, false},   // an older feed
      {"0.4.0", "0.3.5", false, "amd64", false, false},  // only arm64 offered
      {"0.4.0", "0.3.5", false, "arm64", true, true},
      {"0.4.0", "0.3.5", true, "riscv64", false, false},
      {"0.3.3-rc.1", "", true, "amd64", true, false},
  };
  const Version current = ParseVersion("0.3.2").value();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " min " + c.minSupported + " on " + c.arch);
    Manifest m = SampleManifest(c.version);
    m.MinSupported = c.minSupported;
    if (!c.x64) {
      m.ARM64 = m.X64;
      m.X64.reset();
    }
    update::Result r = Evaluate(m, current, c.arch);
    EXPECT_EQ(r.Available, c.available);
    EXPECT_EQ(r.Required, c.required);
    EXPECT_EQ(r.Version.String(), c.version);
    EXPECT_EQ(r.Asset.has_value(), std::string(c.arch) == (c.x64 ? "amd64" : "arm64"));
  }
}

TEST(CheckRedirect, CountsAndMasks) {
  std::vector<std::string> via = {"https://www.veltrin.net/a"};
  EXPECT_FALSE(CheckRedirect("https://account.veltrin.net/b", via));
  via.resize(5, via[0]);
  EXPECT_EQ(CheckRedirect("https://account.veltrin.net/b", via).Text(), "too many redirects");
  Error e = CheckRedirect("https://user:hunter2@evil.example/x", {via[0]});
  EXPECT_EQ(e.Text(), "redirect to https://user:xxxxx@evil.example/x not allowed");
}

class CheckTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(feed.Ok()); }

  Checker checker(const std::string& url = "") {
    Checker c;
    c.HTTP = NewHTTPClient(std::chrono::seconds(10), feed.Options());
    c.URL = url;
    c.Current = "0.3.2";
    c.Architecture = "amd64";
    c.UserAgent = "Veltrin-Linux/0.3.2";
    c.PublicKey = testing::TestPublicKey();
    return c;
  }

  FeedServers feed;
};

TEST_F(CheckTest, OffersANewerSignedManifestFromTheDefaultFeed) {
  httplib::Headers seen;
  feed.Update().Get("/downloads/linux/latest.json", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.set_content(SignedJSON(SampleManifest("0.4.0")), "application/json");
  });
  feed.Start();
  veltrin::Result<update::Result> r = checker().Check(base::Context::Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->Available);
  EXPECT_FALSE(r->Required);
  EXPECT_EQ(r->Version.String(), "0.4.0");
  EXPECT_EQ(r->Asset->URL, SampleManifest().X64->URL);
  EXPECT_EQ(feed.Log(), std::vector<std::string>{"account.veltrin.net/downloads/linux/latest.json"});
  auto header = [&](const char* k) { return seen.count(k) ? seen.find(k)->second : std::string(); };
  EXPECT_EQ(header("Accept"), "application/json");
  EXPECT_EQ(header("Cache-Control"), "no-cache");
  EXPECT_EQ(header("User-Agent"), "Veltrin-Linux/0.3.2");
}

TEST_F(CheckTest, FollowsFourRedirectsAndRefusesTheFifth) {
  // /r/N moves to /r/N-1 on the other update host; /r/0 is the manifest.
  feed.Update().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) return res.set_content(SignedJSON(SampleManifest()), "application/json");
    bool onWeb = req.get_header_value("Host") == "www.veltrin.net";
    res.set_redirect(std::string("https://") + (onWeb ? "account" : "www") + ".veltrin.net/r/" + std::to_string(n - 1),
                     n % 2 ? 302 : 301);
  });
  feed.Start();
  veltrin::Result<update::Result> r = checker("https://www.veltrin.net/r/4").Check(base::Context::Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->Available);
  EXPECT_EQ(feed.Log().size(), 5u);
  EXPECT_EQ(feed.Log().back(), "www.veltrin.net/r/0");

  r = checker("https://www.veltrin.net/r/5").Check(base::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("too many redirects"), std::string::npos) << r.error().Text();
  // Five more requests, and the one the fifth redirect pointed at was never made.
  std::vector<std::string> log = feed.Log();
  ASSERT_EQ(log.size(), 10u);
  EXPECT_EQ(log.back(), "www.veltrin.net/r/1");
}

TEST_F(CheckTest, AForeignHostIsRefusedBeforeAnyRequestReachesIt) {
  feed.Update().Get("/away", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://evil.example/latest.json", 302);
  });
  feed.Update().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://user:hunter2@evil.example/latest.json", 307);
  });
  feed.Foreign().Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(SignedJSON(SampleManifest()), "application/json");
  });
  feed.Start();
  veltrin::Result<update::Result> r = checker("https://www.veltrin.net/away").Check(base::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("redirect to https://evil.example/latest.json not allowed"), std::string::npos)
      << r.error().Text();
  r = checker("https://www.veltrin.net/secret").Check(base::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("https://user:xxxxx@evil.example/latest.json"), std::string::npos)
      << r.error().Text();
  EXPECT_EQ(r.error().Text().find("hunter2"), std::string::npos);
  EXPECT_EQ(feed.Log(), (std::vector<std::string>{"www.veltrin.net/away", "www.veltrin.net/secret"}));

  // A client that follows any redirect still gets nothing from the foreign host.
  Checker lax = checker("https://www.veltrin.net/away");
  lax.HTTP = std::make_shared<api::CurlDoer>(feed.Options());
  r = lax.Check(base::Context::Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "manifest served from a host that is not allowed");
}

TEST_F(CheckTest, RefusesBadFeeds) {
  std::string tamperedJSON = SignedJSON(SampleManifest());
  tamperedJSON.replace(tamperedJSON.find(testing::kDigestA), 64, std::string(64, 'b'));
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"/tampered.json", tamperedJSON},
      {"/other-key.json", SignedJSON(SampleManifest(), base::Bytes(32, 9))},
      {"/unsigned.json", R"({"version":"0.4.0","x64":{"url":"https://www.veltrin.net/a.deb","sha256":")" +
                             std::string(testing::kDigestA) + R"("}})"},
      {"/huge.json", std::string(kMaxManifestBytes + 10, ' ')},
      {"/bad.json", "{"},
  };
  for (const auto& [path, body] : bodies) {
    feed.Update().Get(
        path, [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  }
  feed.Start();
  struct Case {
    std::string url, current, want;
    bool signature;
  };
  const std::vector<Case> cases = {
      {"https://www.veltrin.net/tampered.json", "0.3.2", "manifest signature", true},
      {"https://www.veltrin.net/other-key.json", "0.3.2", "manifest signature", true},
      {"https://www.veltrin.net/unsigned.json", "0.3.2", "manifest signature", true},
      {"https://www.veltrin.net/huge.json", "0.3.2", "manifest too large", false},
      {"https://www.veltrin.net/bad.json", "0.3.2", "manifest: json: ", false},
      {"https://www.veltrin.net/missing.json", "0.3.2", "manifest: HTTP 404", false},
      {"https://www.veltrin.net:443/feed.json", "0.3.2", "manifest url not allowed", false},
      {"https://www.veltrin.net/feed.json", "0.3", "current version: invalid version", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Checker ch = checker(c.url);
    ch.Current = c.current;
    veltrin::Result<update::Result> r = ch.Check(base::Context::Background());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text().substr(0, c.want.size()), c.want) << r.error().Text();
    EXPECT_EQ(errors::Is(r.error(), ErrManifestSignature), c.signature);
  }
  // Neither refused address was requested.
  for (const std::string& line : feed.Log()) EXPECT_EQ(line.find("feed.json"), std::string::npos) << line;
}

TEST_F(CheckTest, AReplayedOlderSignedManifestOffersNothing) {
  feed.Update().Get("/old.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(SignedJSON(SampleManifest("0.3.1")), "application/json");
  });
  feed.Start();
  veltrin::Result<update::Result> r =
      checker("https://account.veltrin.net/old.json").Check(base::Context::Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(r->Available);
  EXPECT_FALSE(r->Required);
}

}  // namespace
}  // namespace veltrin::update
