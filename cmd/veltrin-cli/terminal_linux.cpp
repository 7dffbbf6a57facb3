#include "terminal_linux.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace veltrin::cli {

namespace {

// The signals that end or stop the program while it waits for a secret. Termination signals
// restore the terminal and then take their former course; stop signals restore it, stop, and
// hide the input again once the program continues.
constexpr int kEndSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// The one hidden read of the process, as the signal handlers see it.
volatile sig_atomic_t gFd = -1;
termios gShown{};
termios gHidden{};
struct sigaction gFormer[NSIG];

void install(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

void onEnd(int sig) {
  const int fd = gFd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gShown);
  // The signal is blocked while this runs: raised again, it meets the former disposition as
  // soon as the handler returns.
  ::sigaction(sig, &gFormer[sig], nullptr);
  ::raise(sig);
}

void onStop(int sig) {
  const int fd = gFd;
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gShown);
  ::sigaction(sig, &gFormer[sig], nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
  // Stops here (unless the process group may not stop) and goes on once continued.
  ::raise(sig);
  install(sig, onStop);
  if (fd >= 0) ::tcsetattr(fd, TCSANOW, &gHidden);
}

// Echo off on fd for the object's life, and the terminal as it was on every way out.
class HiddenInput {
public:
  explicit HiddenInput(int fd) {
    if (::tcgetattr(fd, &gShown) != 0) return;
    gHidden = gShown;
    gHidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    for (int s : kEndSignals) ::sigaction(s, nullptr, &gFormer[s]);
    for (int s : kStopSignals) ::sigaction(s, nullptr, &gFormer[s]);
    // Handlers first: a signal between the two steps finds the terminal still as it was.
    gFd = fd;
    for (int s : kEndSignals) install(s, onEnd);
    for (int s : kStopSignals) install(s, onStop);
    active_ = ::tcsetattr(fd, TCSAFLUSH, &gHidden) == 0;
    if (!active_) restoreHandlers();
  }
  ~HiddenInput() {
    if (!active_) return;
    ::tcsetattr(gFd, TCSANOW, &gShown);
    restoreHandlers();
  }
  HiddenInput(const HiddenInput&) = delete;
  HiddenInput& operator=(const HiddenInput&) = delete;
  bool active() const { return active_; }

private:
  static void restoreHandlers() {
    gFd = -1;
    for (int s : kEndSignals) ::sigaction(s, &gFormer[s], nullptr);
    for (int s : kStopSignals) ::sigaction(s, &gFormer[s], nullptr);
  }
  bool active_ = false;
};

std::optional<std::string> readLine(FILE* f) {
  std::string s;
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    s.push_back(static_cast<char>(c));
  }
  if (!any) return std::nullopt;
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// One line from in; hidden when in is a terminal. The line feed the user typed is not echoed,
// so one goes to out in its place.
std::optional<std::string> readSecret(FILE* in, FILE* out) {
  std::optional<std::string> line;
  bool hidden = false;
  {
    HiddenInput guard(::fileno(in));
    hidden = guard.active();
    line = readLine(in);
  }
  if (hidden && out) {
    std::fputs("\n", out);
    std::fflush(out);
  }
  return line;
}

class PosixTerminal : public Terminal {
public:
  std::optional<std::string> ReadLine(const std::string& prompt, bool echo) override {
    FILE* tty = std::fopen("/dev/tty", "r+e");
    FILE* in = tty ? tty : stdin;
    FILE* out = tty ? tty : stderr;
    std::fputs(prompt.c_str(), out);
    std::fflush(out);
    std::optional<std::string> line = echo ? readLine(in) : readSecret(in, out);
    if (tty) std::fclose(tty);
    return line;
  }
  std::optional<std::string> ReadStdin() override { return readSecret(stdin, ::isatty(2) ? stderr : nullptr); }
  bool Interactive() override { return ::isatty(0) || ::access("/dev/tty", R_OK | W_OK) == 0; }
};

}  // namespace

std::unique_ptr<Terminal> NewPosixTerminal() { return std::make_unique<PosixTerminal>(); }

}  // namespace veltrin::cli
