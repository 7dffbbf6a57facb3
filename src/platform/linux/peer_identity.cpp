/*
 * Decides whether the process at the other end of the service socket is served, and keeps the
 * record of which user installed the service. connectedPeer takes the uid and pid the kernel
 * recorded at connect and pins the process with a pidfd. decide then applies the user gate
 * followed by the session or program-image check, reading through the CallerReaders that
 * withDefaults fills in. Authorize puts these steps into one check per connection, and after
 * decide it requires that the pinned process is still alive. The SID helpers turn uids into
 * "S-1-22-1-UID" texts for the allowed-user lists.
 */
#include "platform/linux/peer_identity.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <systemd/sd-login.h>

#include "base/files.h"
#include "platform/linux/data_dir.h"
#include "platform/linux/fd.h"
#include "platform/linux/unix_socket.h"
#include "service/auth.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; older headers lack it
#endif

namespace veltrin::platform::linux {

namespace fs = std::filesystem;

namespace {

Error refused(const std::string& why) { return errors::WithText(service::ErrUnauthorized, "unauthorized: " + why); }

// A pidfd for the process that connected. SO_PEERPIDFD names exactly that process; where the
// kernel lacks it, pidfd_open on the recorded pid is the closest substitute.
int peerPidfd(int sock, pid_t pid) {
  int pidfd = -1;
  socklen_t len = sizeof pidfd;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) == 0 && pidfd >= 0) return pidfd;
  // Only ENOPROTOOPT or EINVAL, which mean the kernel lacks the option, lead to the pidfd_open
  // fallback; any other failure gives -1.
  if (errno != ENOPROTOOPT && errno != EINVAL) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Signal 0 checks that the process exists without delivering anything; an error other than ESRCH,
// such as EPERM, still means it exists.
bool stillAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH; }

// Trims surrounding whitespace, then requires nothing but digits: "1000\n" gives 1000, while "-1",
// "+5" or "12a" give none. The unset value kNoLoginUid is refused too.
std::optional<uid_t> parseUid(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uid_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v == kNoLoginUid) return std::nullopt;
  return v;
}

// libsystemd hands back malloc'd strings and arrays, which must be released with free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

}  // namespace

std::string UidSID(uid_t uid) { return "S-1-22-1-" + std::to_string(uid); }

std::optional<uid_t> processLoginUid(pid_t pid, const fs::path& procRoot) {
  Result<std::string> text = base::ReadFile(procRoot / std::to_string(pid) / "loginuid", 64);
  if (!text) return std::nullopt;
  return parseUid(*text);
}

bool uidLoggedOn(uid_t uid) {
  char* raw = nullptr;
  if (::sd_uid_get_state(uid, &raw) < 0 || !raw) return false;
  CString state(raw);
  return std::strcmp(state.get(), "active") == 0 || std::strcmp(state.get(), "online") == 0;
}

bool inSessionOf(pid_t pid, uid_t uid) {
  char* raw = nullptr;
  // pid 0 is refused because sd_pid_get_session treats it as the calling process, which would
  // describe this service rather than the caller.
  if (pid <= 0 || ::sd_pid_get_session(pid, &raw) < 0 || !raw) return false;
  CString session(raw);
  uid_t owner = kNoLoginUid;
  return ::sd_session_get_uid(session.get(), &owner) >= 0 && owner == uid;
}

std::optional<FileId> fileIdOf(const fs::path& path) {
  struct stat st {};
  // stat follows symlinks, so a /proc/PID/exe path resolves to the executable's own device and
  // inode.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The credentials the kernel recorded when the caller connected, and a pidfd that holds its
// pid for as long as the check reads the process.
Error connectedPeer(ipc::Conn& conn, PeerCred& cred, Fd& pidfd) {
  // Peer credentials exist only for Unix-domain connections; any other Conn is refused.
  auto* sock = dynamic_cast<UnixConn*>(&conn);
  if (!sock) return service::ErrUnauthorized;
  Result<PeerCred> peer = sock->Peer();
  if (!peer) return refused(peer.error().Text());
  // A peer in another pid namespace shows pid 0: there is no process of ours to look at.
  if (peer->pid <= 0) return refused("caller outside this pid namespace");
  pidfd.reset(peerPidfd(sock->Fd(), peer->pid));
  if (pidfd.get() < 0) return refused(std::string("caller process: ") + std::strerror(errno));
  cred = *peer;
  return {};
}

std::vector<std::string> loggedOnUserSIDs() {
  uid_t* raw = nullptr;
  int n = ::sd_get_uids(&raw);
  std::unique_ptr<uid_t, FreeDeleter> uids(raw);
  std::vector<std::string> out;
  // sd_get_uids returns a negative count on error, which skips the loop, and raw is checked in
  // case no array came back.
  for (int i = 0; i < n && raw; ++i) {
    if (uidLoggedOn(raw[i])) out.push_back(UidSID(raw[i]));
  }
  return out;
}

Error WriteInstallerUid(const fs::path& dataDir, uid_t uid) {
  return base::WriteFileAtomic(dataDir / kInstallerFile, std::to_string(uid));
}

std::optional<uid_t> ReadInstallerUid(const fs::path& dataDir) {
  Result<std::string> text = base::ReadFile(dataDir / kInstallerFile, 64);
  if (!text) return std::nullopt;
  return parseUid(*text);
}

Error recordInstallerOwner(const fs::path& dataDir) {
  std::optional<uid_t> login = processLoginUid(::getpid());
  uid_t uid = login ? *login : ::getuid();
  // A root installation writes nothing, so no installer file is left behind for root.
  if (uid == 0) return {};
  return WriteInstallerUid(dataDir, uid);
}

std::vector<std::string> allowedUserSIDs(const fs::path& dataDir) {
  std::vector<std::string> out{UidSID(0)};
  if (std::optional<uid_t> installer = ReadInstallerUid(dataDir)) out.push_back(UidSID(*installer));
  for (std::string& sid : loggedOnUserSIDs()) out.push_back(std::move(sid));
  return out;
}

namespace {

AuthorizeOptions withDefaults(AuthorizeOptions opts) {
  // Only members left empty are filled, so test-supplied readers stay as given, and the installed
  // list is computed once per call here.
  if (!opts.dataDir) opts.dataDir = DataDir;
  if (opts.installed.empty()) opts.installed = service::installedImages(ExeDir(), kInstalledPrograms);
  CallerReaders& r = opts.read;
  if (!r.installer) r.installer = [](const fs::path& dir) { return ReadInstallerUid(dir); };
  if (!r.loggedOn) r.loggedOn = uidLoggedOn;
  if (!r.inSession) r.inSession = inSessionOf;
  if (!r.image) r.image = [](pid_t pid) { return fileIdOf(fs::path("/proc") / std::to_string(pid) / "exe"); };
  return opts;
}

Error decide(uid_t uid, pid_t pid, const AuthorizeOptions& opts) {
  const bool root = uid == 0;
  // With the default list, root skips the gate and nothing is read; a custom allowedUsers is
  // applied even to root.
  if (!root || opts.allowedUsers) {
    Result<std::string> dir = opts.dataDir();
    if (!dir) return refused(dir.error().Text());
    bool admitted = opts.allowedUsers ? service::sidAllowed(UidSID(uid), opts.allowedUsers(*dir))
                                      : opts.read.installer(*dir) == uid || opts.read.loggedOn(uid);
    if (!admitted) return service::ErrUnauthorized;
  }
  if (root || opts.read.inSession(pid, uid)) return {};
  std::optional<FileId> image = opts.read.image(pid);
  if (!image) return service::ErrUnauthorized;
  for (const std::string& path : opts.installed) {
    // A missing installed file gives none, which never equals the present image, so it admits no
    // one.
    if (fileIdOf(path) == image) return {};
  }
  return service::ErrUnauthorized;
}

}  // namespace

Error AuthorizeCaller(uid_t uid, pid_t pid, const AuthorizeOptions& opts) {
  return decide(uid, pid, withDefaults(opts));
}

std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts) {
  // Defaults are applied once when the check is built, and every connection reuses the same opts.
  return [opts = withDefaults(std::move(opts))](ipc::Conn& conn) -> Error {
    PeerCred peer;
    Fd pidfd;
    if (Error e = connectedPeer(conn, peer, pidfd)) return e;
    Error err = decide(peer.uid, peer.pid, opts);
    // While the pidfd is open the pid cannot go to another process; if the caller is gone now,
    // what was read may describe a newcomer (and a connection whose maker is gone is not served).
    if (!stillAlive(pidfd.get())) return refused("caller exited");
    return err;
  };
}

std::optional<std::string> CallerKey(ipc::Conn& conn) {
  auto* sock = dynamic_cast<UnixConn*>(&conn);
  // A non-Unix connection or unreadable credentials give the empty key, and root gives none.
  if (!sock) return std::string();
  Result<PeerCred> cred = sock->Peer();
  if (!cred) return std::string();
  if (cred->uid == 0) return std::nullopt;
  return "uid " + std::to_string(cred->uid);
}

}  // namespace veltrin::platform::linux
