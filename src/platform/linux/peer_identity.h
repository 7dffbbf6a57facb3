// Who is at the other end of the service socket, read from the kernel and from logind: SO_PEERCRED's
// uid and pid, the file behind /proc/PID/exe (by device and inode), and whether the process runs
// in a logind session of that uid. Users are named by SID-shaped texts "S-1-22-1-UID" (the
// customary mapping of Unix users to SIDs) so that the SID helpers of service/auth.h apply.
//
// Logged-on users and session membership come only from logind's root-written state under
// /run/systemd (through libsystemd), never from /proc/PID/loginuid: any process whose login uid
// is unset (every daemon account) may set its own once without privilege.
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

// Any local user may connect; the access gate on every connection decides who is served. The set
// of admitted users (the installer and whoever has a logind session) changes while the service
// runs and has no group of its own, so a tighter mode would either refuse admitted users or need a
// re-chmod per login. The socket refuses no one and reveals nothing before the check.
inline constexpr mode_t kServiceSocketMode = 0666;

// The value of /proc/PID/loginuid for a process outside any login session.
inline constexpr uid_t kNoLoginUid = static_cast<uid_t>(-1);

// "installer.sid": on Linux the installing user's uid as decimal text, no line feed.
inline constexpr const char* kInstallerFile = "installer.sid";

// The programs served whatever account runs them, as file names inside ExeDir.
inline const std::vector<std::string> kInstalledPrograms = {"veltrin", "veltrin-service", "veltrin-cli"};

// A file named by device and inode: what a path resolved to when it was looked at.
struct FileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool operator==(const FileId&) const = default;
};

// "S-1-22-1-UID".
std::string UidSID(uid_t uid);

// The login uid of pid under procRoot; none when it is unset or cannot be read. Only the
// installation uses it, to name who ran it (it runs as root, so the value was set at login).
std::optional<uid_t> processLoginUid(pid_t pid, const std::filesystem::path& procRoot = "/proc");

// logind's view: true when uid has a session that is active or online (not merely lingering or
// closing). False where logind keeps no state.
bool uidLoggedOn(uid_t uid);

// True when pid runs in a logind session whose user is uid.
bool inSessionOf(pid_t pid, uid_t uid);

// The device and inode of path (followed); none when it cannot be read.
std::optional<FileId> fileIdOf(const std::filesystem::path& path);

// Users logind reports as logged on (uidLoggedOn), as SIDs in logind's order. Empty without logind.
std::vector<std::string> loggedOnUserSIDs();

// Writes uid to "installer.sid" in dataDir (replacing it in one move, mode 0600).
Error WriteInstallerUid(const std::filesystem::path& dataDir, uid_t uid);
// The uid in "installer.sid"; none when the file is missing, unreadable or not a decimal uid.
std::optional<uid_t> ReadInstallerUid(const std::filesystem::path& dataDir);

// Records the user who runs the installation: the login uid of this process (which survives
// sudo and pkexec), else its real uid. Root, or no user at all, records nothing.
Error recordInstallerOwner(const std::filesystem::path& dataDir);

// The access gate's list: root, then the installer (when recorded), then loggedOnUserSIDs
// (duplicates are harmless).
std::vector<std::string> allowedUserSIDs(const std::filesystem::path& dataDir);

// What the check reads about a caller, each only when the decision reaches it; tests give their
// own. Empty members read the system: ReadInstallerUid, uidLoggedOn, inSessionOf and the file
// behind /proc/PID/exe.
struct CallerReaders {
  std::function<std::optional<uid_t>(const std::filesystem::path&)> installer;
  std::function<bool(uid_t)> loggedOn;
  std::function<bool(pid_t, uid_t)> inSession;
  std::function<std::optional<FileId>(pid_t)> image;
};

struct AuthorizeOptions {
  std::function<Result<std::string>()> dataDir;  // default DataDir
  // The admitted users as SIDs. Default: root, the installer and whoever logind reports as
  // logged on, asked about the one caller only (the installer file and that user's logind state,
  // afresh per call), never a walk over every user.
  std::function<std::vector<std::string>(const std::filesystem::path&)> allowedUsers;
  std::vector<std::string> installed;  // default kInstalledPrograms inside ExeDir
  CallerReaders read;
};

// The decision for the caller with this uid and pid, reading only what it needs in this order:
// 1. the access gate: the caller's user must be admitted (root, the installer, or a user logind
//    reports as logged on), whatever program it runs; with the default list root is admitted
//    without reading anything;
// 2. then root is served (it already controls everything the service could do for it); any other
//    admitted user is served when its process runs in one of its own logind sessions or, outside
//    one, runs one of the installed files (the same device and inode, not a path that merely reads
//    the same).
// No error when the caller is served, otherwise service::ErrUnauthorized or the error that kept
// the gate from being read.
Error AuthorizeCaller(uid_t uid, pid_t pid, const AuthorizeOptions& opts);

// The check installed as the manager's Authorize: AuthorizeCaller for the uid and pid the kernel
// recorded when the caller connected. The process is pinned with a pidfd while it is read and must
// still be alive afterwards, so a caller that exits and has its pid reused is refused rather than
// mistaken for another program. Any connection but a UnixConn is refused.
std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts = {});

// The host's per-caller key for a connection: "uid N" from SO_PEERCRED, none for root (not
// limited); empty when unreadable (all such connections then share one key).
std::optional<std::string> CallerKey(ipc::Conn& conn);

}  // namespace veltrin::platform::linux
