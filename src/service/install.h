// The service's footprint on the machine, as the command line manages it: install (data
// directory, effective allowlist, installing user, service registration and start), uninstall,
// and the allowlist-add command. Registration itself is the platform's (systemd units or the
// standalone supervisor) and comes in as functions.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "base/result.h"
#include "platform/protector.h"
#include "policy/resolver.h"

namespace veltrin::service {

// "must run as administrator"
extern const Error ErrNeedAdmin;
// "kill switch removed, but ...": killswitch-off cleared the filters, and what came after (the
// data directory, the saved session) failed. The command reports it as a warning and succeeds:
// the machine is reachable again, which is what the recovery tool is for.
extern const Error ErrFiltersClearedOnly;

struct InstallParts {
  std::function<bool()> Elevated;
  std::function<Result<std::string>()> EnsureDataDir;
  std::function<Result<std::string>()> DataDir;
  std::function<std::string()> ExeDir;
  policy::Resolver* Resolver = nullptr;
  std::function<Error(const std::string& dataDir)> RecordInstaller;
  // Registers (or rewrites) the background service and (re)starts it.
  std::function<Error()> RegisterAndStart;
  // Stops and deletes the tunnel service, then the background service; one joined error.
  std::function<Error()> RemoveServices;
  // Removes the kill switch's filters; filters that are not there count as removed.
  std::function<Error()> ClearKillSwitch;
  // The machine protector of dataDir, which seals the saved session.
  std::function<platform::Protector&(const std::string& dataDir)> Protector;
};

// Builds "allowlist.json" in dataDir from the shipped default beside the executable, carrying
// over what an administrator added to the previous file, pinning "resolve_at_install" names
// (20-second deadline). The list is saved even when pinning failed; that error is returned.
Error InitAllowlist(const std::string& dataDir, const std::string& exeDir, policy::Resolver& resolver);

Error Install(const InstallParts& parts, std::ostream& err);
Error Uninstall(const InstallParts& parts, bool purge);
// Pins an IPv4 address or adds a host name to "allowlist.json".
Error AllowlistAdd(const InstallParts& parts, const std::string& text);

// The killswitch-off command: ErrNeedAdmin unless elevated (then nothing changes); else clears
// the filters and, when the data directory holds a readable saved session with the kill switch
// on, saves it back with the switch off and every other field unchanged, so that the service
// does not reinstall the filters at its next start. A missing or unreadable session is left alone
// (the service would not act on it either); a failed save is returned after the filters are
// gone, because the next service start would bring them back.
Error KillSwitchOff(const InstallParts& parts);

}  // namespace veltrin::service
