// Runs the real veltrin-service binary in temporary state and runtime folders.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "ipc/client.h"
#include "platform/linux/unix_socket.h"
#include "run_program.h"
#include "sandbox_service.h"

namespace veltrin::testing {

namespace fs = std::filesystem;

class ServiceProcess : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests run as root, whom the service serves whatever program it runs.
    ASSERT_EQ(::geteuid(), 0u) << "the service tests need root";
    // A parameterised test's name holds "/": one folder level, not nested ones.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    root = fs::temp_directory_path() / ("vt-svc-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(root);
    state = root / "state";
    run = root / "run";
    fs::create_directories(run);
    fs::create_directories(root);
    fs::permissions(root, fs::perms::all);  // other users reach the socket folder
    fs::permissions(run, fs::perms::all);
  }
  void TearDown() override {
    Stop(SIGKILL);
    fs::remove_all(root);
  }

  std::vector<std::string> env() const {
    return {"STATE_DIRECTORY=" + state.string(), "RUNTIME_DIRECTORY=" + run.string()};
  }
  std::string bin() const { return std::string(VELTRIN_BIN_DIR) + "/veltrin-service"; }
  std::string sock() const { return (run / "service.sock").string(); }

  // Starts the background service (inside network namespace netns when given, with that
  // namespace's hosts file) and waits for its socket.
  void Start(const std::string& netns = "") {
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::setenv("STATE_DIRECTORY", state.c_str(), 1);
      ::setenv("RUNTIME_DIRECTORY", run.c_str(), 1);
      ::setenv("INVOCATION_ID", "veltrin-test", 1);
      if (beforeExec) beforeExec();
      std::string b = bin();
      if (!netns.empty()) {
        ::execlp("ip", "ip", "netns", "exec", netns.c_str(), b.c_str(), nullptr);
      } else {
        ::execl(b.c_str(), b.c_str(), nullptr);
      }
      ::_exit(127);
    }
    // A socket file may be left from a killed run: wait until the new service answers.
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
      up = platform::linux::DialUnix(bg, sock(), 0).ok();
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << "service socket did not answer";
  }
  // Signals the service and waits for it; returns its exit status.
  int Stop(int sig = SIGTERM) {
    if (pid <= 0) return -1;
    ::kill(pid, sig);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    pid = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  ipc::Client client() { return ipc::Client(platform::linux::DialPipe(sock(), 0)); }
  RunResult cli(const std::vector<std::string>& args, std::optional<uid_t> asUid = std::nullopt) {
    std::vector<std::string> argv{bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, env(), asUid);
  }

  fs::path root, state, run;
  std::function<void()> beforeExec;  // runs in the service's process before it starts
  pid_t pid = -1;
  base::Context bg = base::Context::Background();
};

}  // namespace veltrin::testing
