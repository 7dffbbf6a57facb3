/*
 * Serves and speaks the root-only control protocol over a Unix stream socket. Start binds the
 * socket and runs loop on its own thread. loop accepts connections one at a time and hands each to
 * serveOne, which checks the peer's uid, reads one line and passes the parsed request to
 * RunControl. RunControl dispatches to the backend or its store and always answers with an "ok"
 * object. The destructor wakes loop through the pipe and joins it before closing descriptors.
 * RunControlClient is the other end: one request line and one answer line per connection.
 */
#include "devbackend/ctl.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "devbackend/server.h"

namespace veltrin::devbackend {
namespace {

// A single recv can overshoot this by up to 511 bytes, and the result is then cut at the first
// line feed.
constexpr size_t kMaxRequest = 4096;

base::OrderedJson failure(const std::string& text) {
  base::OrderedJson j = base::OrderedJson::object();
  j["ok"] = false;
  j["error"] = text;
  return j;
}

base::OrderedJson success() {
  base::OrderedJson j = base::OrderedJson::object();
  j["ok"] = true;
  return j;
}

// Fails when the path plus its NUL would not fit sun_path, so on Linux, where sun_path holds 108
// bytes, a 107-character path is the longest accepted.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// MSG_NOSIGNAL keeps a peer that hung up from raising SIGPIPE. A short send loops on the
// remainder, and an error or a zero-byte send gives false.
bool writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the first line feed (or the end), at most kMaxRequest bytes.
std::string readLine(int fd) {
  std::string out;
  char buf[512];
  while (out.size() < kMaxRequest && out.find('\n') == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // Without a line feed, find returns npos and substr keeps everything read, so a line the peer
  // ends by closing (or that the timeout cuts) is still used.
  return out.substr(0, out.find('\n'));
}

// err is set only on failure, so the caller can return it unchanged.
std::optional<Account> account(Backend& b, const std::string& email, base::OrderedJson& err) {
  std::optional<Account> a = b.store().AccountByEmail(email);
  if (!a) err = failure("no account " + email);
  return a;
}

// Only a whole decimal number naming an existing server passes: "7x" fails the used check, while
// "" or an out-of-range number throws from stoll and is swallowed.
std::optional<std::int64_t> serverID(Backend& b, const std::string& arg) {
  try {
    size_t used = 0;
    long long id = std::stoll(arg, &used);
    if (used == arg.size() && b.store().Server(id)) return id;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The account lookup comes before the command check, so an unknown command with an unknown e-mail
// reports "no account". Expiry dates the end 86400 before b.Now(), and renewal 30 times that after
// it.
base::OrderedJson accountCommand(Backend& b, const std::string& cmd, const std::string& email) {
  base::OrderedJson err;
  std::optional<Account> a = account(b, email, err);
  if (!a) return err;
  std::int64_t now = b.Now();
  base::OrderedJson out = success();
  if (cmd == "expire-subscription")
    b.store().SetSubscription(a->id, false, "expired", now - 86400);
  else if (cmd == "renew-subscription")
    b.store().SetSubscription(a->id, true, "active", now + 30 * 86400);
  else if (cmd == "ban")
    b.store().SetBanned(a->id, true);
  else if (cmd == "unban")
    b.store().SetBanned(a->id, false);
  else if (cmd == "revoke-sessions")
    out["revoked"] = b.store().RevokeSessions(a->id);
  else if (cmd == "expire-access")
    b.store().ExpireAccess(a->id, now);
  else if (cmd == "devices") {
    base::OrderedJson list = base::OrderedJson::array();
    for (const DeviceRow& d : b.store().Devices(a->id)) list.push_back(DeviceJSON(d, false));
    out["devices"] = list;
  } else {
    return failure("unknown command " + cmd);
  }
  return out;
}

}  // namespace

base::OrderedJson RunControl(Backend& b, const base::Json& request) {
  // A missing or non-string arg becomes empty, which account commands then look up as an e-mail.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    return failure("request must be {\"cmd\": text, \"arg\": text}");
  }
  std::string cmd = request["cmd"];
  std::string arg = request.contains("arg") && request["arg"].is_string() ? request["arg"].get<std::string>() : "";
  // Catching DbError here turns a store failure into an ok:false answer instead of letting it
  // escape into the control thread.
  try {
    if (cmd == "server-offline" || cmd == "server-online") {
      std::optional<std::int64_t> id = serverID(b, arg);
      if (!id) return failure("no server " + arg);
      b.SetServerOffline(*id, cmd == "server-offline");
      return success();
    }
    if (cmd == "update-feed") {
      // Only these three names reach SetUpdateFeed; they match the feed variants written by
      // MakeFeeds.
      if (arg != "good" && arg != "tampered" && arg != "tampered-package") {
        return failure("the feed is good, tampered or tampered-package");
      }
      b.SetUpdateFeed(arg);
      return success();
    }
    if (cmd == "reset-rate-limits") {
      b.ResetLoginFailures();
      return success();
    }
    return accountCommand(b, cmd, arg);
  } catch (const DbError& e) {
    return failure(e.what());
  }
}

// One byte on the pipe makes poll in loop return with the wake descriptor set. The join must come
// before the closes, so the thread never polls a closed or reused descriptor. The socket file is
// removed only if Start got as far as creating the listening socket.
ControlServer::~ControlServer() {
  if (wakeFd_[1] >= 0) {
    char c = 0;
    (void)!::write(wakeFd_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (listenFd_ >= 0) ::unlink(path_.c_str());
}

Error ControlServer::Start() {
  sockaddr_un addr{};
  if (!fillAddress(path_, addr)) return errors::New("control socket path too long: " + path_);
  // The pipe exists before the socket, so a destructor after any later failure still finds a
  // descriptor to write to.
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) return errors::New(std::string("pipe: ") + std::strerror(errno));
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return errors::New(std::string("socket: ") + std::strerror(errno));
  ::unlink(path_.c_str());
  // Created owner-only: no moment exists in which another user could connect.
  mode_t old = ::umask(077);
  // The umask of 077 is in force only around bind, which creates the socket file, and is restored
  // straight after.
  int rc = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0) return errors::New("bind " + path_ + ": " + std::strerror(errno));
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(listenFd_, 8) != 0) {
    return errors::New("listen " + path_ + ": " + std::strerror(errno));
  }
  // The thread uses this, which is why copying is deleted and the destructor joins before anything
  // is freed.
  thread_ = std::thread([this] { loop(); });
  return {};
}

void ControlServer::loop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    // EINTR retries the poll; any other poll error ends the thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before accepting, so shutdown does not serve one more pending
    // client.
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are handled one at a time, so this 5-second receive timeout bounds how long a
    // silent client can hold the channel.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    serveOne(fd);
    ::close(fd);
  }
}

void ControlServer::serveOne(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // SO_PEERCRED reports the connecting process's credentials. Anything but uid 0 is refused before
  // the request is read.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
    writeAll(fd, base::Marshal(failure("the control channel is for root only")) + "\n");
    return;
  }
  Result<base::Json> req = base::ParseJSON(readLine(fd));
  base::OrderedJson answer = req ? RunControl(b_, *req) : failure("request is not JSON");
  writeAll(fd, base::Marshal(answer) + "\n");
}

// Exit codes: 2 for a missing command or an overlong path, 1 when the socket cannot be reached or
// the answer lacks ok:true, 0 otherwise.
int RunControlClient(const std::string& path, const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "ctl: a command is needed\n");
    return 2;
  }
  sockaddr_un addr{};
  if (!fillAddress(path, addr)) return 2;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "ctl: cannot reach %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return 1;
  }
  base::OrderedJson req = base::OrderedJson::object();
  req["cmd"] = args[0];
  if (args.size() > 1) req["arg"] = args[1];
  std::string answer;
  // If the write fails, answer stays empty: an empty line is printed and the failed parse yields
  // 1.
  if (writeAll(fd, base::Marshal(req) + "\n")) answer = readLine(fd);
  ::close(fd);
  std::printf("%s\n", answer.c_str());
  Result<base::Json> j = base::ParseJSON(answer);
  return j && j->is_object() && j->value("ok", false) ? 0 : 1;
}

}  // namespace veltrin::devbackend
