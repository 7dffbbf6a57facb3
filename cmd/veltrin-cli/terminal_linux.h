// veltrin-cli's terminal on Linux. Questions go to the controlling terminal (/dev/tty), or to
// standard error and input when there is none. A secret is read with echo off whenever a
// terminal is what it comes from, a password given on standard input included, and echo comes
// back on every way out: the answer, the end of input, and a signal (Ctrl-C, Ctrl-\, a hang-up or
// termination; Ctrl-Z shows the terminal as it was and hides the input again on continuing).
#pragma once

#include <memory>

#include "cli.h"

namespace veltrin::cli {

std::unique_ptr<Terminal> NewPosixTerminal();

}  // namespace veltrin::cli
