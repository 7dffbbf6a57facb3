#include <barrier>
#include <thread>

#include "api/client_fixture.h"

namespace veltrin::testing {
namespace {

using api::ErrorKind;
using httplib::Request;
using httplib::Response;

const char* const kMe = R"({"email":"a@b.se","two_factor":false,"subscription":{"active":true}})";

// /me answers only the bearer token `good`; anything else is "token_expired".
void serveMe(httplib::Server& srv, const std::string& good) {
  srv.Get("/api/v1/me", [good](const Request& req, Response& res) {
    if (req.get_header_value("Authorization") == "Bearer " + good) {
      res.set_content(kMe, "application/json");
    } else {
      res.status = 401;
      res.set_content(APIError("token_expired"), "application/json");
    }
  });
}

std::optional<api::Error> apiError(const Error& err) {
  auto e = errors::As<api::Error>(err);
  if (!e) return std::nullopt;
  return *e;
}

class ClientTest : public ClientFixture {};

TEST_F(ClientTest, RefreshesOnlyWithinTheLastMinute) {
  serveMe(server.Srv(), "A2");
  server.Srv().Post("/api/v1/auth/refresh", [](const Request& req, Response& res) {
    EXPECT_EQ(req.body, R"({"refresh_token":"R1"})");
    EXPECT_EQ(req.get_header_value("Authorization"), "");
    res.set_content(TokenAnswer("A2", 3600), "application/json");
  });
  server.Start();

  struct Case {
    int expiresIn;
    bool refresh;
  };
  for (Case c : {Case{60, true}, Case{61, false}, Case{-5, true}}) {
    SCOPED_TRACE(c.expiresIn);
    // A stale token is refreshed before use, so /me never sees it.
    SignIn(c.refresh ? "A1" : "A2", c.expiresIn);
    int before = client.RefreshCount();
    Result<api::Me> me = client.FetchMe(ctx);
    ASSERT_TRUE(me.ok()) << me.error().Text();
    EXPECT_EQ(client.RefreshCount() - before, c.refresh ? 1 : 0);
    EXPECT_EQ(Auth().back(), "Bearer A2");
    EXPECT_EQ(store.Tokens()->Access, "A2");
  }
  for (const std::string& a : Auth()) EXPECT_NE(a, "Bearer A1");
}

TEST_F(ClientTest, TokenAnswerWithoutLifetimeIsAlreadyDue) {
  int issued = 0;
  server.Srv().Post("/api/v1/auth/login", [](const Request&, Response& res) {
    res.set_content(TokenAnswer("A0", -1, "R1"), "application/json");
  });
  server.Srv().Post("/api/v1/auth/refresh", [&issued](const Request&, Response& res) {
    res.set_content(TokenAnswer("A" + std::to_string(++issued), -1, "R1"), "application/json");
  });
  server.Srv().Get("/api/v1/me", [](const Request&, Response& res) { res.set_content(kMe, "application/json"); });
  server.Start();

  Result<api::Tokens> t = client.Login(ctx, "a@b.se", "pw", "", "PC");
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(t->AccessExpiresAt, api::Time::FromUnix(kStartUnix));
  ASSERT_TRUE(client.FetchMe(ctx).ok());
  ASSERT_TRUE(client.FetchMe(ctx).ok());
  EXPECT_EQ(client.RefreshCount(), 2);
  EXPECT_EQ(Auth().back(), "Bearer A2");
}

TEST_F(ClientTest, ConcurrentCallsShareOneRefresh) {
  serveMe(server.Srv(), "A2");
  server.Srv().Post("/api/v1/auth/refresh", [](const Request&, Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // keep the others waiting on it
    res.set_content(TokenAnswer("A2", 3600), "application/json");
  });
  server.Start();

  for (int callers : {2, 50}) {
    SCOPED_TRACE(callers);
    SignIn("A1", 3600);
    int before = client.RefreshCount();
    size_t refreshesBefore = Count("POST /api/v1/auth/refresh");
    std::barrier start(callers);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < callers; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        if (!client.FetchMe(ctx).ok()) ++failures;
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(client.RefreshCount() - before, 1);
    EXPECT_EQ(Count("POST /api/v1/auth/refresh") - refreshesBefore, 1u);
  }
}

TEST_F(ClientTest, UnauthorizedRetryEndsTheSession) {
  std::string retryBody;
  server.Srv().Get("/api/v1/me", [&retryBody](const Request& req, Response& res) {
    res.status = 401;
    bool first = req.get_header_value("Authorization") == "Bearer A1";
    res.set_content(first ? APIError("token_expired") : retryBody, "application/json");
  });
  server.Srv().Post("/api/v1/auth/refresh", [](const Request&, Response& res) {
    res.set_content(TokenAnswer("A2", 3600), "application/json");
  });
  server.Start();

  struct Case {
    std::string retryBody;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "invalid_token"},
      {R"({"detail":{"message":"no"}})", "http_401"},
      {APIError("token_expired"), "token_expired"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].reason);
    retryBody = cases[i].retryBody;
    SignIn("A1", 3600);
    Error err = client.FetchMe(ctx).error();
    auto e = apiError(err);
    ASSERT_TRUE(e) << err.Text();
    EXPECT_EQ(e->Kind, api::KindSessionEnded);
    EXPECT_EQ(e->Code, cases[i].reason);
    EXPECT_FALSE(store.Tokens());
    EXPECT_EQ(Reasons(i + 1).at(i), cases[i].reason);
  }
}

TEST_F(ClientTest, RefusedRefreshEndsTheSessionOtherFailuresKeepTokens) {
  int status = 0;
  std::string body;
  bool drop = false;
  server.Srv().Get("/api/v1/me", [](const Request&, Response& res) {
    res.status = 401;
    res.set_content(APIError("invalid_token"), "application/json");
  });
  server.Srv().Post("/api/v1/auth/refresh", [&](const Request&, Response& res) {
    if (drop) {
      // Promise a body and close the connection without it.
      res.set_content_provider(100, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.status = status;
    res.set_content(body, "application/json");
  });
  server.Start();

  struct Case {
    const char* name;
    int status;
    std::string body;
    bool drop;
    ErrorKind kind;
    std::string code;  // session-end reason when the session ends
  };
  const std::vector<Case> cases = {
      {"403 without code", 403, "{}", false, api::KindSessionEnded, "invalid_refresh_token"},
      {"403 with a plain detail", 403, R"({"detail":"Forbidden"})", false, api::KindSessionEnded,
       "invalid_refresh_token"},
      {"401 with a code", 401, APIError("refresh_reused"), false, api::KindSessionEnded, "refresh_reused"},
      {"500", 500, R"({"detail":"oops"})", false, api::KindAPI, ""},
      {"bad gateway", 502, "<html/>", false, api::KindHTTP, ""},
      {"answer without tokens", 200, R"({"access_token":"A2"})", false, api::KindDecoding, ""},
      {"connection lost", 0, "", true, api::KindNetwork, ""},
  };
  size_t ended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    body = c.body;
    drop = c.drop;
    SignIn("A1", 3600);
    Error err = client.FetchMe(ctx).error();
    auto e = apiError(err);
    ASSERT_TRUE(e) << err.Text();
    EXPECT_EQ(e->Kind, c.kind) << err.Text();
    if (c.kind == api::KindSessionEnded) {
      EXPECT_EQ(e->Code, c.code);
      EXPECT_FALSE(store.Tokens());
      EXPECT_EQ(Reasons(++ended).back(), c.code);
    } else {
      ASSERT_TRUE(store.Tokens());
      EXPECT_EQ(store.Tokens()->Access, "A1");
      EXPECT_EQ(store.Tokens()->Refresh, "R1");
    }
  }
  EXPECT_EQ(Reasons(ended).size(), ended);
}

TEST_F(ClientTest, BannedAccountEndsTheSession) {
  server.Srv().Get("/api/v1/servers", [](const Request&, Response& res) {
    res.status = 403;
    res.set_content(APIError("account_banned", "Banned"), "application/json");
  });
  server.Srv().Post("/api/v1/auth/login", [](const Request&, Response& res) {
    res.status = 403;
    res.set_content(APIError("account_banned", "Banned"), "application/json");
  });
  server.Start();
  SignIn("A1", 3600);

  Error err = client.Servers(ctx).error();
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Kind, api::KindAPI);
  EXPECT_EQ(api::CodeOf(err), "account_banned");
  EXPECT_EQ(api::AsError(err)->Message, "Banned");
  EXPECT_FALSE(store.Tokens());
  EXPECT_EQ(Reasons(1), std::vector<std::string>{"account_banned"});

  // Unauthorized calls carry no session to end.
  SignIn("A1", 3600);
  EXPECT_EQ(api::CodeOf(client.Login(ctx, "a@b.se", "pw", "", "").error()), "account_banned");
  EXPECT_TRUE(store.Tokens());
}

TEST_F(ClientTest, EmptySuccessBodiesLeaveTheOutputAlone) {
  int status = 200;
  std::string body;
  server.Srv().Get("/api/v1/thing", [&](const Request&, Response& res) {
    res.status = status;
    res.set_content(body, "application/json");
  });
  server.Start();

  struct Case {
    int status;
    std::string body;
    bool decoded;
  };
  for (const Case& c : {Case{204, "", false}, Case{200, " \n\t\r ", false}, Case{202, "{}", true}}) {
    status = c.status;
    body = c.body;
    bool called = false;
    api::Client::Output out{"thing", [&called](const base::Json&) {
                              called = true;
                              return Error();
                            }};
    EXPECT_FALSE(client.call(ctx, "GET", "thing", {}, false, std::nullopt, &out));
    EXPECT_EQ(called, c.decoded) << c.status;
  }
}

TEST_F(ClientTest, BodyIsCutAtFourMebibytes) {
  size_t size = 0;
  server.Srv().Get("/api/v1/big", [&size](const Request&, Response& res) {
    // A JSON string of exactly `size` bytes.
    res.set_content("\"" + std::string(size - 2, 'a') + "\"", "application/json");
  });
  server.Start();

  for (size_t s : {api::kMaxResponseBody, api::kMaxResponseBody + 1}) {
    size = s;
    std::string got;
    api::Client::Output out = api::Into(got, "string");
    Error err = client.call(ctx, "GET", "big", {}, false, std::nullopt, &out);
    if (s == api::kMaxResponseBody) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(got.size(), s - 2);
    } else {
      ASSERT_TRUE(api::AsError(err));
      EXPECT_EQ(api::AsError(err)->Kind, api::KindDecoding);
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(ClientTest, UndecodableSuccessNamesTheRecord) {
  server.Srv().Get("/api/v1/me", [](const Request&, Response& res) {
    res.set_content(R"({"email":"a@b.se","two_factor":"yes"})", "application/json");
  });
  server.Start();
  SignIn("A1", 3600);
  Error err = client.FetchMe(ctx).error();
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Kind, api::KindDecoding);
  EXPECT_TRUE(err.Text().starts_with("decoding: api.Me: ")) << err.Text();
}

TEST(ClientURL, BasePathStaysInFront) {
  struct Case {
    std::string base;
    std::string path;
    api::Query query;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"https://api.example.net", "me", {}, "https://api.example.net/api/v1/me"},
      {"https://api.example.net/", "me", {}, "https://api.example.net/api/v1/me"},
      {"https://api.example.net/vpn/",
       "devices/3/config",
       {{"server_id", "12"}},
       "https://api.example.net/vpn/api/v1/devices/3/config?server_id=12"},
      {"https://api.example.net:8443/a/b",
       "me",
       {{"z", "1"}, {"a b", "x&y"}},
       "https://api.example.net:8443/a/b/api/v1/me?a+b=x%26y&z=1"},
      {"http://[::1]:8080", "odd path", {}, "http://[::1]:8080/api/v1/odd%20path"},
  };
  for (const Case& c : cases) {
    api::Client cl;
    cl.BaseURL = api::ParseURL(c.base).value();
    EXPECT_EQ(cl.url(c.path, c.query), c.url);
  }
  EXPECT_FALSE(api::ParseURL("ftp://example.net").ok());
  EXPECT_FALSE(api::ParseURL("https://user:secret@example.net").ok());
  EXPECT_FALSE(api::ParseURL("not a url").ok());
}

TEST_F(ClientTest, RequestsWithABasePathReachTheServer) {
  server.Srv().Get("/prefix/api/v1/servers",
                   [](const Request&, Response& res) { res.set_content("[]", "application/json"); });
  server.Start();
  client.BaseURL = api::ParseURL(server.URL() + "/prefix/").value();
  SignIn("A1", 3600);
  Result<std::vector<api::Server>> list = client.Servers(ctx);
  ASSERT_TRUE(list.ok()) << list.error().Text();
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(Seen(), std::vector<std::string>{"GET /prefix/api/v1/servers"});
}

TEST_F(ClientTest, HeadersAndErrorLanguage) {
  httplib::Headers got;
  server.Srv().Patch("/api/v1/account", [&got](const Request& req, Response& res) {
    got = req.headers;
    res.status = 400;
    res.set_header("Content-Language", " De-CH, en;q=0.5");
    res.set_content(APIError("bad_language", "Ungültig"), "application/json");
  });
  server.Start();
  client.AcceptLanguage = [] { return "de-CH,de;q=0.9"; };
  SignIn("A1", 3600);

  Error err = client.SetAccountLanguage(ctx, "de");
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Lang, "de");
  auto header = [&got](const char* name) {
    auto it = got.find(name);
    return it == got.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Accept"), "application/json");
  EXPECT_EQ(header("User-Agent"), "Veltrin-Windows/0.3.2");
  EXPECT_EQ(header("Accept-Language"), "de-CH,de;q=0.9");
  EXPECT_EQ(header("Authorization"), "Bearer A1");

  client.AcceptLanguage = [] { return ""; };
  (void)client.SetAccountLanguage(ctx, "de");
  EXPECT_EQ(header("Accept-Language"), "<none>");
}

TEST_F(ClientTest, NothingIsSentWithoutTokens) {
  server.Start();
  Error err = client.FetchMe(ctx).error();
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Kind, api::KindNotLoggedIn);
  EXPECT_TRUE(Seen().empty());
}

TEST_F(ClientTest, TransportFailuresAndContextEnds) {
  server.Srv().Get("/api/v1/slow", [](const Request&, Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    res.set_content("{}", "application/json");
  });
  server.Start();

  auto [deadlineCtx, cancelDeadline] = base::Context::WithTimeout(ctx, std::chrono::milliseconds(200));
  Error err = client.call(deadlineCtx, "GET", "slow", {}, false, std::nullopt, nullptr);
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Kind, api::KindNetwork);
  EXPECT_TRUE(errors::Is(err, errors::ErrDeadlineExceeded)) << err.Text();

  auto cancelPair = base::Context::WithCancel(ctx);
  base::Context& cancelCtx = cancelPair.first;
  base::Cancel& cancel = cancelPair.second;
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  err = client.call(cancelCtx, "GET", "slow", {}, false, std::nullopt, nullptr);
  canceller.join();
  EXPECT_TRUE(errors::Is(err, errors::ErrCanceled)) << err.Text();

  // A port nobody listens on.
  TestServer closed;
  closed.Start();
  closed.Srv().stop();
  client.BaseURL = api::ParseURL(closed.URL()).value();
  err = client.call(ctx, "GET", "slow", {}, false, std::nullopt, nullptr);
  ASSERT_TRUE(api::AsError(err));
  EXPECT_EQ(api::AsError(err)->Kind, api::KindNetwork);
  EXPECT_TRUE(err.Text().starts_with("network: ")) << err.Text();
}

}  // namespace
}  // namespace veltrin::testing

namespace veltrin::testing {
namespace {

class OperationsTest : public ClientFixture {
protected:
  OperationsTest() {
    auto record = [this](const Request& req, Response& res) {
      std::lock_guard lk(mu_);
      last_ = req.method + " " + req.path +
              (req.params.empty() ? "" : "?" + req.params.begin()->first + "=" + req.params.begin()->second) + " " +
              req.body;
      res.status = 204;
    };
    auto& s = server.Srv();
    s.Delete(R"(/api/v1/devices/(\d+))", record);
    s.Get(R"(/api/v1/devices/(\d+)/config)", record);
    s.Delete("/api/v1/account", record);
    s.Patch("/api/v1/account", record);
    s.Post("/api/v1/auth/logout", record);
    s.Post("/api/v1/devices", record);
    s.Post("/api/v1/auth/login", [this](const Request& req, Response& res) {
      std::lock_guard lk(mu_);
      last_ = "POST " + req.path + " " + req.body;
      res.set_content(loginAnswer_, "application/json");
      if (loginAnswer_.find("detail") != std::string::npos) res.status = 401;
    });
    server.Start();
  }
  std::string Last() {
    std::lock_guard lk(mu_);
    std::string l = last_;
    last_.clear();
    return l;
  }
  void SetLoginAnswer(std::string a) {
    std::lock_guard lk(mu_);
    loginAnswer_ = std::move(a);
  }

private:
  std::mutex mu_;
  std::string last_;
  std::string loginAnswer_ = TokenAnswer("A1", 900, "R1", 5);
};

TEST_F(OperationsTest, EachSendsItsRequest) {
  SignIn("A1", 3600);
  EXPECT_FALSE(client.DeleteDevice(ctx, 12));
  EXPECT_EQ(Last(), "DELETE /api/v1/devices/12 ");
  EXPECT_TRUE(client.Config(ctx, 12, 3).ok());
  EXPECT_EQ(Last(), "GET /api/v1/devices/12/config?server_id=3 ");
  EXPECT_FALSE(client.SetAccountLanguage(ctx, "fi"));
  EXPECT_EQ(Last(), R"(PATCH /api/v1/account {"language":"fi"})");
  EXPECT_TRUE(client.RegisterDevice(ctx, std::string(70, 'n'), "PUB").ok());
  EXPECT_EQ(Last(), R"(POST /api/v1/devices {"name":")" + std::string(64, 'n') +
                        R"(","platform":"windows","public_key":"PUB"})");

  EXPECT_FALSE(client.DeleteAccount(ctx, "pw", "abc", true));
  EXPECT_EQ(Last(), R"(DELETE /api/v1/account {"confirm":true,"password":"pw"})");
  EXPECT_FALSE(store.Tokens());

  // Logout tells the backend only while tokens are held, and clears them even when it is gone.
  client.Logout(ctx, false);
  EXPECT_EQ(Last(), "");
  SignIn("A1", 3600);
  client.Logout(ctx, false);
  EXPECT_EQ(Last(), R"(POST /api/v1/auth/logout {"remove_device":false})");
  EXPECT_FALSE(store.Tokens());
  SignIn("A1", 3600);
  client.BaseURL = api::ParseURL("http://127.0.0.1:1").value();
  client.Logout(ctx, true);
  EXPECT_FALSE(store.Tokens());
}

TEST_F(OperationsTest, LoginStoresTokensOrNothing) {
  client.Language = [] { return "sv"; };
  Result<api::Tokens> t = client.Login(ctx, " a@b.se ", "pw", "123-456", "PC");
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(
      Last(),
      R"(POST /api/v1/auth/login {"email":"a@b.se","password":"pw","totp":"123456","device_label":"PC","platform":"windows","language":"sv"})");
  EXPECT_EQ(t->Access, "A1");
  EXPECT_EQ(t->SessionID, 5);
  EXPECT_EQ(t->AccessExpiresAt, api::Time::FromUnix(kStartUnix + 900));
  EXPECT_EQ(t->RefreshExpiresAt.Format(), "2030-01-01T00:00:00Z");
  EXPECT_EQ(store.Tokens()->Refresh, "R1");

  struct Case {
    const char* name;
    std::string answer;
    bool failSave;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"refused", APIError("totp_required", "Code needed"), false, "api 401 totp_required: Code needed"},
      {"no refresh token", R"({"access_token":"A2","expires_in":900})", false,
       "decoding: token response without tokens"},
      {"store fails", TokenAnswer("A2", 900), true, "save tokens: disk full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.ClearTokens();
    SetLoginAnswer(c.answer);
    if (c.failSave) store.FailSaves();
    Result<api::Tokens> r = client.Login(ctx, "a@b.se", "pw", "", "PC");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.err);
    EXPECT_FALSE(store.Tokens());
  }
}

}  // namespace
}  // namespace veltrin::testing
