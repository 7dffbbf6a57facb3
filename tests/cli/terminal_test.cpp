// The real terminal code on a pseudo-terminal: a secret, typed at the prompt or given on standard
// input, is never echoed, and the terminal shows what is typed again afterwards — also when
// Ctrl-C ends the program in the middle of the question.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "terminal_linux.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

// A child process whose controlling terminal, standard input and output are a new
// pseudo-terminal; body runs there with the real terminal code and gives the exit status.
class PtyChild {
public:
  explicit PtyChild(const std::function<int(cli::Terminal&)>& body) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::unique_ptr<cli::Terminal> t = cli::NewPosixTerminal();
      int code = body(*t);
      std::fflush(stdout);
      ::_exit(code);
    }
    if (pid_ > 0) slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0 && slave_ >= 0; }
  pid_t pid() const { return pid_; }

  bool echo() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }
  // Waits until the terminal's echo is as wanted.
  bool echoBecomes(bool want) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      if (echo() == want) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // Everything the terminal showed until the child ended; its wait status in status.
  std::string finish(int& status) {
    std::string shown;
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) == 1) {
        char buf[256];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) shown.append(buf, size_t(n));
        continue;
      }
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        break;
      }
    }
    return shown;
  }

private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool reaped_ = false;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Reads one secret the way the case says and prints what it got.
int readAndPrint(cli::Terminal& t, bool fromStdin) {
  std::optional<std::string> line = fromStdin ? t.ReadStdin() : t.ReadLine("Password: ", false);
  std::printf("got [%s]\n", line ? line->c_str() : "(none)");
  return line ? 0 : 3;
}

TEST(PosixTerminal, SecretsAreNotEchoedAndEchoComesBack) {
  for (bool fromStdin : {false, true}) {
    SCOPED_TRACE(fromStdin ? "--password-stdin at a terminal" : "the password prompt");
    PtyChild child([fromStdin](cli::Terminal& t) { return readAndPrint(t, fromStdin); });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.echoBecomes(false)) << "echo stayed on while the secret was asked for";
    child.type("s3cret-pw\n");
    int status = 0;
    std::string shown = child.finish(status);
    ASSERT_TRUE(WIFEXITED(status)) << shown;
    EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    EXPECT_NE(shown.find("got [s3cret-pw]"), std::string::npos) << shown;
    EXPECT_EQ(count(shown, "s3cret-pw"), 1u) << "the secret was shown as typed: " << shown;
    if (!fromStdin) {
      EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    }
    EXPECT_TRUE(child.echo()) << "echo was left off";
  }
}

TEST(PosixTerminal, InterruptedQuestionRestoresEcho) {
  for (bool fromStdin : {false, true}) {
    SCOPED_TRACE(fromStdin ? "--password-stdin at a terminal" : "the password prompt");
    PtyChild child([fromStdin](cli::Terminal& t) { return readAndPrint(t, fromStdin); });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.echoBecomes(false));
    child.type("half");
    child.type("\x03");  // Ctrl-C
    int status = 0;
    std::string shown = child.finish(status);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program did not end by the interrupt: " << shown;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(shown.find("half"), std::string::npos) << shown;
    EXPECT_TRUE(child.echo()) << "Ctrl-C left the terminal without echo";
  }
  // A termination request from elsewhere likewise.
  PtyChild child([](cli::Terminal& t) { return readAndPrint(t, false); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.echoBecomes(false));
  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  int status = 0;
  child.finish(status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_TRUE(child.echo()) << "termination left the terminal without echo";
}

}  // namespace
}  // namespace veltrin::testing
