// The service's files damaged in every way we can think of: the service still starts, answers,
// falls back to the documented default or error, and overwrites nothing it could still read.
#include "base/files.h"
#include "service_process/service_process_fixture.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

enum class Damage { Missing, Empty, Garbage, Truncated, WrongTypes, Directory, Huge };

struct Kind {
  const char* name;
  Damage damage;
};

constexpr Kind kKinds[] = {
    {"missing", Damage::Missing},
    {"empty", Damage::Empty},
    {"garbage", Damage::Garbage},
    {"truncated", Damage::Truncated},
    {"wrong types", Damage::WrongTypes},
    {"a directory", Damage::Directory},
    {"10 MB", Damage::Huge},
};

class StateFiles : public ServiceProcess {
protected:
  // Puts the damaged form of a file whose sound content is `sound` at path.
  void damage(const fs::path& path, const std::string& sound, Damage d) {
    std::error_code ec;
    fs::remove_all(path, ec);
    switch (d) {
      case Damage::Missing:
        return;
      case Damage::Empty:
        ASSERT_FALSE(base::WriteFileAtomic(path, ""));
        return;
      case Damage::Garbage:
        ASSERT_FALSE(base::WriteFileAtomic(path, "\x01\xfe garbage \xff"));
        return;
      case Damage::Truncated:
        ASSERT_FALSE(base::WriteFileAtomic(path, sound.substr(0, sound.size() / 2)));
        return;
      case Damage::WrongTypes:
        ASSERT_FALSE(base::WriteFileAtomic(path, R"({"version":"1","want":"yes","hosts":7})"));
        return;
      case Damage::Directory:
        fs::create_directories(path / "x");
        return;
      case Damage::Huge:
        ASSERT_FALSE(base::WriteFileAtomic(path, std::string(10 << 20, 'A')));
        return;
    }
  }
  // What is at path now, for "nothing overwritten".
  std::string snapshot(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return "<directory>";
    Result<std::string> r = base::ReadFile(path, 32 << 20);
    return r ? *r : "<none>";
  }
  // A sound state: the service wrote a session with auto-connect on, then stopped.
  std::string soundSession() {
    Start();
    EXPECT_FALSE(client().SetPrefs(bg, ipc::Prefs{true, std::nullopt}));
    Stop(SIGTERM);
    return *base::ReadFile(state / "session.bin");
  }
  std::string diagnostics() {
    Result<std::string> d = client().Diagnostics(bg);
    return d ? *d : "error: " + d.error().Text();
  }
};

TEST_F(StateFiles, DamagedSessionStartsDisconnectedAndIsLeftAlone) {
  std::string sound = soundSession();
  for (const Kind& k : kKinds) {
    damage(state / "session.bin", sound, k.damage);
    std::string before = snapshot(state / "session.bin");
    Start();
    Result<std::optional<ipc::Status>> st = client().Status(bg);
    ASSERT_TRUE(st.ok()) << k.name << ": " << st.error().Text();
    EXPECT_EQ((*st)->State, "disconnected") << k.name;
    EXPECT_NE(diagnostics().find("auto_connect=no"), std::string::npos) << k.name;
    EXPECT_EQ(snapshot(state / "session.bin"), before) << k.name << ": overwritten before any change";
    EXPECT_EQ(Stop(SIGTERM), 0) << k.name;
  }
}

TEST_F(StateFiles, DamagedMachineKeyIsNeverReplacedWhileSealedDataDependsOnIt) {
  std::string sound = soundSession();
  std::string key = *base::ReadFile(state / "machine.key");
  for (const Kind& k : kKinds) {
    if (k.damage == Damage::Missing) continue;  // a missing key is simply made anew at the next save
    damage(state / "machine.key", key, k.damage);
    ASSERT_FALSE(base::WriteFileAtomic(state / "session.bin", sound));
    std::string before = snapshot(state / "machine.key");
    Start();
    Result<std::optional<ipc::Status>> st = client().Status(bg);
    ASSERT_TRUE(st.ok()) << k.name;
    EXPECT_EQ((*st)->State, "disconnected") << k.name;
    // A change that must be saved fails to seal, and neither file is replaced.
    (void)client().SetPrefs(bg, ipc::Prefs{false, std::nullopt});
    EXPECT_EQ(snapshot(state / "machine.key"), before) << k.name;
    EXPECT_EQ(snapshot(state / "session.bin"), sound) << k.name;
    EXPECT_EQ(Stop(SIGTERM), 0) << k.name;
  }
  // With the sound key back the session reads again.
  std::error_code ec;
  fs::remove_all(state / "machine.key", ec);
  ASSERT_FALSE(base::WriteFileAtomic(state / "machine.key", key));
  Start();
  EXPECT_NE(diagnostics().find("auto_connect=yes"), std::string::npos);
}

TEST_F(StateFiles, DamagedAllowlistRefusesConnectsAndIsLeftAlone) {
  std::string sound = R"({"version":1,"hosts":["*.vpn.veltrin.test"],"ips":[],"ports":[51820]})";
  ipc::TunnelConfig cfg;
  cfg.Endpoint = "se1.vpn.veltrin.test:51820";
  for (const Kind& k : kKinds) {
    fs::create_directories(state);
    damage(state / "allowlist.json", sound, k.damage);
    std::string before = snapshot(state / "allowlist.json");
    Start();
    Result<std::optional<ipc::Status>> st = client().Connect(bg, cfg);
    auto se = errors::As<ipc::ServiceError>(st.error());
    ASSERT_TRUE(se) << k.name << ": " << st.error().Text();
    EXPECT_EQ(se->Code, "internal") << k.name;
    EXPECT_EQ(se->Message, "allowlist unavailable") << k.name;
    EXPECT_EQ(snapshot(state / "allowlist.json"), before) << k.name;
    EXPECT_TRUE(client().Status(bg).ok()) << k.name << ": the service went away";
    EXPECT_EQ(Stop(SIGTERM), 0) << k.name;
  }
}

}  // namespace
}  // namespace veltrin::testing
