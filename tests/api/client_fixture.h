// A backend client wired to a real loopback server, a memory token store and a clock the test
// moves, with a log of the requests the server saw and the reasons of session ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/curl_doer.h"
#include "api/test_server.h"

namespace veltrin::testing {

inline constexpr std::int64_t kStartUnix = 1700000000;

// A token answer; expiresIn < 0 leaves "expires_in" out.
inline std::string TokenAnswer(const std::string& access, int expiresIn, const std::string& refresh = "R2",
                               int session = 7) {
  base::OrderedJson j{{"access_token", access},
                      {"token_type", "bearer"},
                      {"refresh_token", refresh},
                      {"refresh_expires_at", "2030-01-01T00:00:00Z"},
                      {"session_id", session}};
  if (expiresIn >= 0) j["expires_in"] = expiresIn;
  return base::Marshal(j);
}

inline std::string APIError(const std::string& code, const std::string& message = "refused") {
  base::OrderedJson detail = base::OrderedJson::object();
  if (!code.empty()) detail["error"] = code;
  detail["message"] = message;
  return base::Marshal(base::OrderedJson{{"detail", detail}});
}

class ClientFixture : public ::testing::Test {
private:
  // Declared first so that they outlive the client, whose destructor joins the handlers.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen, auth, reasons;

protected:
  ClientFixture() {
    server.Srv().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lk(mu);
      seen.push_back(req.method + " " + req.path);
      auth.push_back(req.get_header_value("Authorization"));
      return httplib::Server::HandlerResponse::Unhandled;
    });
    client.BaseURL = api::ParseURL(server.URL()).value();
    client.HTTP = std::make_shared<api::CurlDoer>();
    client.Store = &store;
    client.UserAgent = "Veltrin-Windows/0.3.2";
    client.Now = [this] { return base::FromUnix(now.load()); };
    client.SetSessionEndedHandler([this](const std::string& reason) {
      std::lock_guard lk(mu);
      reasons.push_back(reason);
      cv.notify_all();
    });
  }

  // Stores tokens whose access token expires in the given number of seconds.
  void SignIn(const std::string& access, int expiresIn, std::int64_t session = 7) {
    api::Tokens t;
    t.Access = access;
    t.AccessExpiresAt = api::Time::FromUnix(now.load() + expiresIn);
    t.Refresh = "R1";
    t.SessionID = session;
    ASSERT_FALSE(store.SaveTokens(t));
  }

  std::vector<std::string> Seen() {
    std::lock_guard lk(mu);
    return seen;
  }
  std::vector<std::string> Auth() {
    std::lock_guard lk(mu);
    return auth;
  }
  size_t Count(const std::string& request) {
    std::lock_guard lk(mu);
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), request));
  }
  // The session-end reasons once `want` have arrived (or after five seconds).
  std::vector<std::string> Reasons(size_t want) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, std::chrono::seconds(5), [&] { return reasons.size() >= want; });
    return reasons;
  }

  TestServer server;
  MemoryTokenStore store;
  std::atomic<std::int64_t> now{kStartUnix};
  api::Client client;
  base::Context ctx = base::Context::Background();
};

}  // namespace veltrin::testing
