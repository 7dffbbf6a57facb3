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
  if (errno != ENOPROTOOPT && errno != EINVAL) return -1;
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool stillAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH; }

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
  if (pid <= 0 || ::sd_pid_get_session(pid, &raw) < 0 || !raw) return false;
  CString session(raw);
  uid_t owner = kNoLoginUid;
  return ::sd_session_get_uid(session.get(), &owner) >= 0 && owner == uid;
}

std::optional<FileId> fileIdOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// The credentials the kernel recorded when the caller connected, and a pidfd that holds its
// pid for as long as the check reads the process.
Error connectedPeer(ipc::Conn& conn, PeerCred& cred, Fd& pidfd) {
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

Result<PeerIdentity> identityFromConn(ipc::Conn& conn) {
  PeerCred peer;
  Fd pidfd;
  if (Error e = connectedPeer(conn, peer, pidfd)) return e;

  PeerIdentity id;
  id.Uid = peer.uid;
  id.Pid = peer.pid;
  id.SID = UidSID(peer.uid);
  const fs::path exe = fs::path("/proc") / std::to_string(peer.pid) / "exe";
  std::error_code ec;
  id.Image = fs::read_symlink(exe, ec).string();
  if (ec) return refused("caller image: " + ec.message());
  // The file the process runs, whatever path text a mount namespace of the caller shows for it.
  id.ImageFile = fileIdOf(exe);
  id.Interactive = inSessionOf(peer.pid, peer.uid);
  // While the pidfd is open the pid cannot go to another process; if the caller is gone now,
  // what was read may describe a newcomer.
  if (!stillAlive(pidfd.get())) return refused("caller exited");
  return id;
}

std::vector<std::string> loggedOnUserSIDs() {
  uid_t* raw = nullptr;
  int n = ::sd_get_uids(&raw);
  std::unique_ptr<uid_t, FreeDeleter> uids(raw);
  std::vector<std::string> out;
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
  if (uid == 0) return {};
  return WriteInstallerUid(dataDir, uid);
}

std::vector<std::string> allowedUserSIDs(const fs::path& dataDir) {
  std::vector<std::string> out{UidSID(0)};
  if (std::optional<uid_t> installer = ReadInstallerUid(dataDir)) out.push_back(UidSID(*installer));
  for (std::string& sid : loggedOnUserSIDs()) out.push_back(std::move(sid));
  return out;
}

Error AuthorizePeer(const PeerIdentity& id, const std::vector<std::string>& allowed,
                    const std::vector<std::string>& installed) {
  if (id.SID != UidSID(id.Uid) || !service::sidAllowed(id.SID, allowed)) return service::ErrUnauthorized;
  if (id.Uid == 0 || id.Interactive) return {};
  if (!id.ImageFile) return service::ErrUnauthorized;
  for (const std::string& path : installed) {
    if (fileIdOf(path) == id.ImageFile) return {};
  }
  return service::ErrUnauthorized;
}

namespace {

// The default check, reading only what the decision needs and in its order: the uid the kernel
// recorded when the caller connected, the gate, and for a user other than root the process
// itself, its session before its image. Root is served whatever it runs, so nothing of its
// process is read beyond whether it still exists; the default gate always admits root, so its
// files are read only for other users.
Error checkCaller(const AuthorizeOptions& opts, ipc::Conn& conn) {
  PeerCred peer;
  Fd pidfd;
  if (Error e = connectedPeer(conn, peer, pidfd)) return e;
  const bool root = peer.uid == 0;
  if (!root || opts.allowedUsers) {
    Result<std::string> dir = opts.dataDir();
    if (!dir) return refused(dir.error().Text());
    // The default list is root, the installer and logind's logged-on users; for one caller that
    // is the installer file and logind's state of that one user, not a walk over every user.
    bool admitted = opts.allowedUsers ? service::sidAllowed(UidSID(peer.uid), opts.allowedUsers(*dir))
                                      : ReadInstallerUid(*dir) == peer.uid || uidLoggedOn(peer.uid);
    if (!admitted) return service::ErrUnauthorized;
  }
  bool served = root || inSessionOf(peer.pid, peer.uid);
  if (!served) {
    std::optional<FileId> image = fileIdOf(fs::path("/proc") / std::to_string(peer.pid) / "exe");
    for (const std::string& path : opts.installed) {
      if (image && fileIdOf(path) == image) {
        served = true;
        break;
      }
    }
  }
  // While the pidfd is open the pid cannot go to another process; if the caller is gone now,
  // what was read may describe a newcomer (and a connection whose maker is gone is not served).
  if (!stillAlive(pidfd.get())) return refused("caller exited");
  return served ? Error{} : service::ErrUnauthorized;
}

}  // namespace

std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts) {
  if (!opts.dataDir) opts.dataDir = DataDir;
  if (opts.installed.empty()) opts.installed = service::installedImages(ExeDir(), kInstalledPrograms);
  if (!opts.identify) {
    // allowedUsers stays empty for the default list, which always admits root.
    return [opts = std::move(opts)](ipc::Conn& conn) -> Error { return checkCaller(opts, conn); };
  }
  if (!opts.allowedUsers) opts.allowedUsers = [](const fs::path& dir) { return allowedUserSIDs(dir); };
  return [opts = std::move(opts)](ipc::Conn& conn) -> Error {
    Result<PeerIdentity> id = opts.identify(conn);
    if (!id) return errors::Is(id.error(), service::ErrUnauthorized) ? id.error() : refused(id.error().Text());
    Result<std::string> dir = opts.dataDir();
    if (!dir) return refused(dir.error().Text());
    return AuthorizePeer(*id, opts.allowedUsers(*dir), opts.installed);
  };
}

std::optional<std::string> CallerKey(ipc::Conn& conn) {
  auto* sock = dynamic_cast<UnixConn*>(&conn);
  if (!sock) return std::string();
  Result<PeerCred> cred = sock->Peer();
  if (!cred) return std::string();
  if (cred->uid == 0) return std::nullopt;
  return "uid " + std::to_string(cred->uid);
}

}  // namespace veltrin::platform::linux
