// Child processes as the tunnel starts them: what the child gets (arguments, environment,
// descriptors, signal state) and how failures come back.
#include "platform/linux/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace veltrin::platform::linux {
namespace {

std::string shellOutput(const std::string& script, SpawnOptions opts = {}) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  opts.stdoutFd = out[1];
  Result<pid_t> pid = Spawn({"/bin/sh", "-c", script}, opts);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  ::close(out[0]);
  if (!pid) return "spawn failed: " + pid.error().Text();
  int st = 0;
  ::waitpid(*pid, &st, 0);
  return text;
}

TEST(Spawn, ChildGetsItsArgumentsAndEnvironmentAndNothingElse) {
  // A descriptor opened without close-on-exec and a blocked signal in the parent; a variable of
  // the parent's environment given anew.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

  SpawnOptions opts;
  opts.env = {"VT_SPAWN_TEST=first", "HOME=/nonexistent-home"};
  std::string fdPath = "/proc/self/fd/" + std::to_string(leaky);
  std::string out = shellOutput(
      "echo \"$VT_SPAWN_TEST|$HOME|$0\"; [ -e " + fdPath + " ] && echo leaked; grep '^SigBlk' /proc/self/status", opts);

  ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::close(leaky);

  EXPECT_NE(out.find("first|/nonexistent-home|/bin/sh\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
}

TEST(Spawn, FailuresComeBackAsErrors) {
  Result<pid_t> missing = Spawn({"/nonexistent/program", "x"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("/nonexistent/program"), std::string::npos) << missing.error().Text();
  EXPECT_FALSE(Spawn({}).ok());

  Result<CommandResult> r = RunCommand({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->exitStatus, 3);
  EXPECT_EQ(r->output, "out\nerr\n");
  Result<CommandResult> slow = RunCommand({"/bin/sleep", "30"}, std::chrono::milliseconds(50));
  EXPECT_FALSE(slow.ok());
}

// Threads that spawn at once each get their own child and its own result.
TEST(Spawn, ConcurrentSpawnsStayApart) {
  std::vector<std::thread> threads;
  std::vector<std::string> outs(6);
  for (size_t i = 0; i < outs.size(); ++i) {
    threads.emplace_back([&outs, i] {
      for (int k = 0; k < 5; ++k) outs[i] += shellOutput("echo " + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < outs.size(); ++i) {
    std::string want;
    for (int k = 0; k < 5; ++k) want += std::to_string(i) + "\n";
    EXPECT_EQ(outs[i], want);
  }
}

}  // namespace
}  // namespace veltrin::platform::linux
