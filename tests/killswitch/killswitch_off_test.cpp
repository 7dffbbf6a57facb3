// The killswitch-off command: root only, clears the filters and turns the switch off in the
// saved session without touching anything else there.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "killswitch/killswitch_fixture.h"
#include "platform/linux/machine_protector.h"
#include "service/install.h"
#include "service/session_store.h"
#include "service/temp_dir.h"

namespace veltrin::killswitch_test {
namespace {

namespace fs = std::filesystem;
namespace pl = platform::linux;

// A saved session with the kill switch on. Only its KillSwitch field should change after the
// command.
const service::SessionState kSaved{
    true, true, true, "[Interface]\nAddress = 10.66.12.7/32\n", "10.66.12.7/32", "203.0.113.10:51820"};

// Adds a temporary data directory holding the session file and the machine key to the namespace
// fixture.
class KillSwitchOff : public KillSwitchNetns {
protected:
  // Save and Load each build a fresh protector over the key file in dir_, so they read and write
  // the same files the command uses.
  void Save(const service::SessionState& s) {
    pl::MachineProtector protector(dir_ / pl::kMachineKeyFile);
    ASSERT_FALSE(service::FileSessionStore(protector, dir_ / service::kSessionFile).SaveSession(s));
  }
  Result<service::SessionState> Load() {
    pl::MachineProtector protector(dir_ / pl::kMachineKeyFile);
    return service::FileSessionStore(protector, dir_ / service::kSessionFile).LoadSession();
  }
  std::string SessionBytes() { return base::ReadFile(dir_ / service::kSessionFile, 1 << 20).value_or("<none>"); }
  Error Off() {
    // Runs the command inside the client namespace, where the filters were installed.
    return InClient([&] { return service::KillSwitchOff(Parts()); });
  }
  // The parts the service program gives the command.
  service::InstallParts Parts() {
    service::InstallParts p;
    p.Elevated = [] { return ::geteuid() == 0; };
    p.DataDir = [this]() -> Result<std::string> { return dir_.path().string(); };
    p.ClearKillSwitch = [] { return pl::clearKillSwitch(); };
    // The command receives a reference, so the protector is kept in protector_ to stay alive after
    // this lambda returns.
    p.Protector = [this](const std::string& dir) -> platform::Protector& {
      protector_ = std::make_unique<pl::MachineProtector>(fs::path(dir) / pl::kMachineKeyFile);
      return *protector_;
    };
    return p;
  }

  std::unique_ptr<pl::MachineProtector> protector_;

  veltrin::testing::TempDir dir_;
};

TEST_F(KillSwitchOff, ClearsAndTurnsTheSwitchOffInTheSession) {
  // The session is saved before the filters are installed. Off must then clear the table and
  // rewrite only the kill-switch flag.
  Save(kSaved);
  ASSERT_FALSE(Install("203.0.113.10:51820"));
  ASSERT_FALSE(Off());
  EXPECT_EQ(W().KillSwitchTables(), 0);
  Result<service::SessionState> got = Load();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  service::SessionState want = kSaved;
  want.KillSwitch = false;
  EXPECT_EQ(*got, want);
}

TEST_F(KillSwitchOff, LeavesASessionItNeedNotChange) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  // Three cases in which the command must clear the filters but leave the session file
  // byte-for-byte as it was.
  const std::vector<Case> cases = {
      {"no saved session", [] {}},
      {"switch already off in it",
       [this] {
         service::SessionState s = kSaved;
         s.KillSwitch = false;
         Save(s);
       }},
      {"a session that does not open", [this] { std::ofstream(dir_ / service::kSessionFile) << "junk"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data directory is rebuilt for each case, so one case's session or key file cannot carry
    // over to the next.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    c.prepare();
    std::string before = SessionBytes();
    ASSERT_FALSE(Install("203.0.113.10:51820"));
    EXPECT_FALSE(Off());
    EXPECT_EQ(W().KillSwitchTables(), 0);
    EXPECT_EQ(SessionBytes(), before);
    // The key file exists only when a real session was saved. With no session or junk, the command
    // must not create one.
    EXPECT_EQ(fs::exists(dir_ / pl::kMachineKeyFile), before != "<none>" && before != "junk");
  }
}

TEST_F(KillSwitchOff, AFailedSaveIsReported) {
  Save(kSaved);
  // The session is replaced through a ".tmp" sibling; a directory in its way makes the save fail.
  fs::create_directories(dir_ / (std::string(service::kSessionFile) + ".tmp") / "blocker");
  ASSERT_FALSE(Install("203.0.113.10:51820"));
  Error e = Off();
  ASSERT_TRUE(e);
  // rfind with position 0 checks that the text starts with the prefix. The filters are still
  // removed even though the save failed.
  EXPECT_EQ(e.Text().rfind("kill switch removed, but the saved session still turns it on: ", 0), 0u) << e.Text();
  EXPECT_EQ(W().KillSwitchTables(), 0);
  EXPECT_TRUE(Load()->KillSwitch);
}

TEST_F(KillSwitchOff, RefusedWithoutRoot) {
  Save(kSaved);
  std::string before = SessionBytes();
  ASSERT_FALSE(Install("203.0.113.10:51820"));
  int status = -1;
  W().In(Role::Client, [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      // The child drops to uid and gid 65534 before calling the command. Exit code 2 means the
      // drop failed, and 0 means the command refused with ErrNeedAdmin and its exact message.
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
      Error e = service::KillSwitchOff(Parts());
      ::_exit(errors::Is(e, service::ErrNeedAdmin) && e.Text() == "must run as administrator" ? 0 : 1);
    }
    ::waitpid(pid, &status, 0);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The refusal leaves both the installed table and the session bytes untouched.
  EXPECT_EQ(W().KillSwitchTables(), 1);
  EXPECT_EQ(SessionBytes(), before);
}

}  // namespace
}  // namespace veltrin::killswitch_test
