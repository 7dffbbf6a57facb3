// Two programs on one vault (the desktop app and veltrin-cli) refreshing the same expired
// token at once, against a backend that rotates refresh tokens and ends the session when a
// retired one comes back: only one refresh may go out, and both programs stay signed in.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "api/client.h"
#include "api/curl_doer.h"
#include "api/test_server.h"
#include "platform/fake/protector.h"
#include "vault/store.h"
#include "vault/vault.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using httplib::Request;
using httplib::Response;

// One program: its own store object, vault and client on the shared folder.
struct Program {
  // Each Program has its own FileStore object on the same folder, so the two programs share only
  // the files, as two processes would. ended receives the reason if the client reports the end of
  // the session.
  Program(const fs::path& dir, platform::Protector* p, const std::string& url)
      : store(dir, p), vault(&store, "127.0.0.1") {
    client.BaseURL = api::ParseURL(url).value();
    client.HTTP = std::make_shared<api::CurlDoer>();
    client.Store = &vault;
    client.SetSessionEndedHandler([this](const std::string& reason) { ended = reason; });
  }
  vault::FileStore store;
  vault::CredentialVault vault;
  api::Client client;
  std::string ended;
};

TEST(SharedVault, TwoProgramsRefreshingAtOnceStaySignedIn) {
  // The process id keeps concurrent runs apart; the first remove_all clears anything left by an
  // earlier run.
  const fs::path dir = fs::temp_directory_path() / ("vt-shared-refresh-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  platform::fake::TaggedProtector protector;

  TestServer server;
  std::mutex mu;
  std::string current = "R1", access = "A1";
  std::set<std::string> retired;
  bool revoked = false;
  std::atomic<int> refreshes{0};
  // The fake refresh endpoint rotates tokens on every success. Any token other than the current
  // one revokes the session for good, so a second refresh that still sends R1 would end the
  // session for both programs.
  server.Srv().Post("/api/v1/auth/refresh", [&](const Request& req, Response& res) {
    ++refreshes;
    std::string token = base::ParseJSON(req.body).value().value("refresh_token", "");
    std::string answer;
    {
      std::lock_guard lk(mu);
      if (revoked || retired.count(token) || token != current) {
        revoked = true;
        res.status = 401;
        res.set_content(R"({"detail":{"error":"refresh_reused","message":"reused"}})", "application/json");
        return;
      }
      retired.insert(token);
      // After the first success refreshes is 1, so the new pair is R2 and A2, which is what the
      // vault is later expected to hold.
      current = "R" + std::to_string(refreshes.load() + 1);
      access = "A" + std::to_string(refreshes.load() + 1);
      answer = base::Marshal(base::OrderedJson{{"access_token", access},
                                               {"token_type", "bearer"},
                                               {"refresh_token", current},
                                               {"expires_in", 900},
                                               {"session_id", 7}});
    }
    // A slow answer: the other program's refresh would arrive meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(answer, "application/json");
  });
  // /me accepts only the newest access token, so a program still using A1 after the refresh would
  // fail.
  server.Srv().Get("/api/v1/me", [&](const Request& req, Response& res) {
    std::lock_guard lk(mu);
    if (revoked || req.get_header_value("Authorization") != "Bearer " + access) {
      res.status = 401;
      res.set_content(R"({"detail":{"error":"invalid_token","message":"no"}})", "application/json");
      return;
    }
    res.set_content(R"({"email":"a@example.test","two_factor":false,"subscription":{"active":true,"state":"active"}})",
                    "application/json");
  });
  server.Start();

  Program gui(dir, &protector, server.URL()), cli(dir, &protector, server.URL());
  api::Tokens t;
  t.Access = "A1";
  // Expired one second ago, so both programs must refresh before FetchMe can succeed.
  t.AccessExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now() - std::chrono::seconds(1));
  t.Refresh = "R1";
  t.SessionID = 7;
  // SaveTokens returns an empty Error on success, hence ASSERT_FALSE.
  ASSERT_FALSE(gui.vault.SaveTokens(t));

  // Each result starts as an error, so a thread that never assigns its result fails the checks
  // below.
  Result<api::Me> fromGui = errors::New("not run"), fromCli = errors::New("not run");
  std::thread a([&] { fromGui = gui.client.FetchMe(base::Context::Background()); });
  std::thread b([&] { fromCli = cli.client.FetchMe(base::Context::Background()); });
  a.join();
  b.join();

  EXPECT_TRUE(fromGui) << fromGui.error().Text();
  EXPECT_TRUE(fromCli) << fromCli.error().Text();
  // Exactly one POST: the second program waits for the first one's refresh, then reads R2 and A2
  // from the shared vault instead of sending R1 again.
  EXPECT_EQ(refreshes.load(), 1) << "the second program uses the tokens the first one got";
  EXPECT_FALSE(revoked);
  ASSERT_TRUE(cli.vault.Tokens());
  // The cli's own vault object sees R2, which the gui program saved.
  EXPECT_EQ(cli.vault.Tokens()->Refresh, "R2");
  fs::remove_all(dir);
}

// A program that waits for another's refresh gives up when its own context ends.
TEST(SharedVault, WaitingForAnotherProgramsRefreshEndsWithTheContext) {
  const fs::path dir = fs::temp_directory_path() / ("vt-shared-lock-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  platform::fake::TaggedProtector protector;
  vault::FileStore one(dir, &protector), two(dir, &protector);
  vault::CredentialVault first(&one, "h"), second(&two, "h");
  // The lock is held for as long as the returned handle lives.
  Result<std::shared_ptr<void>> held = first.LockRefresh(base::Context::Background());
  ASSERT_TRUE(held) << held.error().Text();
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::milliseconds(100));
  // While first holds the lock, the 100 ms context runs out and this wait fails.
  Result<std::shared_ptr<void>> waited = second.LockRefresh(ctx);
  EXPECT_FALSE(waited);
  // Dropping the only handle releases the lock, so a fresh wait succeeds.
  held = std::shared_ptr<void>();
  Result<std::shared_ptr<void>> again = second.LockRefresh(base::Context::Background());
  EXPECT_TRUE(again) << "released with its holder";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltrin::testing
