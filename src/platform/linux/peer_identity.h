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

struct PeerIdentity {
  uid_t Uid = 0;
  pid_t Pid = 0;
  std::string SID;                  // UidSID(Uid)
  std::string Image;                // the target of /proc/PID/exe, as text (for messages only)
  std::optional<FileId> ImageFile;  // the running executable itself; none when it cannot be read
  bool Interactive = false;         // the process belongs to a logind session of Uid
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

// The caller of a platform::linux::UnixConn (any other connection gives service::ErrUnauthorized).
// The process is pinned with a pidfd while it is read and must still be alive afterwards, so a
// caller that exits and has its pid reused is refused rather than mistaken for another program.
Result<PeerIdentity> identityFromConn(ipc::Conn& conn);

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

// What the per-connection check reads; each member may be replaced in tests.
struct AuthorizeOptions {
  std::function<Result<PeerIdentity>(ipc::Conn&)> identify;                            // default: read lazily
  std::function<Result<std::string>()> dataDir;                                        // default DataDir
  std::function<std::vector<std::string>(const std::filesystem::path&)> allowedUsers;  // default allowedUserSIDs
  std::vector<std::string> installed;  // default kInstalledPrograms inside ExeDir
};

// The decision for one identified caller:
// 1. the access gate: the caller's user must be in allowed (root, the installer, or a user logind
//    reports as logged on), whatever program it runs;
// 2. then root is served (it already controls everything the service could do for it); any other
//    admitted user is served when its process runs one of the installed files (the same device and
//    inode, not a path that merely reads the same) or runs in one of its own logind sessions.
Error AuthorizePeer(const PeerIdentity& id, const std::vector<std::string>& allowed,
                    const std::vector<std::string>& installed);

// The check installed as the manager's Authorize: no error when the caller is served, otherwise
// service::ErrUnauthorized or the error that stopped the identification (the caller answers
// "unauthorized" either way). The decision is AuthorizePeer's; by default the caller is read
// lazily in the decision's order (root: only SO_PEERCRED; another user: the installer file and
// logind's state afresh per call, then its session, and its image only outside a session). With
// identify set, the full identity is read first and AuthorizePeer decides.
std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts = {});

// The host's per-caller key for a connection: "uid N" from SO_PEERCRED, none for root (not
// limited); empty when unreadable (all such connections then share one key).
std::optional<std::string> CallerKey(ipc::Conn& conn);

}  // namespace veltrin::platform::linux
