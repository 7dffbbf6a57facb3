// Who the real service serves, with logind's state stood up for this test (logind_sandbox.h):
// one logged-on user with one session, one lingering user, an installer without a session.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "logind_service.h"

namespace veltrin::testing {
namespace {

using namespace logind;

// Chooses which binary the child executes and how, each a different way of appearing as, or
// inside, the installed program.
enum class Program {
  InstalledCli,          // <ExeDir>/veltrin-service status
  Foreign,               // a program that is not installed
  ForeignOverInstalled,  // the foreign program bind-mounted over the installed path in a user namespace
  PreloadIntoInstalled,  // LD_PRELOAD code running inside the installed program
};

// One table row: who runs, what it runs, whether it joins the logged-on session and writes its own
// loginuid first, and whether the service must serve it.
struct Caller {
  const char* name;
  uid_t uid;
  Program program;
  bool inSession;
  bool writeLoginUid;
  bool served;
};

class CallerGate : public LogindServiceProcess {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LogindServiceProcess::SetUp());
    fs::create_directories(state);
    fs::permissions(state, fs::perms::owner_all, fs::perm_options::replace);
    // Records kInstaller as installer.sid in the state folder, which is restricted to its owner
    // before the write.
    ASSERT_FALSE(base::WriteFileAtomic(state / "installer.sid", std::to_string(kInstaller)));
  }

  // Runs the caller and returns what it printed; exitCode gets its exit status.
  std::string call(const Caller& c, int& exitCode) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const std::string installed = bin();
    const std::string foreign = VELTRIN_GATE_CLIENT;
    // Flushing before fork stops buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      // Setup failures exit with 120, which the test reports as a broken setup rather than as a
      // refusal.
      auto die = [](const char* what) {
        std::printf("setup: %s: %s\n", what, std::strerror(errno));
        std::fflush(stdout);
        ::_exit(120);
      };
      // The session is joined before the ids are dropped; groups and gid go before the uid, since
      // after setuid the process could no longer change them. The gid is set to the same number as
      // the uid.
      if (c.inSession && !JoinSession()) die("join session scope");
      if (::setgroups(0, nullptr) != 0 || ::setgid(c.uid) != 0 || ::setuid(c.uid) != 0) die("drop to uid");
      // Dropping from root makes /proc/self root's; a process started as that user has it as its own.
      if (::prctl(PR_SET_DUMPABLE, 1) != 0) die("dumpable");
      // The child writes its own loginuid; every row that does this expects to be refused.
      if (c.writeLoginUid && !writeText("/proc/self/loginuid", std::to_string(c.uid))) die("write own loginuid");
      ::setenv("STATE_DIRECTORY", state.c_str(), 1);
      ::setenv("RUNTIME_DIRECTORY", run.c_str(), 1);
      std::vector<std::string> argv;
      switch (c.program) {
        case Program::InstalledCli:
          argv = {installed, "status"};
          break;
        case Program::Foreign:
          argv = {foreign, sock()};
          break;
        case Program::ForeignOverInstalled: {
          const std::string map = std::to_string(c.uid) + " " + std::to_string(c.uid) + " 1";
          // A new user namespace with the uid mapped to itself and a private mount table lets this
          // caller bind-mount the foreign binary over the installed path; setgroups must be denied
          // before gid_map can be written.
          if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) die("unshare user namespace");
          if (!writeText("/proc/self/setgroups", "deny") || !writeText("/proc/self/uid_map", map) ||
              !writeText("/proc/self/gid_map", map)) {
            die("map ids");
          }
          if (::mount(foreign.c_str(), installed.c_str(), nullptr, MS_BIND, nullptr) != 0) die("bind over installed");
          argv = {installed, sock()};
          break;
        }
        // The socket path reaches the preloaded code through VELTRIN_GATE_SOCK, while the
        // installed binary itself only runs "version".
        case Program::PreloadIntoInstalled:
          ::setenv("LD_PRELOAD", VELTRIN_GATE_PRELOAD, 1);
          ::setenv("VELTRIN_GATE_SOCK", sock().c_str(), 1);
          argv = {installed, "version"};
          break;
      }
      std::vector<char*> args;
      // data() on each string gives the non-const char* that execv needs, and the list ends with a
      // null entry.
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      // Reached only when execv returns, which means it failed.
      die("exec");
    }
    ::close(out[1]);
    // The parent closed its write end first, so the read loop sees end-of-file once the child
    // exits; stdout and stderr both arrive here.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    // A killed child reports 128 plus the signal number, as shells do.
    exitCode = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return text;
  }
};

TEST_F(CallerGate, ServesAdmittedUsersAndRefusesEveryoneElse) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Caller callers[] = {
      {"root, installed CLI", 0, Program::InstalledCli, false, false, true},
      {"root, another program", 0, Program::Foreign, false, false, true},
      {"installer, installed CLI", kInstaller, Program::InstalledCli, false, false, true},
      {"logged-on user in its session, installed CLI", kSessionUser, Program::InstalledCli, true, false, true},
      {"logged-on user in its session, another program", kSessionUser, Program::Foreign, true, false, true},
      {"logged-on user outside its session, another program", kSessionUser, Program::Foreign, false, false, false},
      {"installer, another program bind-mounted over the installed one", kInstaller, Program::ForeignOverInstalled,
       false, false, false},
      {"user without a session, installed CLI", kStranger, Program::InstalledCli, false, false, false},
      {"lingering user without a login, installed CLI", kLingering, Program::InstalledCli, false, false, false},
      {"user that wrote its own loginuid, another program", kStranger, Program::Foreign, false, true, false},
      {"user that wrote its own loginuid, installed CLI", kStranger, Program::InstalledCli, false, true, false},
      {"stranger, another program bind-mounted over the installed one", kStranger, Program::ForeignOverInstalled, false,
       false, false},
      {"stranger, LD_PRELOAD into the installed CLI", kStranger, Program::PreloadIntoInstalled, false, false, false},
  };
  for (const Caller& c : callers) {
    int code = -1;
    std::string out = call(c, code);
    ASSERT_NE(code, 120) << c.name << ": " << out;
    // A served caller prints either a status containing "state" or the word served, and a refused
    // one prints unauthorized; checking both ways catches output with neither or both.
    bool served = out.find("\"state\"") != std::string::npos || out.find("served") != std::string::npos;
    bool refused = out.find("unauthorized") != std::string::npos;
    EXPECT_EQ(served, c.served) << c.name << " (exit " << code << "): " << out;
    EXPECT_EQ(refused, !c.served) << c.name << " (exit " << code << "): " << out;
    if (c.program == Program::PreloadIntoInstalled) {
      // rfind from position 0 is a starts-with test: the output must begin with "preload: ".
      EXPECT_EQ(out.rfind("preload: ", 0), 0u) << c.name << ": " << out;
    }
  }
  // None of the refusals disturbed the service.
  EXPECT_TRUE(client().Status(bg).ok());
}

}  // namespace
}  // namespace veltrin::testing
