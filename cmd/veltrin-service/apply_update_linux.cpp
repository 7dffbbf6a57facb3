// apply-update on Linux. The manifest and the package lie in the user's folders and are opened
// with the user's own rights (so root reads nothing the user could not), never through a link
// and never blocking on a pipe; only regular files are read. The package tool then installs
// root's copy in a folder only root can reach, by a fixed argument list without a shell.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "apply_update.h"
#include "base/files.h"
#include "base/version.h"
#include "platform/linux/data_dir.h"
#include "platform/linux/fd.h"
#include "service/install.h"
#include "update/apply.h"
#include "update/download.h"

namespace veltrin::cmd {
namespace {

namespace fs = std::filesystem;
namespace pl = platform::linux;

constexpr const char* kInstaller = VELTRIN_PACKAGE_INSTALLER;
constexpr const char* kKeyFile = "update_public_key";
#if defined(__aarch64__)
constexpr const char* kArchitecture = "arm64";
#else
constexpr const char* kArchitecture = "amd64";
#endif

Error sysError(const std::string& what, int err) { return errors::New(what + ": " + std::strerror(err)); }

class FdReader : public base::Reader {
public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<size_t> Read(std::span<std::uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return errors::ErrEOF;
      if (errno != EINTR) return sysError("read", errno);
    }
  }

private:
  pl::Fd fd_;
};

// The user who asked: pkexec names the one who started it; otherwise the real user.
Result<uid_t> callerUid() {
  const char* v = std::getenv("PKEXEC_UID");
  if (!v) return ::getuid();
  std::string_view s(v);
  unsigned long id = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || id > 0xFFFFFFFEul) {
    return errors::New("PKEXEC_UID is not a user id");
  }
  return static_cast<uid_t>(id);
}

// Takes on uid's file-system identity (effective user, group and supplementary groups) for
// the life of the object, and returns to root afterwards. The command runs on one thread, so
// nothing else runs meanwhile; if root cannot be taken back the process ends at once.
class UserRights {
public:
  static Result<std::unique_ptr<UserRights>> Take(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
      return errors::New("user " + std::to_string(uid) + " is unknown");
    }
    int n = 64;
    std::vector<gid_t> groups(n);
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n));
      if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) return errors::New("groups of the user");
    }
    groups.resize(static_cast<size_t>(n));
    auto r = std::unique_ptr<UserRights>(new UserRights);
    int own = ::getgroups(0, nullptr);
    r->rootGroups_.resize(static_cast<size_t>(own > 0 ? own : 0));
    if (own > 0 && ::getgroups(own, r->rootGroups_.data()) < 0) return sysError("getgroups", errno);
    if (::setgroups(groups.size(), groups.data()) != 0) return sysError("setgroups", errno);
    r->active_ = true;  // from here on the destructor restores root
    if (::setegid(pw.pw_gid) != 0) return sysError("setegid", errno);
    if (::seteuid(uid) != 0) return sysError("seteuid", errno);
    return r;
  }
  ~UserRights() {
    if (!active_) return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0 || ::setgroups(rootGroups_.size(), rootGroups_.data()) != 0) {
      static const char msg[] = "veltrin-service: cannot return to root rights\n";
      (void)!::write(2, msg, sizeof msg - 1);
      ::_exit(update::kExitFailed);
    }
  }

private:
  UserRights() = default;
  std::vector<gid_t> rootGroups_;
  bool active_ = false;
};

// Opens path for reading with uid's rights: no link as the last element, no blocking open of a
// pipe or device, a regular file only.
Result<std::unique_ptr<base::Reader>> openAsUser(const fs::path& path, uid_t uid) {
  int fd = -1, err = 0;
  {
    std::unique_ptr<UserRights> rights;
    if (uid != 0) {
      Result<std::unique_ptr<UserRights>> r = UserRights::Take(uid);
      if (!r) return errors::Wrap(r.error(), "open " + path.string());
      rights = std::move(*r);
    }
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    err = errno;
  }
  if (fd < 0) return sysError("open " + path.string(), err);
  pl::Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysError("stat " + path.string(), errno);
  if (!S_ISREG(st.st_mode)) return errors::New(path.string() + " is not a regular file");
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return sysError("fcntl " + path.string(), errno);
  return std::unique_ptr<base::Reader>(std::make_unique<FdReader>(owned.release()));
}

// "<data>/update": a folder of root's alone, mode 0700, locked for this run (one update at a
// time; the lock goes with the returned descriptor). What an interrupted run left there is
// removed.
Result<int> workFolder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("create " + dir.string(), errno);
  pl::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return sysError("open " + dir.string(), errno);
  if (::fchown(fd.get(), ::geteuid(), ::getegid()) != 0 || ::fchmod(fd.get(), 0700) != 0) {
    return sysError("secure " + dir.string(), errno);
  }
  if (::flock(fd.get(), LOCK_EX) != 0) return sysError("lock " + dir.string(), errno);
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().starts_with(update::kDownloadFolderPrefix)) fs::remove_all(e.path(), ec);
  }
  return fd.release();
}

// The release key root put beside the data, if any; an unsafe or malformed file is an error
// rather than a silent fall-back.
Result<base::Bytes> releaseKey(const fs::path& dataDir) {
  fs::path file = dataDir / kKeyFile;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Bytes{};
    return sysError("stat " + file.string(), errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) {
    return errors::New(file.string() + " must be a regular file that only root can change");
  }
  Result<std::string> text = base::ReadFile(file, 1024);
  if (!text) return text.error();
  Result<base::Bytes> key = update::ParsePublicKey(*text);
  if (!key) return errors::Wrap(key.error(), file.string());
  return key;
}

// Runs the package tool on the file; its output goes where ours goes. Termination requests are
// held off meanwhile, so an installation is never abandoned half-way by this process.
Error installPackage(const fs::path& file) {
  std::vector<std::string> argv = {kInstaller, "--install", "--", file.string()};
  std::vector<char*> cargs;
  for (std::string& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &block, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!std::getenv("PATH")) ::setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  int forkErr = errno;
  int ws = 0;
  pid_t r = -1;
  if (pid > 0) {
    do r = ::waitpid(pid, &ws, 0);
    while (r < 0 && errno == EINTR);
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return sysError("start " + argv[0], forkErr);
  if (r < 0) return sysError("wait for " + argv[0], errno);
  if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return {};
  if (WIFEXITED(ws) && WEXITSTATUS(ws) == 127) return errors::New("cannot run " + argv[0]);
  return errors::New(argv[0] + " failed with status " +
                     std::to_string(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws)));
}

}  // namespace

Error ApplyUpdate(const std::string& manifest, const std::string& package) {
  if (::geteuid() != 0) return service::ErrNeedAdmin;
  Result<uid_t> caller = callerUid();
  if (!caller) return caller.error();
  Result<std::string> data = pl::EnsureDataDir();
  if (!data) return data.error();
  fs::path work = fs::path(*data) / "update";
  Result<int> locked = workFolder(work);
  if (!locked) return locked.error();
  pl::Fd lock(*locked);
  Result<base::Bytes> key = releaseKey(*data);
  if (!key) return key.error();

  update::ApplyOptions o;
  o.WorkDir = work;
  o.Installed = base::kVersion;
  o.Architecture = kArchitecture;
  o.PublicKey = *key;
  o.OpenSource = [uid = *caller](const fs::path& p) { return openAsUser(p, uid); };
  o.Install = installPackage;
  return update::ApplyUpdate(o, manifest, package);
}

}  // namespace veltrin::cmd
