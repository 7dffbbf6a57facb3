// The administrators' command line of veltrin-service: the command table, what each command
// prints, and the exit statuses (0 success, 1 the operation failed, 2 usage; apply-update also
// 3, kExitUpdateUntrusted, when the files are not what the release key signed). The
// operations themselves come in as functions so that the dispatch is testable on its own.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/protocol.h"

namespace veltrin::service {

inline constexpr const char* kUsage =
    "usage: veltrin-service install | uninstall [--purge] | allowlist-add <host|ip> | killswitch-off | dumplog | "
    "log | status | version | apply-update <manifest> <package>\n"
    "exit status: 0 done, 1 failed, 2 usage, 3 apply-update refused files the release key did not sign "
    "(nothing installed)";

struct CommandParts {
  std::function<Error(std::ostream& err)> Install;  // reports allowlist problems on err itself
  std::function<Error(bool purge)> Uninstall;
  std::function<Error(const std::string& hostOrIP)> AllowlistAdd;
  std::function<Error()> KillSwitchOff;
  std::function<Result<std::string>()> Diagnostics;
  std::function<Result<std::optional<ipc::Status>>()> Status;
  std::function<Result<std::string>()> DataDir;
  // The last count lines of the service log and its rotated copy.
  std::function<Result<std::string>(const std::string& path, int count)> TailLines;
  // Verifies the update files on root's own copies and installs the package (update::ApplyUpdate).
  std::function<Error(const std::string& manifest, const std::string& package)> ApplyUpdate;
  // Whether an apply-update failure means the files are not what the release key signed.
  std::function<bool(const Error&)> UpdateUntrusted;
};

// apply-update's exit status when the files are not what the release key signed (nothing was
// installed); the elevation helper reserves 126 and 127, so this stays clear of them.
inline constexpr int kExitUpdateUntrusted = 3;

// Runs one command (args excludes the program name) and returns the exit status.
int RunCommand(const std::vector<std::string>& args, const CommandParts& parts, std::ostream& out, std::ostream& err);

}  // namespace veltrin::service
