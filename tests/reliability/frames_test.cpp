// Hostile and broken callers against the running service: malformed frames, slow writers, a
// thousand idle connections and callers it must refuse. The service has to stay up, answer the
// next well-formed request correctly, and end with no more threads, descriptors or memory than a
// small bound above where it started, and leave nothing in the network namespace once stopped.
#include <sys/un.h>

#include <cerrno>
#include <sstream>

#include "process_usage.h"
#include "reliability/rel_world.h"

namespace veltrin::testing {
namespace {

std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
std::string frame(const std::string& payload) { return header(static_cast<std::uint32_t>(payload.size())) + payload; }

class RawConn {
public:
  explicit RawConn(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  bool Send(const std::string& b) {
    size_t done = 0;
    while (done < b.size()) {
      ssize_t n = ::send(fd_, b.data() + done, b.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void EndWrites() { ::shutdown(fd_, SHUT_WR); }
  // True while the service holds the connection open without having answered.
  bool Pending() const {
    char b;
    ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // The answer: a decoded response, or nullopt when the service closed without one.
  std::optional<ipc::Response> Answer() {
    std::string in;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    if (in.size() < 4) return std::nullopt;
    ipc::Response r;
    if (ipc::DecodeStrict(std::string_view(in).substr(4), r)) return std::nullopt;
    return r;
  }

private:
  int fd_ = -1;
  bool ok_ = false;
};

class Frames : public RelWorld {
protected:
  void expectHealthy(const char* after) {
    Result<std::optional<ipc::Status>> s = client().Status(bg);
    ASSERT_TRUE(s.ok()) << after << ": " << s.error().Text();
    EXPECT_EQ((*s)->State, "disconnected") << after;
  }
  // What the namespace holds that a service could leave behind.
  static std::string footprint() {
    std::string s;
    for (auto cmd : std::vector<std::vector<std::string>>{{"/usr/sbin/ip", "-o", "link"},
                                                          {"/usr/sbin/ip", "route", "show", "table", "all"},
                                                          {"/usr/sbin/ip", "-6", "route", "show", "table", "all"},
                                                          {"/usr/sbin/ip", "rule"},
                                                          {"/usr/sbin/ip", "-6", "rule"},
                                                          {"/usr/sbin/nft", "list", "tables"},
                                                          {"/usr/bin/ss", "-Htuaxn"}}) {
      // Link-local IPv6 addresses come and go with the kernel's own address setup, not ours.
      std::istringstream lines(inClient(cmd).out);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("fe80::") == std::string::npos) s += line + "\n";
      }
    }
    return s;
  }
};

TEST_F(Frames, HostileFramesAndCallersLeaveTheServiceWhole) {
  std::string before = footprint();
  StartService();
  expectHealthy("start");
  Usage start = usageOf(pid);

  std::string status = R"({"v":1,"cmd":"status"})";
  std::string padded = status + std::string(ipc::kMaxFrame - status.size(), ' ');
  std::string deep = "{\"v\":1,\"cmd\":\"status\",\"x\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  std::string badUtf8 =
      "{\"v\":1,\"cmd\":\"st\xff\xfe"
      "atus\"}";
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;  // nullptr: closed without an answer; "": answered OK
  } cases[] = {
      {"length 0", header(0), nullptr},
      {"length 65536 (the limit)", frame(padded), ""},
      {"length 65537", header(65537) + std::string(64, ' '), nullptr},
      {"length 2^32-1", header(0xffffffffu) + std::string(64, ' '), nullptr},
      {"truncated header", std::string("\0\0", 2), nullptr},
      {"truncated body", header(100) + status, nullptr},
      {"deep nesting", frame(deep), ipc::code::kBadRequest},
      {"invalid UTF-8", frame(badUtf8), ipc::code::kBadRequest},
      {"two frames in one connection", frame(status) + frame(status), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConn rc(sock());
    ASSERT_TRUE(rc.ok());
    rc.Send(c.bytes);
    rc.EndWrites();
    std::optional<ipc::Response> r = rc.Answer();
    if (!c.code) {
      EXPECT_FALSE(r.has_value()) << "answered " << (r ? r->Error : "");
    } else {
      ASSERT_TRUE(r.has_value()) << "no answer";
      EXPECT_EQ(r->OK, std::string(c.code).empty());
      EXPECT_EQ(r->Error, c.code);
    }
    expectHealthy(c.name);
  }

  // A caller trickling one byte a second holds only its own connection: others are answered
  // while its frame is still incomplete and its connection still open.
  {
    RawConn slow(sock());
    std::string f = frame(status);
    for (int i = 0; i < 4; ++i) {
      slow.Send(f.substr(i, 1));
      expectHealthy("slow writer");
      EXPECT_TRUE(slow.Pending()) << "byte " << i << ": the other caller was answered only after the slow one ended";
      std::this_thread::sleep_for(1s);
    }
  }

  // A thousand idle connections at once, then a normal caller.
  {
    std::vector<std::unique_ptr<RawConn>> idle;
    for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawConn>(sock()));
    int open = static_cast<int>(std::count_if(idle.begin(), idle.end(), [](auto& c) { return c->ok(); }));
    std::printf("[figure] %d of 1000 simultaneous connections accepted; peak %d threads\n", open, usageOf(pid).threads);
    auto t = std::chrono::steady_clock::now();
    expectHealthy("1000 connections");
    std::printf("[figure] status beside 1000 idle connections answered in %lld ms\n",
                static_cast<long long>(msSince(t)));
  }

  // Callers the service must refuse: another user without a login session, and the same user
  // after leaving its session. They get "unauthorized" and nothing else.
  for (bool dropSession : {false, true}) {
    SCOPED_TRACE(dropSession ? "uid 65534, login session cleared" : "uid 65534");
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
      if (dropSession) {
        if (FILE* f = std::fopen("/proc/self/loginuid", "w")) {
          std::fputs("4294967295", f);
          std::fclose(f);
        }
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      RawConn rc(sock());
      rc.Send(frame(R"({"v":1,"cmd":"disconnect"})"));
      rc.EndWrites();
      std::optional<ipc::Response> r = rc.Answer();
      ::_exit(r && !r->OK && r->Error == ipc::code::kUnauthorized && !r->Status ? 0 : 4);
    }
    int ws = 0;
    ::waitpid(child, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "status " << ws;
    expectHealthy("unauthorized caller");
  }

  // The closed connections' tasks end by themselves: wait until the counts are back within
  // bounds (or the limit passes), then compare.
  Usage end = usageOf(pid);
  for (auto until = std::chrono::steady_clock::now() + 20s;
       (end.threads > start.threads + 2 || end.fds > start.fds + 2) && std::chrono::steady_clock::now() < until;
       end = usageOf(pid)) {
    std::this_thread::sleep_for(100ms);
  }
  std::printf("[figure] service threads %d -> %d, descriptors %d -> %d, RSS %ld -> %ld kB\n", start.threads,
              end.threads, start.fds, end.fds, start.rssKb, end.rssKb);
  EXPECT_LE(end.threads, start.threads + 2);
  EXPECT_LE(end.fds, start.fds + 2);
  EXPECT_LE(end.rssKb, start.rssKb + 16 * 1024) << "more than 16 MB of growth";

  EXPECT_EQ(Stop(SIGTERM), 0);
  EXPECT_EQ(footprint(), before) << "the service left something in the namespace";
}

}  // namespace
}  // namespace veltrin::testing
