// A real HTTP(S) server on 127.0.0.1 with a free port, serving handlers the test installs, and
// an in-memory token store: the collaborators of the backend client in unit tests.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/tokens.h"

namespace veltrin::testing {

class TestServer {
public:
  // Plain HTTP.
  TestServer() : TestServer(std::make_unique<httplib::Server>()) {}
  // Takes a server that is not yet listening (for example an SSLServer). The port is bound at
  // once, so URL() is known before the handlers are installed.
  explicit TestServer(std::unique_ptr<httplib::Server> srv) : srv_(std::move(srv)) {
    port_ = srv_->bind_to_any_port("127.0.0.1");
  }
  ~TestServer() {
    srv_->stop();
    if (thread_.joinable()) thread_.join();
  }
  // Serves requests; install every handler before this, as the server reads them unlocked.
  void Start() {
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    // stop() is ignored until the loop runs, so wait for it.
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& Srv() { return *srv_; }
  int Port() const { return port_; }
  std::string URL(const std::string& scheme = "http") const { return scheme + "://127.0.0.1:" + std::to_string(port_); }

private:
  std::unique_ptr<httplib::Server> srv_;
  int port_ = 0;
  std::thread thread_;
};

class MemoryTokenStore : public api::TokenStore {
public:
  std::optional<api::Tokens> Tokens() override {
    std::lock_guard lk(mu_);
    if (!tokens_ || tokens_->Refresh.empty()) return std::nullopt;
    return tokens_;
  }
  Error SaveTokens(const api::Tokens& t) override {
    std::lock_guard lk(mu_);
    if (failSave_) return errors::New("disk full");
    tokens_ = t;
    return {};
  }
  void ClearTokens() override {
    std::lock_guard lk(mu_);
    tokens_.reset();
  }
  void FailSaves() {
    std::lock_guard lk(mu_);
    failSave_ = true;
  }

private:
  std::mutex mu_;
  std::optional<api::Tokens> tokens_;
  bool failSave_ = false;
};

}  // namespace veltrin::testing
