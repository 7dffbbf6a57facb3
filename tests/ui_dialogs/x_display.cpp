/*
 * Launches Xvfb as a child, reads the display number it writes to the pipe passed to -displayfd,
 * then exports DISPLAY and QT_QPA_PLATFORM=xcb for this process. StartTrayHost's child inherits
 * that environment, so it belongs after a successful Start. Stop terminates and reaps the tray
 * host before the server.
 */
#include "x_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace veltrin::testing {

namespace {

void stop(pid_t& pid) {
  // A pid of 0 or below means not running; the reset to -1 makes a repeated Stop a no-op.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

bool XDisplay::Start() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  xvfb_ = ::fork();
  if (xvfb_ == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  // The parent closed its write end, so a failed exec ends this read at EOF with an empty number
  // instead of blocking.
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    stop(xvfb_);
    return false;
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

bool XDisplay::StartTrayHost() {
  trayer_ = ::fork();
  if (trayer_ == 0) {
    ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
             nullptr);
    ::_exit(127);
  }
  return trayer_ > 0;
}

void XDisplay::Stop() {
  stop(trayer_);
  stop(xvfb_);
}

}  // namespace veltrin::testing
