// veltrin-cli's command line on fakes: exit codes, the one sentence for each of the usual
// failures (service, sign-in, backend), JSON output and the allow-this-server question.
#include "cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/app_fakes.h"
#include "base/json.h"
#include "i18n/i18n.h"
#include "vault/vault.h"

namespace veltrin::testing {
namespace {

class ScriptedTerminal : public cli::Terminal {
public:
  std::optional<std::string> ReadLine(const std::string&, bool) override { return next(); }
  std::optional<std::string> ReadStdin() override { return next(); }
  bool Interactive() override { return false; }
  std::optional<std::string> next() {
    if (lines.empty()) return std::nullopt;
    std::string l = lines.front();
    lines.erase(lines.begin());
    return l;
  }
  std::vector<std::string> lines;
};

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    i18n::SetLocale("en");
  }
  void signIn() {
    vault::CredentialVault v(store.get(), app::Base().Host);
    api::Tokens t;
    t.Access = "a";
    t.AccessExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now() + std::chrono::hours(1));
    t.Refresh = "r";
    ASSERT_FALSE(v.SaveTokens(t));
  }
  // A backend that registers this computer as device 7 and configures it for server 1.
  void enrolling() {
    http->on("POST devices", [](const api::Request& req) {
      base::Json body = base::ParseJSON(req.Body).value();
      return FakeHTTP::json(201, {{"id", 7}, {"public_key", body["public_key"]}, {"address", "10.66.12.7/32"}});
    });
    http->on("GET devices/7/config", [](const api::Request&) {
      return FakeHTTP::json(200, {{"server_id", 1},
                                  {"interface", {{"address", "10.66.12.7/32"}, {"dns", {"10.66.0.1"}}}},
                                  {"peer", {{"public_key", "k"}, {"endpoint", "se1.vpn.veltrin.test:51820"}}}});
    });
  }
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    cli::Environment env;
    env.options.HTTP = http;
    env.options.Service = svc;
    env.options.SecretStore = store;
    env.options.Settings = app::Settings{};
    env.options.CommandLine = true;
    env.parts.desktop = &desktop;
    env.terminal = &term;
    env.out = &out;
    env.err = &err;
    return cli::Run(args, env);
  }

  std::shared_ptr<FakeService> svc = std::make_shared<FakeService>();
  std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  FakeDesktop desktop;
  ScriptedTerminal term;
  std::ostringstream out, err;
};

TEST_F(CliTest, UsageErrorsExitTwo) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{},
                                                                             {"frob"},
                                                                             {"select"},
                                                                             {"select", "x"},
                                                                             {"kill-switch", "maybe"},
                                                                             {"status", "extra"},
                                                                             {"--nope", "status"}}) {
    EXPECT_EQ(run(args), cli::kExitUsage) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(run({"version"}), cli::kExitOK);
  EXPECT_EQ(out.str(), "veltrin-cli 0.3.2\n");
}

TEST_F(CliTest, EachUsualFailureGetsOneSentence) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"service absent", [&] { svc->helloErr = ipc::ErrServiceNotRunning; }, {"status"}, i18n::T("svc.not_running")},
      {"service refuses",
       [&] { svc->helloErr = ipc::NewServiceError("unauthorized", "no"); },
       {"status"},
       i18n::T("svc.unauthorized")},
      {"signed out", [] {}, {"servers"}, i18n::T("err.not_logged_in")},
      {"backend down",
       [&] {
         signIn();
         http->down = true;
       },
       {"servers"},
       i18n::T("err.network")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc = std::make_shared<FakeService>();
    http = std::make_shared<FakeHTTP>();
    store = std::make_shared<MemoryStore>();
    c.arrange();
    EXPECT_EQ(run(c.args), cli::kExitFailed);
    EXPECT_EQ(err.str(), c.sentence + "\n");
  }
}

// A command asks the backend only for what it shows: the tunnel's commands are the service's
// alone, and a list is fetched once.
TEST_F(CliTest, CommandsAskTheBackendOnlyForWhatTheyNeed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {{"status"}, {}},
      {{"disconnect"}, {}},
      {{"kill-switch", "on"}, {}},
      {{"auto-connect", "off"}, {}},
      {{"diagnostics"}, {}},
      {{"servers"}, {"GET me", "GET servers"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    http = std::make_shared<FakeHTTP>();
    signIn();
    ASSERT_EQ(run(c.args), cli::kExitOK) << err.str();
    std::vector<std::string> log = http->Log();
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, c.requests);
  }
}

TEST_F(CliTest, JsonOutput) {
  signIn();
  ASSERT_EQ(run({"--json", "servers"}), cli::kExitOK);
  base::Json j = base::ParseJSON(out.str()).value();
  EXPECT_EQ(j["ok"], true);
  ASSERT_EQ(j["servers"].size(), 1u);
  EXPECT_EQ(j["servers"][0]["id"], 1);
  EXPECT_EQ(j["servers"][0]["selected"], true);

  svc->helloErr = ipc::ErrServiceNotRunning;
  ASSERT_EQ(run({"--json", "status"}), cli::kExitFailed);
  j = base::ParseJSON(out.str()).value();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "service_unavailable");
}

TEST_F(CliTest, ConnectAsksBeforeAllowingANewServer) {
  signIn();
  enrolling();
  // Without --yes and without a terminal the answer is no: nothing is added.
  svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "x")};
  EXPECT_EQ(run({"connect"}), cli::kExitFailed);
  EXPECT_TRUE(desktop.elevated.empty());
  svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "x")};
  EXPECT_EQ(run({"--yes", "connect"}), cli::kExitOK) << err.str();
  ASSERT_EQ(desktop.elevated.size(), 1u);
  EXPECT_EQ(desktop.elevated[0], (std::vector<std::string>{"allowlist-add", "se1.vpn.veltrin.test"}));
  EXPECT_NE(out.str().find(i18n::T("status.protected")), std::string::npos);
}

TEST_F(CliTest, LoginAsksForTheCodeWhenTheAccountHasOne) {
  std::vector<std::string> totps;
  http->on("POST auth/login", [&](const api::Request& req) {
    base::Json body = base::ParseJSON(req.Body).value();
    if (body["totp"].is_null())
      return FakeHTTP::json(401, {{"detail", {{"error", "totp_required"}, {"message", "code"}}}});
    totps.push_back(body["totp"]);
    return FakeHTTP::json(200, {{"access_token", "a"},
                                {"token_type", "bearer"},
                                {"expires_in", 900},
                                {"refresh_token", "r"},
                                {"session_id", 3}});
  });
  enrolling();
  term.lines = {"hunter2", "123456"};
  EXPECT_EQ(run({"login", "user@example.test", "--password-stdin"}), cli::kExitOK) << err.str();
  EXPECT_EQ(totps, std::vector<std::string>{"123456"});
  EXPECT_NE(out.str().find("Signed in as user@example.test."), std::string::npos);
}

}  // namespace
}  // namespace veltrin::testing
