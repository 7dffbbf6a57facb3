#include "api/curl_doer.h"

#include <gtest/gtest.h>

#include "api/client.h"
#include "api/test_pki.h"
#include "api/test_server.h"

namespace veltrin::testing {
namespace {

using httplib::Request;
using httplib::Response;

api::Request get(const std::string& url) {
  api::Request r;
  r.Method = "GET";
  r.URL = url;
  return r;
}

TEST(CurlDoer, HTTPSWithTheCAItIsGiven) {
  TestPKI pki;
  ASSERT_TRUE(pki.Ok());
  TestServer server(tlsServer(pki));
  server.Srv().Get("/api/v1/me", [](const Request& req, Response& res) {
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer A1");
    res.set_content(R"({"email":"a@b.se"})", "application/json");
  });
  server.Start();

  MemoryTokenStore store;
  api::Tokens t;
  t.Access = "A1";
  t.AccessExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now()).Add(std::chrono::hours(1));
  t.Refresh = "R1";
  ASSERT_FALSE(store.SaveTokens(t));
  api::Client client;
  client.BaseURL = api::ParseURL(server.URL("https")).value();
  client.Store = &store;
  client.HTTP = std::make_shared<api::CurlDoer>(api::CurlOptions{.CAFile = pki.Path("ca.pem")});
  Result<api::Me> me = client.FetchMe(base::Context::Background());
  ASSERT_TRUE(me.ok()) << me.error().Text();
  EXPECT_EQ(me->Email, "a@b.se");

  // The same server is not trusted under another authority.
  client.HTTP = std::make_shared<api::CurlDoer>(api::CurlOptions{.CAFile = pki.Path("other.pem")});
  Error err = client.FetchMe(base::Context::Background()).error();
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Kind, api::KindNetwork);
}

TEST(CurlDoer, NeverFallsBackToPlainHTTP) {
  TestPKI pki;
  ASSERT_TRUE(pki.Ok());
  TestServer plain;
  plain.Srv().Get("/landing", [](const Request&, Response& res) { res.set_content("{}", "application/json"); });
  plain.Start();
  TestServer tls(tlsServer(pki));
  tls.Srv().Get("/down", [&plain](const Request&, Response& res) { res.set_redirect(plain.URL() + "/landing", 302); });
  tls.Start();

  api::CurlDoer doer(api::CurlOptions{.CAFile = pki.Path("ca.pem")});
  // A secure start does not step down to http, not even on loopback.
  Result<api::Response> r = doer.Do(get(tls.URL("https") + "/down"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("plain http is refused"), std::string::npos) << r.error().Text();
  // Plain http is refused before any connection to a host that is not loopback.
  r = doer.Do(get("http://backend.invalid/api/v1/me"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("plain http is refused"), std::string::npos) << r.error().Text();
  // Loopback http to loopback http is allowed.
  r = doer.Do(get(plain.URL() + "/landing"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->Status, 200);
}

TEST(CurlDoer, RedirectsKeepOrDropWhatTheyShould) {
  struct Seen {
    std::string method, body, auth;
  };
  std::mutex mu;
  Seen last;
  auto record = [&](const Request& req, Response& res) {
    std::lock_guard lk(mu);
    last = {req.method, req.body, req.get_header_value("Authorization")};
    res.set_content("{}", "application/json");
  };
  TestServer other;
  other.Srv().Post("/target", record);
  other.Srv().Get("/target", record);
  other.Start();
  TestServer server;
  server.Srv().Post("/target", record);
  server.Srv().Get("/target", record);
  auto redirect = [&](const Request& req, Response& res) {
    std::string to = (req.matches[2] == "here" ? server.URL() : other.URL()) + "/target";
    res.set_redirect(to, std::stoi(req.matches[1]));
  };
  server.Srv().Post(R"(/(\d+)/(here|there))", redirect);
  server.Srv().Get(R"(/(\d+)/(here|there))", redirect);
  server.Srv().Get("/loop", [](const Request&, Response& res) { res.set_redirect("/loop", 302); });
  server.Start();

  struct Case {
    std::string path;
    Seen want;  // empty method: refused, the other host sees nothing
  };
  const std::vector<Case> cases = {
      {"/307/here", {"POST", R"({"a":1})", "Bearer T"}},
      {"/308/there", {"", "", ""}},
      {"/307/there", {"", "", ""}},
      {"/303/here", {"GET", "", "Bearer T"}},
      {"/302/there", {"", "", ""}},
  };
  api::CurlDoer doer;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    api::Request req = get(server.URL() + c.path);
    req.Method = "POST";
    req.Body = R"({"a":1})";
    req.Header = {{"Content-Type", "application/json"}, {"Authorization", "Bearer T"}};
    {
      std::lock_guard lk(mu);
      last = {};
    }
    Result<api::Response> r = doer.Do(req);
    if (c.want.method.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().Text().find("redirect to another host refused"), std::string::npos) << r.error().Text();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->Status, 200);
    }
    std::lock_guard lk(mu);
    EXPECT_EQ(last.method, c.want.method);
    EXPECT_EQ(last.body, c.want.body);
    EXPECT_EQ(last.auth, c.want.auth);
  }

  // Without a body the redirect to another host is followed, without the credentials.
  api::Request plain = get(server.URL() + "/307/there");
  plain.Header = {{"Authorization", "Bearer T"}};
  Result<api::Response> followed = doer.Do(plain);
  ASSERT_TRUE(followed.ok()) << followed.error().Text();
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.auth, "");
  }

  Result<api::Response> r = doer.Do(get(server.URL() + "/loop"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("stopped after 10 redirects"), std::string::npos) << r.error().Text();
}

TEST(CurlDoer, RefusesHeadersThatCouldSmuggleLines) {
  api::CurlDoer doer;
  api::Request req = get("http://127.0.0.1:9/x");
  req.Header = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  Result<api::Response> r = doer.Do(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("invalid header"), std::string::npos) << r.error().Text();
  // The refused value is not repeated in the error.
  EXPECT_EQ(r.error().Text().find("Bearer"), std::string::npos);
}

}  // namespace
}  // namespace veltrin::testing
