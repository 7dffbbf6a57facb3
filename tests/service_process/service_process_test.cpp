// The real service binary over its real socket.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>

#include <fstream>

#include "base/files.h"
#include "platform/linux/machine_protector.h"
#include "service/cli.h"
#include "service/session_store.h"
#include "service_process_fixture.h"

namespace veltrin::testing {
namespace {

// The uid the refusal and administration tests drop to: a user other than root, with no login
// session in these tests.
constexpr uid_t kNobody = 65534;
using service::kUsage;

// Root gets the full hello answer: both versions and an embedded status.
TEST_F(ServiceProcess, AnswersHelloStatusAndDiagnostics) {
  Start();
  ipc::Client c = client();
  ipc::Reply hello = c.Hello(bg);
  ASSERT_FALSE(hello.err) << hello.err.Text();
  EXPECT_EQ(hello.response.ServiceVersion, "0.3.2");
  EXPECT_EQ(hello.response.ProtocolVersion, 1);
  EXPECT_EQ(hello.response.Status->State, "disconnected");

  Result<std::string> diag = c.Diagnostics(bg);
  ASSERT_TRUE(diag.ok()) << diag.error().Text();
  // rfind from position 0 can only match at the start, so a result of 0 means the diagnostics
  // begin with this version line and the preference and state lines; whatever follows is not
  // checked.
  EXPECT_EQ(diag->rfind("Veltrin 0.3.2\nwant_connected=no auto_connect=no kill_switch=no\nstate=disconnected\n", 0), 0u)
      << *diag;

  // The command-line tool runs as its own process with the fixture's STATE_DIRECTORY and
  // RUNTIME_DIRECTORY, so it reaches this service's socket; it prints the status as indented JSON.
  RunResult st = cli({"status"});
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, "{\n  \"state\": \"disconnected\",\n  \"rx_bytes\": 0,\n  \"tx_bytes\": 0\n}\n");
  RunResult dump = cli({"dumplog"});
  EXPECT_EQ(dump.status, 0);
  // dumplog prints the same diagnostics text the client received directly.
  EXPECT_EQ(dump.out, *c.Diagnostics(bg));

  // SIGTERM is a clean stop: exit 0 and the socket file removed, after which a new client gets
  // ErrServiceNotRunning.
  EXPECT_EQ(Stop(SIGTERM), 0);
  EXPECT_FALSE(fs::exists(sock()));
  EXPECT_EQ(client().Status(bg).error(), ipc::ErrServiceNotRunning);
}

TEST_F(ServiceProcess, RefusesAnotherUserOutsideALoginSession) {
  Start();
  // Another program as another user who has no login session: "unauthorized" and nothing else.
  pid_t child = ::fork();
  if (child == 0) {
    // Groups, then gid, then uid: setgid needs root, so it must come before setuid gives root up;
    // exit 3 marks a failed drop.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    ipc::Reply r = client().Hello(base::Context::Background());
    auto se = errors::As<ipc::ServiceError>(r.err);
    // The refusal must carry no data: no status and an empty service version.
    bool onlyUnauthorized = se && se->Code == "unauthorized" && !r.response.Status && r.response.ServiceVersion.empty();
    if (!onlyUnauthorized) std::fprintf(stderr, "answer: %s\n", r.err ? r.err.Text().c_str() : "served");
    ::_exit(onlyUnauthorized ? 0 : 1);
  }
  int ws = 0;
  ::waitpid(child, &ws, 0);
  // Only exit code 0 from the child counts; on a mismatch the child has already written the answer
  // to stderr.
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "status " << ws;
  // Nor is the service's own command-line tool, run by that user.
  RunResult r = cli({"status"}, kNobody);
  // runProgram drops to kNobody in its child before exec, so the tool meets the same refusal,
  // prints nothing on stdout and fails.
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("unauthorized"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // And the service is still there for root.
  EXPECT_TRUE(client().Status(bg).ok());
}

// The test relies on SetPrefs having saved session.bin before answering: SIGKILL gives the service
// no chance to save on exit. The preference set here shows as auto_connect=yes in the diagnostics.
TEST_F(ServiceProcess, StateSurvivesAKillAndADamagedFileStartsDisconnected) {
  Start();
  ASSERT_FALSE(client().SetPrefs(bg, ipc::Prefs{true, std::nullopt}));
  Stop(SIGKILL);
  Start();
  Result<std::string> diag = client().Diagnostics(bg);
  ASSERT_TRUE(diag.ok());
  EXPECT_NE(diag->find("auto_connect=yes"), std::string::npos) << *diag;
  Stop(SIGTERM);

  // The file is sealed: the preference is not readable in it.
  Result<std::string> sealed = base::ReadFile(state / "session.bin");
  ASSERT_TRUE(sealed.ok());
  // A plain search of the file's bytes: the preference's name must not appear in them.
  EXPECT_EQ(sealed->find("auto_connect"), std::string::npos);

  // With unsealed bytes in the file the service must still start, report disconnected and have
  // auto_connect back to no.
  ASSERT_FALSE(base::WriteFileAtomic(state / "session.bin", "garbage that is not sealed"));
  Start();
  Result<std::optional<ipc::Status>> st = client().Status(bg);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ((*st)->State, "disconnected");
  Result<std::string> after = client().Diagnostics(bg);
  EXPECT_NE(after->find("auto_connect=no"), std::string::npos);
}

// Commands that need the service exit 1 with a one-line message, log and version work without it,
// and an empty, unknown or malformed command line exits 2 with the usage text on stderr.
TEST_F(ServiceProcess, CommandLineWithTheServiceStopped) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"status"}, 1, "", "veltrin-service: Veltrin service is not running\n"},
      {{"dumplog"}, 1, "", "veltrin-service: Veltrin service is not running\n"},
      {{"log"}, 0, "", "veltrin-service: no log yet\n"},
      {{"version"}, 0, "0.3.2\n", ""},
      {{}, 2, "", std::string(kUsage) + "\n"},
      {{"bogus"}, 2, "", std::string(kUsage) + "\n"},
      {{"/tunnel"}, 2, "", std::string(kUsage) + "\n"},
      {{"/TUNNEL", "x"}, 2, "", std::string(kUsage) + "\n"},
      {{"allowlist-add"}, 2, "", std::string(kUsage) + "\n"},
      {{"allowlist-add", "a.example", "b.example"}, 2, "", std::string(kUsage) + "\n"},
  };
  for (const Case& c : cases) {
    RunResult r = cli(c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    // Each failure is labelled with the first argument, or "(none)" for the empty command line.
    EXPECT_EQ(r.status, c.status) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
  // None of the refused allowlist-add calls created the allow-list file.
  EXPECT_FALSE(fs::exists(state / "allowlist.json"));
}

// Each of the four administrative commands, run as kNobody, exits 1 with the same message.
TEST_F(ServiceProcess, AdministrationNeedsRootAndTouchesNothing) {
  fs::create_directories(root / "nobody-state");
  fs::permissions(root / "nobody-state", fs::perms::all);
  for (const char* cmd : {"install", "allowlist-add", "uninstall", "killswitch-off"}) {
    std::vector<std::string> args{cmd};
    if (std::string(cmd) == "allowlist-add") args.push_back("203.0.113.7");
    if (std::string(cmd) == "uninstall") args.push_back("--purge");
    RunResult r = cli(args, kNobody);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.err, "veltrin-service: must run as administrator\n") << cmd;
  }
  // SetUp never creates the state folder, so its absence shows that no command wrote anything.
  EXPECT_FALSE(fs::exists(state));
}

// Starts from the shipped default allow-list; an IPv4 address and a host name are both accepted
// and appear quoted in the JSON.
TEST_F(ServiceProcess, AllowlistAddPinsIPv4AndRefusesIPv6) {
  fs::create_directories(state);
  fs::copy_file(fs::path(VELTRIN_BIN_DIR) / "allowlist.default.json", state / "allowlist.json");
  RunResult add = cli({"allowlist-add", "203.0.113.7"});
  EXPECT_EQ(add.status, 0) << add.err;
  RunResult host = cli({"allowlist-add", "vpn.example.net"});
  EXPECT_EQ(host.status, 0) << host.err;
  std::string text = *base::ReadFile(state / "allowlist.json");
  EXPECT_NE(text.find("\"203.0.113.7\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"vpn.example.net\""), std::string::npos) << text;

  struct Case {
    const char* arg;
    const char* err;
  } refused[] = {
      {"2001:db8::7", "veltrin-service: only IPv4 can be pinned\n"},
      {"bad name", nullptr},
      {"bad:name", nullptr},
  };
  for (const Case& c : refused) {
    RunResult r = cli({"allowlist-add", c.arg});
    EXPECT_EQ(r.status, 1) << c.arg;
    // A null err means only the exit status is checked for that input.
    if (c.err) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Byte-for-byte comparison with the file as it was after the two accepted additions.
  EXPECT_EQ(*base::ReadFile(state / "allowlist.json"), text) << "a refused addition changes nothing";
}

// The recovery tool clears the filters first; a saved session it cannot update afterwards is a
// warning, and the command still succeeds. It runs in a network namespace of its own, where
// the filters table is set up for it.
TEST_F(ServiceProcess, KillSwitchOffClearsTheFiltersAndWarnsAboutTheSession) {
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all, fs::perm_options::replace);
  // The session is sealed with the machine key kept in the state folder, the way the service saves
  // it.
  platform::linux::MachineProtector protector(state / platform::linux::kMachineKeyFile);
  service::SessionState saved;
  saved.KillSwitch = true;
  ASSERT_FALSE(service::FileSessionStore(protector, state / service::kSessionFile).SaveSession(saved));
  // The session is replaced through a ".tmp" sibling; a directory in its way makes the save fail.
  fs::create_directories(state / (std::string(service::kSessionFile) + ".tmp") / "blocker");

  // unshare -n gives the shell a new network namespace; there it makes the veltrin table, runs
  // killswitch-off (bin() arrives as $0), prints its exit code and lists the tables left.
  RunResult r =
      runProgram({"/usr/bin/unshare", "-n", "/bin/sh", "-c",
                  "nft add table inet veltrin && \"$0\" killswitch-off; echo \"rc=$?\"; nft list tables", bin()},
                 env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out << r.err;
  // The table is gone even though the session update failed, so the filters were cleared first.
  EXPECT_EQ(r.out.find("table inet veltrin"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("veltrin-service: warning: kill switch removed, but the saved session still turns it on: ", 0),
            0u)
      << r.err;
}

// Closed logins (/run/nologin) do not make a stop of the service a system shutdown: the stop
// takes the tunnel down.
TEST_F(ServiceProcess, AStopWhileLoginsAreClosedIsAPlainStop) {
  // Runs in the forked child before exec: a private mount namespace with a tmpfs over /run, so
  // /run/nologin exists for the service alone; exit 125 marks a failed setup.
  beforeExec = [] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      ::_exit(125);
    }
    std::ofstream("/run/nologin") << "System is going down.";
  };
  // Start asserts that the socket answered; ASSERT_NO_FATAL_FAILURE ends the test here if it did
  // not.
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(Stop(SIGTERM), 0);
  // The log is read up to 4 << 20 bytes; a missing log reads as empty, which fails the first
  // check.
  std::string log = base::ReadFile(state / "log.bin", 4 << 20).value_or("");
  EXPECT_NE(log.find("service stop: taking the tunnel down"), std::string::npos);
  EXPECT_EQ(log.find("system shutdown"), std::string::npos);
}

}  // namespace
}  // namespace veltrin::testing
