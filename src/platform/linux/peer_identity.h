// Who is at the other end of the service socket, read from the kernel: SO_PEERCRED's uid and pid,
// the executable behind /proc/PID/exe, and whether the process belongs to a login session
// (/proc/PID/loginuid set). Users are named by SID-shaped texts "S-1-22-1-UID" (the customary
// mapping of Unix users to SIDs) so that the portable decision in service/auth.h applies as is.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/conn.h"

namespace veltrin::platform::linux {

// Any local user may connect; the per-connection check decides who is served. The set of
// admitted users (the installer and whoever has a login session) changes while the service runs
// and has no group of its own, so a tighter mode would either refuse admitted users or need a
// re-chmod per login. The socket refuses no one and reveals nothing before the check.
inline constexpr mode_t kServiceSocketMode = 0666;

// The value of /proc/PID/loginuid for a process outside any login session.
inline constexpr uid_t kNoLoginUid = static_cast<uid_t>(-1);

// "installer.sid": on Linux the installing user's uid as decimal text, no line feed.
inline constexpr const char* kInstallerFile = "installer.sid";

// The programs served whatever account runs them, as file names inside ExeDir.
inline const std::vector<std::string> kInstalledPrograms = {"veltrin", "veltrin-service", "veltrin-cli"};

struct PeerIdentity {
  uid_t Uid = 0;
  pid_t Pid = 0;
  std::string SID;    // UidSID(Uid)
  std::string Image;  // the target of /proc/PID/exe
  bool Interactive = false;
};

// "S-1-22-1-UID".
std::string UidSID(uid_t uid);

// The login uid of pid under procRoot; none when it is unset or cannot be read.
std::optional<uid_t> processLoginUid(pid_t pid, const std::filesystem::path& procRoot = "/proc");

// The caller of a platform::linux::UnixConn (any other connection gives service::ErrUnauthorized).
// The process is pinned with a pidfd while it is read and must still be alive afterwards, so a
// caller that exits and has its pid reused is refused rather than mistaken for another program.
Result<PeerIdentity> identityFromConn(ipc::Conn& conn);

// Users with a login session: every distinct login uid of a running process under procRoot, as
// SIDs in first-seen order. Login uids come from the audit subsystem (set by pam_loginuid at
// every login: console, graphical, ssh) and, unlike /run/user/UID, need no logind.
std::vector<std::string> loggedOnUserSIDs(const std::filesystem::path& procRoot = "/proc");

// Writes uid to "installer.sid" in dataDir (replacing it in one move, mode 0600).
Error WriteInstallerUid(const std::filesystem::path& dataDir, uid_t uid);
// The uid in "installer.sid"; none when the file is missing, unreadable or not a decimal uid.
std::optional<uid_t> ReadInstallerUid(const std::filesystem::path& dataDir);

// Records the user who runs the installation: the login uid of this process (which survives
// sudo and pkexec), else its real uid. Root, or no user at all, records nothing.
Error recordInstallerOwner(const std::filesystem::path& dataDir);

// Root, then the installer (when recorded), then loggedOnUserSIDs (duplicates are harmless).
std::vector<std::string> allowedUserSIDs(const std::filesystem::path& dataDir,
                                         const std::filesystem::path& procRoot = "/proc");

// What the per-connection check reads; each member may be replaced in tests.
struct AuthorizeOptions {
  std::function<Result<PeerIdentity>(ipc::Conn&)> identify;  // default identityFromConn
  std::function<Result<std::string>()> dataDir;              // default DataDir
  std::function<std::vector<std::string>(const std::filesystem::path&)> allowedUsers;  // default allowedUserSIDs
  std::vector<std::string> installed;  // default kInstalledPrograms inside ExeDir
};

// The check installed as the manager's Authorize: no error when the caller is served, otherwise
// service::ErrUnauthorized or the error that stopped the identification (the caller answers
// "unauthorized" either way). Reads the installer file and the login sessions afresh per call.
std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts = {});

}  // namespace veltrin::platform::linux
