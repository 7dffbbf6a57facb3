// One served user opens thousands of connections and holds them without sending anything, against
// the real service under a descriptor limit of 1024. Everyone else must still be answered, the
// kill switch must still change, and afterwards the service must be back at its idle figures.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "logind_service.h"
#include "process_usage.h"
#include "service/host.h"

namespace veltrin::testing {
namespace {

constexpr int kFlood = 5000;
constexpr rlim_t kServiceFdLimit = 1024;

// Polls until threads and descriptors read the same twice in a row, 100 ms apart, and match want
// when given; gives up after 60 s and returns the last reading.
Usage settled(pid_t p, const Usage* want = nullptr) {
  Usage last = usageOf(p);
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Usage now = usageOf(p);
    bool steady = now.threads == last.threads && now.fds == last.fds;
    bool match = !want || (now.threads == want->threads && now.fds == want->fds);
    last = now;
    if (steady && match) break;
  }
  return last;
}

// A non-blocking connect that waits while the backlog is full. -1 when it cannot connect.
int dialRaw(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  for (int attempt = 0; attempt < 20000; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    int err = errno;
    ::close(fd);
    if (err != EAGAIN && err != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

class Flood : public LogindServiceProcess {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LogindServiceProcess::SetUp());
    // The service runs with the unit's usual descriptor limit, in a network namespace of its own
    // (the kill switch's filters go there, never into the machine's).
    beforeExec = [] {
      rlimit lim{kServiceFdLimit, kServiceFdLimit};
      if (::setrlimit(RLIMIT_NOFILE, &lim) != 0 || ::unshare(CLONE_NEWNET) != 0) ::_exit(125);
    };
  }

  // Every answer another caller (root, here the test process) needs.
  void expectServed(const char* when) {
    SCOPED_TRACE(when);
    ipc::Client c = client();
    Result<std::optional<ipc::Status>> st = c.Status(bg);
    ASSERT_TRUE(st.ok()) << st.error().Text();
    for (bool on : {true, false}) {
      ipc::Prefs p;
      p.KillSwitch = on;
      Error e = c.SetPrefs(bg, p);
      ASSERT_FALSE(e) << "kill switch " << on << ": " << e.Text();
      Result<std::string> diag = c.Diagnostics(bg);
      ASSERT_TRUE(diag.ok()) << diag.error().Text();
      EXPECT_NE(diag->find(on ? "kill_switch=yes" : "kill_switch=no"), std::string::npos) << *diag;
    }
    Result<std::optional<ipc::Status>> off = c.Disconnect(bg);
    ASSERT_TRUE(off.ok()) << off.error().Text();
  }
};

TEST_F(Flood, IdleConnectionsOfOneUserLeaveTheServiceToEveryoneElse) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(expectServed("before"));
  const Usage idle = settled(pid);

  int report[2], release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string path = sock();
  std::fflush(nullptr);
  pid_t flooder = ::fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    ::close(report[0]);
    ::close(release[1]);
    // A logged-on user in its own session: served by the service.
    rlimit lim{kFlood + 64, kFlood + 64};
    if (!logind::JoinSession() || ::setrlimit(RLIMIT_NOFILE, &lim) != 0 || ::setgroups(0, nullptr) != 0 ||
        ::setgid(logind::kSessionUser) != 0 || ::setuid(logind::kSessionUser) != 0) {
      ::_exit(3);
    }
    std::vector<int> held;
    for (int i = 0; i < kFlood; ++i) {
      int fd = dialRaw(path);
      if (fd >= 0) held.push_back(fd);
    }
    int n = static_cast<int>(held.size());
    (void)!::write(report[1], &n, sizeof n);
    char b;
    (void)!::read(release[0], &b, 1);
    ::_exit(0);  // every connection closes with the process
  }
  ::close(report[1]);
  ::close(release[0]);
  int opened = 0;
  ASSERT_EQ(::read(report[0], &opened, sizeof opened), static_cast<ssize_t>(sizeof opened));
  EXPECT_EQ(opened, kFlood);
  const Usage flooded = usageOf(pid);

  expectServed("beside the held connections");

  ::close(release[1]);
  int ws = 0;
  ASSERT_EQ(::waitpid(flooder, &ws, 0), flooder);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
  ::close(report[0]);

  const Usage after = settled(pid, &idle);
  std::printf("[figure] %d idle connections held by uid %u against a service limited to %d descriptors\n", opened,
              logind::kSessionUser, static_cast<int>(kServiceFdLimit));
  std::printf("[figure] idle: %d threads, %d descriptors, %ld KiB resident\n", idle.threads, idle.fds, idle.rssKb);
  std::printf("[figure] flooded: %d threads, %d descriptors, %ld KiB resident\n", flooded.threads, flooded.fds,
              flooded.rssKb);
  std::printf("[figure] afterwards: %d threads, %d descriptors, %ld KiB resident\n", after.threads, after.fds,
              after.rssKb);
  EXPECT_LE(flooded.fds, idle.fds + service::Host::kMaxConnections + 8);
  EXPECT_EQ(after.threads, idle.threads);
  EXPECT_EQ(after.fds, idle.fds);
  // Freed thread stacks and buffers may stay mapped in the allocator, but nothing grows per
  // connection: a few MiB at most.
  EXPECT_LT(after.rssKb, idle.rssKb + 8 * 1024);
  ASSERT_NO_FATAL_FAILURE(expectServed("afterwards"));
}

// The service in a pids cgroup that leaves it almost no room for threads: callers beyond it are
// turned away, and the service lives on to serve the next one.
TEST_F(Flood, NoThreadForACallerTurnsItAwayAndTheServiceGoesOn) {
  const fs::path group = fs::path("/sys/fs/cgroup/pids") / ("veltrin-test-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(group, ec);
  ASSERT_FALSE(ec) << "pids cgroup: " << ec.message();
  struct Guard {
    std::function<void()> f;
    ~Guard() { f(); }
  } remove{[this, group] {
    Stop(SIGKILL);  // the group can go once the service has
    ::rmdir(group.c_str());
  }};
  auto inner = beforeExec;
  beforeExec = [inner, group] {
    inner();
    if (!logind::writeText(group / "cgroup.procs", std::to_string(::getpid()))) ::_exit(124);
  };
  ASSERT_NO_FATAL_FAILURE(Start());
  const Usage idle = settled(pid);
  // Room for two connection threads and no more.
  ASSERT_TRUE(logind::writeText(group / "pids.max", std::to_string(idle.threads + 2)));

  std::vector<int> held;
  for (int i = 0; i < 50; ++i) {
    int fd = dialRaw(sock());
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  // Wait until the service has closed its end of every one (turned away at once, or after the
  // request deadline when a thread was had), or has died.
  std::vector<pollfd> fds;
  for (int fd : held) fds.push_back({fd, POLLIN, 0});
  for (int i = 0; i < 300 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    ::poll(fds.data(), fds.size(), 0);
    if (std::all_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : held) ::close(fd);
  ASSERT_EQ(::kill(pid, 0), 0) << "the service ended";
  EXPECT_TRUE(std::all_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; }));
  ASSERT_TRUE(logind::writeText(group / "pids.max", "max"));
  settled(pid, &idle);
  EXPECT_TRUE(client().Status(bg).ok());
  EXPECT_EQ(Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace veltrin::testing
