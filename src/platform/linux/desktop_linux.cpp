/*
 * Implements the Linux desktop session: XDG and HOME lookups for the config folder, the autostart
 * entry under it, host name and languages, opening web pages with xdg-open, running the service
 * tool through pkexec, and starting a detached copy of the program. Environment reads go through
 * env(), so an injected lookup in DesktopOptions replaces the process environment everywhere.
 * Child programs are started by fork and execv with an inherited pipe on descriptor 3; the parent
 * tells a failed exec (the child writes its errno) from a successful one (the pipe closes on exec
 * and the read sees end of file).
 */
#include "platform/linux/desktop_linux.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "api/http.h"
#include "base/files.h"
#include "i18n/i18n.h"
#include "platform/linux/autostart_entry.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;

namespace {

// A given program is returned as is, without checking that it exists; otherwise the first
// candidate executable by this process wins, and an empty string means none was found.
std::string firstProgram(const std::string& given, std::initializer_list<const char*> candidates) {
  if (!given.empty()) return given;
  for (const char* c : candidates) {
    if (::access(c, X_OK) == 0) return c;
  }
  return {};
}

// The pointers point into the strings of argv, so argv must outlive the result; the trailing
// nullptr is the terminator execv needs.
std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// In a child: stdin and stdout to /dev/null, every other descriptor from 4 on closed; 3 is the
// pipe that reports a failed exec, itself closed on exec.
void childStdio() {
  // If /dev/null cannot be opened, descriptors 0 and 1 stay as inherited; descriptors 2 and 3 are
  // kept either way.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
  }
  ::closefrom(4);
}

// Reads errno when called, so it must run before any other call that could change errno.
Error errnoError(const char* what) { return errors::New(std::string(what) + ": " + std::strerror(errno)); }

}  // namespace

// Resolves the /proc/self/exe link, which always names the binary that is actually running,
// whatever argv[0] says.
Result<fs::path> ExecutablePath() {
  std::error_code ec;
  std::string p = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) return errors::New("executable path: " + ec.message());
  // After an update replaced the program file, the link names the old, unlinked one.
  constexpr std::string_view kDeleted = " (deleted)";
  if (p.ends_with(kDeleted)) p.resize(p.size() - kDeleted.size());
  return fs::path(p);
}

// Double fork: the first child starts a new session, forks the grandchild that runs the program,
// and exits at once. The grandchild is then reparented and reaped by the system, so this process
// never waits for it.
Error SpawnDetached(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("spawn");
  std::vector<char*> args = argvOf(argv);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return errnoError("spawn");
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::setsid();
    // The intermediate child exits 0 when the second fork worked and 1 when it failed; the parent
    // reads that as the fork result.
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::dup2(fds[1], 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    childStdio();
    ::execv(args[0], args.data());
    // errno is saved first because the write itself could change it; the parent gets these exact
    // bytes as childErr.
    int err = errno;
    (void)!::write(3, &err, sizeof err);
    ::_exit(127);
  }
  ::close(fds[1]);
  // Reaps the intermediate child only. It exits right after forking, so this wait is short even
  // when the started program runs for a long time.
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  int childErr = 0;
  // Returns only when every write end is closed: the parent's copy is closed above, the
  // intermediate child's went when it exited, and the grandchild's closes on a successful exec. A
  // full int read therefore means exec failed; 0 bytes means it succeeded or the grandchild was
  // never created.
  ssize_t n = ::read(fds[0], &childErr, sizeof childErr);
  ::close(fds[0]);
  if (n == sizeof childErr) return errors::New("start " + argv[0] + ": " + std::strerror(childErr));
  // Reached when exec did not report a failure: a non-zero exit from the intermediate child means
  // the second fork failed.
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) return errors::New("start " + argv[0] + ": fork failed");
  return {};
}

bool OpenableURL(std::string_view url) {
  if (url.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  Result<api::URL> u = api::ParseURL(url);
  return u && !u->Host.empty() && (u->Scheme == "http" || u->Scheme == "https");
}

LinuxDesktop::LinuxDesktop(DesktopOptions opts) : opts_(std::move(opts)) {}

// With an injected lookup the process environment is never consulted, not even when the lookup
// returns nothing.
std::optional<std::string> LinuxDesktop::env(std::string_view name) const {
  if (opts_.env) return opts_.env(name);
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

Result<fs::path> LinuxDesktop::ConfigHome() {
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require; HOME is used
  // only when it is absolute, else the result is an error.
  if (std::optional<std::string> x = env("XDG_CONFIG_HOME"); x && fs::path(*x).is_absolute()) return fs::path(*x);
  std::optional<std::string> home = env("HOME");
  // The password database stands in for an empty or missing HOME only without an injected
  // environment, so lookups stay fully controlled when one is given.
  if ((!home || home->empty()) && !opts_.env) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (!home || !fs::path(*home).is_absolute()) return errors::New("no home folder");
  return fs::path(*home) / ".config";
}

std::vector<std::string> LinuxDesktop::Languages() {
  return i18n::SystemLanguages([this](std::string_view name) { return env(name); });
}

std::string LinuxDesktop::HostName() {
  char buf[256] = {};
  // One byte less than the buffer is passed, so the zeroed last byte still ends the string when a
  // long name is cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

Result<fs::path> LinuxDesktop::AutostartPath() {
  Result<fs::path> home = ConfigHome();
  if (!home) return home.error();
  return *home / "autostart" / "veltrin.desktop";
}

// A missing or unreadable file, or one larger than 64 KiB, counts as disabled, and so does an
// entry marked hidden.
bool LinuxDesktop::AutostartEnabled() {
  Result<fs::path> path = AutostartPath();
  if (!path) return false;
  Result<std::string> text = base::ReadFile(*path, 64 * 1024);
  return text && !EntryHidden(*text);
}

// Writes the entry for the current executable path. The autostart folder is created first if
// needed, and the file is replaced atomically with mode 0644.
Error LinuxDesktop::writeEntry(bool hidden) {
  Result<fs::path> path = AutostartPath();
  if (!path) return errors::Wrap(path.error(), "autostart");
  Result<fs::path> exe = ExecutablePath();
  if (!exe) return errors::Wrap(exe.error(), "autostart");
  Result<std::string> entry = AutostartEntry(exe->string(), hidden);
  if (!entry) return entry.error();
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return errors::New("autostart: " + ec.message());
  return errors::Wrap(base::WriteFileAtomic(*path, *entry,
                                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                fs::perms::others_read),
                      "autostart");
}

// Turning autostart off deletes the file; std::filesystem::remove reports no error for a file that
// is already gone.
Error LinuxDesktop::SetAutostart(bool on) {
  if (on) return writeEntry(false);
  Result<fs::path> path = AutostartPath();
  if (!path) return errors::Wrap(path.error(), "autostart");
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) return errors::New("autostart: " + ec.message());
  return {};
}

// Rewrites the entry with the current program path and keeps its hidden flag. When the file is
// missing or unreadable, text is an error and a visible entry is written.
Error LinuxDesktop::RefreshAutostart() {
  Result<fs::path> path = AutostartPath();
  if (!path) return errors::Wrap(path.error(), "autostart");
  Result<std::string> text = base::ReadFile(*path, 64 * 1024);
  return writeEntry(text && EntryHidden(*text));
}

void LinuxDesktop::OpenURL(std::string_view url) {
  if (!OpenableURL(url)) return;
  // The URL is passed as a single argument, never through a shell. Failures are ignored: no
  // opener, or a spawn error.
  std::string opener = firstProgram(opts_.opener, {"/usr/bin/xdg-open", "/bin/xdg-open"});
  if (opener.empty()) return;
  (void)SpawnDetached({opener, std::string(url)});
}

// Runs the service tool, through pkexec unless this process is root and directWhenRoot is set, and
// waits for it. How long depends on ctx and wait. A failed exec, a timeout or cancellation, and
// each exit code are mapped to distinct errors.
Error LinuxDesktop::RunElevated(const base::Context& ctx, const std::vector<std::string>& args, ElevatedWait wait) {
  fs::path tool = opts_.serviceTool;
  if (tool.empty()) {
    Result<fs::path> exe = ExecutablePath();
    if (!exe) return exe.error();
    tool = exe->parent_path() / "veltrin-service";
  }
  std::vector<std::string> argv;
  // pkexec is used unless both conditions hold: directWhenRoot is set and the effective user is
  // root.
  const bool viaPkexec = !(opts_.directWhenRoot && ::geteuid() == 0);
  if (viaPkexec) {
    std::string pkexec = firstProgram(opts_.pkexec, {"/usr/bin/pkexec", "/bin/pkexec"});
    if (pkexec.empty()) return errors::WithText(ErrElevationUnavailable, "elevation: pkexec is not installed");
    argv.push_back(pkexec);
  }
  argv.push_back(tool.string());
  argv.insert(argv.end(), args.begin(), args.end());

  // The child reports a failed exec through this pipe: its exit status alone could not tell
  // that from pkexec's own 127.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("elevation");
  std::vector<char*> cargs = argvOf(argv);
  pid_t pid = ::fork();
  if (pid < 0) {
    Error err = errnoError("elevation");
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    childStdio();
    ::execv(cargs[0], cargs.data());
    int err = errno;
    (void)!::write(3, &err, sizeof err);
    ::_exit(127);
  }
  ::close(fds[1]);
  int execErr = 0;
  ssize_t n;
  // Retried on EINTR. The read ends when exec succeeds, because the pipe closes on exec and end of
  // file returns 0, or when the child writes its errno after a failed exec.
  do {
    n = ::read(fds[0], &execErr, sizeof execErr);
  } while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  // The failed child is reaped before returning. A failed exec of pkexec itself is reported as
  // ElevationUnavailable; a failed exec of the tool run directly is a plain error.
  if (n == sizeof execErr) {
    ::waitpid(pid, nullptr, 0);
    const std::string why = argv[0] + ": " + std::strerror(execErr);
    if (viaPkexec) return errors::WithText(ErrElevationUnavailable, "elevation: cannot run " + why);
    return errors::New("elevation: cannot run " + why);
  }
  // A short wait takes the earlier of the context deadline and now plus elevatedWait. With the 60
  // s default and a context ending in 10 s, the 10 s deadline stays; with no context deadline, the
  // limit is now plus 60 s. A long wait keeps only the context's deadline, if it has one.
  std::optional<base::Clock::time_point> deadline = ctx.Deadline();
  if (wait == ElevatedWait::Short) {
    auto limit = base::Clock::now() + opts_.elevatedWait;
    if (!deadline || limit < *deadline) deadline = limit;
  }
  int ws = 0;
  for (;;) {
    // Polls without blocking every 20 ms, so a deadline or a cancelled context is noticed within
    // that interval.
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return errnoError("elevation: wait");
    if ((deadline && base::Clock::now() >= *deadline) || ctx.Done()) {
      // Still running: it has not done what was asked in time, and must not linger.
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &ws, 0);
      return ErrElevatedToolFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child killed by a signal, including the SIGTERM sent above, has no exit code and counts as a
  // tool failure.
  if (!WIFEXITED(ws)) return ErrElevatedToolFailed;
  int code = WEXITSTATUS(ws);
  if (code == 0) return {};
  if (viaPkexec && code == 126) return ErrElevationCancelled;
  // pkexec's 127: not authorised (a refused password among them) or unable to ask at all.
  if (viaPkexec && code == 127) return errors::WithText(ErrElevationRefused, "elevation: not authorized");
  return ElevatedToolFailed(code);
}

// Starts the current executable again with no arguments, detached from this process.
Error LinuxDesktop::StartNewCopy() {
  Result<fs::path> exe = ExecutablePath();
  if (!exe) return exe.error();
  return SpawnDetached({exe->string()});
}

}  // namespace veltrin::platform::linux
