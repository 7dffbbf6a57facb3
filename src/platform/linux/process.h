// Child processes for the tunnel: commands run to completion (systemctl, resolvectl) and
// long-lived children (the tunnel host, wireguard-go). Arguments go straight to exec, never
// through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace veltrin::platform::linux {

struct SpawnOptions {
  bool newSession = false;     // detach from the caller's session and terminal
  bool dieWithParent = false;  // SIGTERM when the parent thread ends
  int stdoutFd = -1;           // stdout and stderr; -1: /dev/null
  // Variables added to the inherited environment ("NAME=value").
  std::vector<std::string> env;
  // When set: the child gets a mount namespace of its own with a fresh tmpfs on this existing
  // directory, so whatever it creates there is private to it and vanishes with it.
  std::string privateDir;
};

// "private mount namespace unavailable"; Spawn fails with it when privateDir cannot be set up.
extern const Error ErrNoPrivateMount;

// Starts argv[0] (a path) with the arguments; stdin is /dev/null and no other descriptor is
// inherited.
Result<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

struct CommandResult {
  int exitStatus = 0;  // 128+N when killed by signal N
  std::string output;  // stdout and stderr together
};

// Runs argv to completion, capturing up to 1 MiB of output; the child is killed when it runs
// past the timeout.
Result<CommandResult> RunCommand(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The exit status as shells give it: the code, or 128+N for a signal.
int ExitStatusOf(int waitStatus);

// The first executable among the candidates, or empty.
std::string FindProgram(const std::vector<std::string>& candidates);

}  // namespace veltrin::platform::linux
