#include "platform/linux/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace veltrin::platform::linux {

const Error ErrNoPrivateMount = errors::New("private mount namespace unavailable");

namespace {

// Sent through the report pipe in place of an errno when the private mount failed.
constexpr int kPrivateMountFailed = -1;

Error sysError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

struct ChildArgs {
  char* const* argv;
  char* const* envp;
  const SpawnOptions* opts;
  pid_t parent;
  int devnull;
  int report;
};

// Runs in the child between clone and exec, in the parent's memory while the parent waits:
// system calls only, nothing that allocates, locks or writes outside this stack. A failed exec
// writes its errno to the report pipe (close-on-exec, so a successful exec closes it silently).
int execChild(void* p) {
  const ChildArgs& a = *static_cast<const ChildArgs*>(p);
  const SpawnOptions& opts = *a.opts;
  // The parent's handlers must not run here (they would run on its memory); signals stay blocked
  // until the exec, which resets the handlers anyway.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN && sa.sa_handler != SIG_DFL) {
      sa.sa_handler = SIG_DFL;
      sa.sa_flags = 0;
      sigaction(sig, &sa, nullptr);
    }
  }
  if (!opts.privateDir.empty()) {
    if (unshare(CLONE_NEWNS) < 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0 ||
        mount("tmpfs", opts.privateDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") < 0) {
      int code = kPrivateMountFailed;
      [[maybe_unused]] ssize_t w = write(a.report, &code, sizeof code);
      _exit(127);
    }
  }
  if (opts.newSession) setsid();
  if (opts.dieWithParent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != a.parent) _exit(127);
  }
  int out = opts.stdoutFd >= 0 ? opts.stdoutFd : a.devnull;
  if (dup2(a.devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
  // Descriptors the parent opened without close-on-exec must not leak into the child.
  syscall(SYS_close_range, 3, ~0u, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(a.argv[0], a.argv, a.envp);
  int err = errno;
  [[maybe_unused]] ssize_t w = write(a.report, &err, sizeof err);
  _exit(127);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTRIN_SPAWN_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELTRIN_SPAWN_BY_FORK 1
#endif
#endif
#ifndef VELTRIN_SPAWN_BY_FORK
#define VELTRIN_SPAWN_BY_FORK 0
// The child's stack while it runs in the parent's memory.
constexpr size_t kChildStack = 64 * 1024;
#endif

}  // namespace

int ExitStatusOf(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 1;
}

Result<pid_t> Spawn(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  if (argv.empty()) return errors::New("spawn: no program");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The added variables replace inherited ones of the same name: programs differ in which of two
  // equal names they take.
  std::vector<std::string> envStore = opts.env;
  for (char** e = environ; *e; e++) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& added : opts.env) {
      replaced = replaced ||
                 (added.size() > name.size() && added.compare(0, name.size(), name) == 0 && added[name.size()] == '=');
    }
    if (!replaced) envStore.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (const std::string& e : envStore) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return sysError("open /dev/null");
  // The child learns whether exec worked through a close-on-exec pipe.
  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) {
    close(devnull);
    return sysError("pipe");
  }
  // The child shares this process's memory until it execs, and this thread waits meanwhile
  // (CLONE_VFORK): no copy of the page tables, which for a large service costs more than the
  // exec itself. All signals stay blocked across the clone so that no handler runs in the child.
  // Sanitizers keep per-thread state that a child in shared memory would alter: their builds fork.
  ChildArgs childArgs{args.data(), envp.data(), &opts, getpid(), devnull, report[1]};
  sigset_t all, old;
  sigfillset(&all);
#if VELTRIN_SPAWN_BY_FORK
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = fork();
  if (pid == 0) execChild(&childArgs);
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
#else
  void* stack = mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    int err = errno;
    close(devnull);
    close(report[0]);
    close(report[1]);
    errno = err;
    return sysError("spawn stack");
  }
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = clone(execChild, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &childArgs);
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kChildStack);
#endif
  close(report[1]);
  close(devnull);
  if (pid < 0) {
    close(report[0]);
    errno = saved;
    return sysError("clone");
  }
  int childErr = 0;
  ssize_t n;
  do {
    n = read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == sizeof childErr) {
    waitpid(pid, nullptr, 0);
    if (childErr == kPrivateMountFailed) return ErrNoPrivateMount;
    return errors::New("start " + argv[0] + ": " + std::strerror(childErr));
  }
  return pid;
}

Result<CommandResult> RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) < 0) return sysError("pipe");
  SpawnOptions opts;
  opts.stdoutFd = out[1];
  Result<pid_t> pid = Spawn(argv, opts);
  close(out[1]);
  if (!pid) {
    close(out[0]);
    return pid.error();
  }
  CommandResult res;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  bool timedOut = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (res.output.size() < (1u << 20)) res.output.append(buf, size_t(n));
  }
  close(out[0]);
  if (timedOut) kill(*pid, SIGKILL);
  int st = 0;
  while (waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return errors::New(argv[0] + ": timed out");
  res.exitStatus = ExitStatusOf(st);
  return res;
}

std::string FindProgram(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return "";
}

}  // namespace veltrin::platform::linux
