// Streamed downloads and the per-hop redirect check of CurlDoer.
#include <gtest/gtest.h>

#include "api/curl_doer.h"
#include "api/test_server.h"

namespace veltrin::testing {
namespace {

class CurlStream : public ::testing::Test {
protected:
  void SetUp() override {
    server.Srv().Get("/start", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/file", 302);
      // This body must never reach OnBody; the exact body comparison below would catch it.
      res.set_content("a redirect body nobody should see", "text/plain");
    });
    server.Srv().Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "application/octet-stream");
    });
    server.Start();
  }
  api::Request get(const std::string& path) {
    api::Request r;
    r.Method = "GET";
    r.URL = server.URL() + path;
    return r;
  }
  TestServer server;
};

TEST_F(CurlStream, HeadBeforeBodyThenChunksAfterARedirect) {
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;
  api::CurlOptions opts;
  // Records each hop's target and the addresses already passed; an empty Error lets the hop
  // proceed.
  opts.CheckRedirect = [&](const std::string& next, const std::vector<std::string>& via) {
    asked.emplace_back(next, via);
    return Error();
  };
  api::CurlDoer doer(opts);
  std::string body;
  std::optional<api::Response> head;
  api::Request req = get("/start");
  req.OnHead = [&](const api::Response& h) {
    // OnHead must run before any chunk arrives, so body is still empty here.
    EXPECT_TRUE(body.empty());
    head = h;
    return Error();
  };
  req.OnBody = [&](std::string_view chunk) {
    EXPECT_TRUE(head.has_value());
    body += chunk;
    return Error();
  };
  Result<api::Response> r = doer.Do(req);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(body, "hello world");
  // While streaming, every chunk goes only to OnBody, so the returned Response keeps an empty
  // body.
  EXPECT_TRUE(r->Body.empty());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->URL, server.URL() + "/file");
  // 11 is the length of "hello world", taken from the final hop's head rather than from the
  // redirect's.
  EXPECT_EQ(head->ContentLength, 11);
  EXPECT_EQ(r->URL, server.URL() + "/file");
  // One redirect means one CheckRedirect call, whose via holds only the starting address.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, server.URL() + "/file");
  EXPECT_EQ(asked[0].second, std::vector<std::string>{server.URL() + "/start"});

  // Without streaming the final address and length are reported too.
  r = doer.Do(get("/start"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Body, "hello world");
  EXPECT_EQ(r->URL, server.URL() + "/file");
}

TEST_F(CurlStream, ErrorsStopTheTransfer) {
  const Error refused = errors::New("refused by the caller");
  api::CurlOptions opts;
  opts.CheckRedirect = [&](const std::string&, const std::vector<std::string>&) { return refused; };
  Result<api::Response> r = api::CurlDoer(opts).Do(get("/start"));
  ASSERT_FALSE(r.ok());
  // Only errors::Is is asserted for the redirect refusal, while the callback cases below demand
  // the exact value.
  EXPECT_TRUE(errors::Is(r.error(), refused));

  api::CurlDoer doer;
  // With inHead true, OnHead refuses and OnBody must never run; with false, OnHead accepts and the
  // first chunk is refused.
  for (bool inHead : {true, false}) {
    bool bodySeen = false;
    api::Request req = get("/file");
    req.OnHead = [&](const api::Response&) { return inHead ? refused : Error(); };
    req.OnBody = [&](std::string_view) {
      bodySeen = true;
      return refused;
    };
    r = doer.Do(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), refused);  // unchanged, not wrapped
    EXPECT_EQ(bodySeen, !inHead);
  }
}

}  // namespace
}  // namespace veltrin::testing
