// logind's state for one logged-on user with one session, stood up for the test process alone:
// the process moves into a private mount namespace with a tmpfs over /run/systemd holding the
// users/ and sessions/ files that libsystemd reads, and a session scope is made in the cgroup2
// hierarchy under a slice of its own (libsystemd names a process's session after the
// session-N.scope in /proc/PID/cgroup). Services started afterwards see the same state.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace veltrin::testing::logind {

namespace fs = std::filesystem;

constexpr uid_t kInstaller = 61001;    // for installer.sid; no session
constexpr uid_t kSessionUser = 61002;  // logind: active, session "77"
constexpr uid_t kStranger = 61003;     // logind knows nothing of it
constexpr uid_t kLingering = 61004;    // logind: lingering (a user manager, no login)
constexpr const char* kSessionId = "77";

inline const fs::path kCgroup2 = "/sys/fs/cgroup/unified";

inline fs::path& sliceDir() {
  static fs::path p;
  return p;
}
inline fs::path scopeDir() {
  return sliceDir() / ("user-" + std::to_string(kSessionUser) + ".slice") /
         ("session-" + std::string(kSessionId) + ".scope");
}

inline bool writeText(const fs::path& p, const std::string& text) {
  std::ofstream f(p);
  f << text;
  f.close();
  return static_cast<bool>(f);
}

// Call while the process has one thread. Empty on success, else what failed.
inline std::string StandUp() {
  auto fail = [](const std::string& what) { return what + ": " + std::strerror(errno); };
  if (::unshare(CLONE_NEWNS) != 0) return fail("unshare mount namespace");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make mounts private");
  ::mkdir("/run/systemd", 0755);
  if (::mount("tmpfs", "/run/systemd", "tmpfs", 0, "mode=0755") != 0) return fail("tmpfs over /run/systemd");
  fs::create_directories("/run/systemd/users");
  fs::create_directories("/run/systemd/sessions");
  std::string s = std::to_string(kSessionUser), l = std::to_string(kLingering);
  if (!writeText("/run/systemd/users/" + s, "NAME=gate\nSTATE=active\nSESSIONS=" + std::string(kSessionId) + "\n") ||
      !writeText("/run/systemd/users/" + l, "NAME=linger\nSTATE=lingering\n") ||
      !writeText(std::string("/run/systemd/sessions/") + kSessionId,
                 "UID=" + s + "\nUSER=gate\nACTIVE=1\nSTATE=active\nCLASS=user\n")) {
    return fail("logind state files");
  }
  sliceDir() = kCgroup2 / ("veltrin-test-" + std::to_string(::getpid()) + ".slice");
  std::error_code ec;
  fs::create_directories(scopeDir(), ec);
  if (ec) {
    errno = ec.value();
    return fail("session scope in " + kCgroup2.string());
  }
  return {};
}

// Removes the scope and its slices (once no process is left in them).
inline void TearDown() {
  if (sliceDir().empty()) return;
  for (fs::path p = scopeDir(); p != sliceDir().parent_path(); p = p.parent_path()) ::rmdir(p.c_str());
}

// Moves the calling process into the session scope (needs root; call before dropping to the user).
inline bool JoinSession() { return writeText(scopeDir() / "cgroup.procs", std::to_string(::getpid())); }

}  // namespace veltrin::testing::logind
