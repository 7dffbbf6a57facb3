// The control channel through which tests and the demo change the world: a Unix socket with
// mode 0600 whose peer must be root (SO_PEERCRED), one JSON request line and one JSON answer
// line per connection. It is never reachable over the network.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace veltrin::devbackend {

class Backend;

// Runs one control command: {"cmd": name, "arg": text}. The answer has "ok" and either the
// command's result or "error".
base::OrderedJson RunControl(Backend& b, const base::Json& request);

class ControlServer {
public:
  ControlServer(Backend& b, std::string path) : b_(b), path_(std::move(path)) {}
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Creates the socket (replacing a stale one) and starts serving it on a thread.
  Error Start();

private:
  void loop();
  void serveOne(int fd);

  Backend& b_;
  std::string path_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread thread_;
};

// The client side: sends {"cmd", "arg"} and prints the answer; the process exit code.
int RunControlClient(const std::string& path, const std::vector<std::string>& args);

}  // namespace veltrin::devbackend
