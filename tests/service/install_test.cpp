// Install, upgrade and uninstall as the command line runs them: the effective allowlist built
// from the shipped default and the previous file, pins made at install, and what uninstall
// removes.
#include "service/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "base/files.h"
#include "policy/allowlist.h"
#include "service/temp_dir.h"

namespace veltrin::service {
namespace {

namespace fs = std::filesystem;

// Answers the names it knows; the others fail as a lookup without network would.
class NameTable : public policy::Resolver {
public:
  explicit NameTable(std::map<std::string, std::vector<std::string>> names) : names_(std::move(names)) {}
  // Ignores the context and the second argument and looks up only the host. An unknown host
  // returns an error. A known host returns its addresses in table order, each parsed with
  // ParseAddr and dereferenced, so every string in the table must parse.
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context&, std::string_view,
                                                std::string_view host) override {
    auto it = names_.find(std::string(host));
    if (it == names_.end()) return errors::New("no such host");
    std::vector<policy::Addr> out;
    for (const std::string& a : it->second) out.push_back(*policy::ParseAddr(a));
    return out;
  }

private:
  // Maps each host name to the address strings answered for it, fixed at construction.
  std::map<std::string, std::vector<std::string>> names_;
};

// Shipped default that SetUp writes into the executable directory: one wildcard host, no IPs, port
// 51820 and two names to pin at install, both known to the fixture's table.
constexpr const char* kShipped = R"({
  "version": 1,
  "tunnel_pool": "10.66.0.0/16",
  "hosts": ["*.vpn.veltrin.test"],
  "ips": [],
  "ports": [51820],
  "resolve_at_install": ["edge.vpn.veltrin.test", "edge2.vpn.veltrin.test"]
})";

// Takes a copy and returns it sorted, so lists compare without depending on the order
// InitAllowlist writes them in.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class InstallTest : public ::testing::Test {
protected:
  // Each test gets empty bin and data directories under its own temporary directory, with the
  // shipped default in bin. The effective list does not exist until a test writes or builds it.
  void SetUp() override {
    exeDir = tmp / "bin";
    dataDir = tmp / "data";
    fs::create_directories(exeDir);
    fs::create_directories(dataDir);
    // WriteFileAtomic returns an Error that converts to true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(base::WriteFileAtomic(exeDir / "allowlist.default.json", kShipped));
  }
  fs::path effective() const { return dataDir / "allowlist.json"; }
  // Loads the effective list. A failed load marks the test failed and yields an empty List, so the
  // field comparisons after it still run and report.
  policy::List saved() {
    Result<policy::List> l = policy::Load(effective());
    EXPECT_TRUE(l.ok()) << l.error().Text();
    return l ? *l : policy::List{};
  }

  testing::TempDir tmp;
  fs::path exeDir, dataDir;
  // The first name answers one public, one private and one loopback IPv4 address, and only the
  // public one is expected among the pins, so the address filter shows up in the IPs check.
  NameTable names{{
      {"edge.vpn.veltrin.test", {"198.51.100.20", "10.1.2.3", "127.0.0.1"}},
      {"edge2.vpn.veltrin.test", {"203.0.113.30"}},
  }};
};

TEST_F(InstallTest, TheEffectiveListFromTheDefaultAndThePreviousFile) {
  // In the upgrade case, the previous wildcard that is not in the shipped list and a name the
  // shipped wildcard covers are both dropped, while extra.example.org stays. The previous IPs stay
  // too, the first name's public answer is not doubled, and the second name's answer is added.
  struct Case {
    const char* name;
    const char* previous;  // nullptr: first install
    bool pinsResolve;      // false: every lookup fails
    std::vector<std::string> hosts;
    std::vector<std::string> ips;
    // Whether InitAllowlist returns an error; with failed pins it does, yet the list is still
    // saved.
    bool error;
  } cases[] = {
      {"first install", nullptr, true, {"*.vpn.veltrin.test"}, {"198.51.100.20", "203.0.113.30"}, false},
      {"upgrade keeps what an administrator added",
       R"({"version":1,"hosts":["*.vpn.veltrin.test","*.old.example","extra.example.org","x.vpn.veltrin.test"],
           "ips":["192.0.2.77","198.51.100.20"],"ports":[51820]})",
       true,
       {"*.vpn.veltrin.test", "extra.example.org"},
       {"192.0.2.77", "198.51.100.20", "203.0.113.30"},
       false},
      {"failed pins still save the list",
       R"({"version":1,"hosts":["extra.example.org"],"ips":["192.0.2.77"],"ports":[51820]})",
       false,
       {"*.vpn.veltrin.test", "extra.example.org"},
       {"192.0.2.77"},
       true},
      {"an unreadable previous file is replaced",
       "{not json",
       true,
       {"*.vpn.veltrin.test"},
       {"198.51.100.20", "203.0.113.30"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without an effective file, so one case's output never becomes the next
    // case's previous file.
    fs::remove(effective());
    if (c.previous) {
      ASSERT_FALSE(base::WriteFileAtomic(effective(), c.previous));
    }
    NameTable none{{}};
    // The cast gives both branches of the conditional the same Resolver& type; none answers
    // nothing, so every pin lookup fails.
    Error e =
        InitAllowlist(dataDir.string(), exeDir.string(), c.pinsResolve ? static_cast<policy::Resolver&>(names) : none);
    EXPECT_EQ(static_cast<bool>(e), c.error) << (e ? e.Text() : "no error");
    if (c.error) {
      // The error names each name that failed to resolve.
      EXPECT_NE(e.Text().find("edge.vpn.veltrin.test"), std::string::npos) << e.Text();
      EXPECT_NE(e.Text().find("edge2.vpn.veltrin.test"), std::string::npos) << e.Text();
    }
    policy::List l = saved();
    // Wildcards come only from the shipped list; a name the wildcard covers is not repeated.
    EXPECT_EQ(sorted(l.Hosts), sorted(c.hosts));
    EXPECT_EQ(sorted(l.IPs), sorted(c.ips)) << "only public IPv4 answers are pinned";
    // In every case resolve_at_install matches the shipped default, including cases whose previous
    // file has none.
    EXPECT_EQ(l.ResolveAtInstall, (std::vector<std::string>{"edge.vpn.veltrin.test", "edge2.vpn.veltrin.test"}));
  }
}

// Without the shipped default, InitAllowlist returns an error and leaves the previous effective
// file byte for byte as it was.
TEST_F(InstallTest, WithoutTheShippedListNothingIsWritten) {
  const std::string previous = R"({"version":1,"hosts":["extra.example.org"],"ips":[],"ports":[51820]})";
  ASSERT_FALSE(base::WriteFileAtomic(effective(), previous));
  fs::remove(exeDir / "allowlist.default.json");
  EXPECT_TRUE(InitAllowlist(dataDir.string(), exeDir.string(), names));
  EXPECT_EQ(*base::ReadFile(effective()), previous);
}

// Replaces each platform step of InstallParts with a lambda that records its name in calls, so
// tests see which steps Install and Uninstall take and in what order. The fields elevated,
// registerErr and removeErr steer the results.
class InstallSteps : public InstallTest {
protected:
  void SetUp() override {
    InstallTest::SetUp();
    parts.Elevated = [this] {
      calls.push_back("elevated");
      return elevated;
    };
    parts.EnsureDataDir = [this]() -> Result<std::string> {
      calls.push_back("ensure");
      return dataDir.string();
    };
    // DataDir and ExeDir record nothing, so they never appear in calls.
    parts.DataDir = [this]() -> Result<std::string> { return dataDir.string(); };
    parts.ExeDir = [this] { return exeDir.string(); };
    parts.Resolver = &names;
    parts.RecordInstaller = [this](const std::string& dir) -> Error {
      // Records only the last path component, so "record data" shows that the data directory was
      // passed.
      calls.push_back("record " + fs::path(dir).filename().string());
      return {};
    };
    parts.RegisterAndStart = [this]() -> Error {
      calls.push_back("register");
      return registerErr;
    };
    parts.RemoveServices = [this]() -> Error {
      calls.push_back("remove");
      return removeErr;
    };
  }
  InstallParts parts;
  bool elevated = true;
  Error registerErr, removeErr;
  std::vector<std::string> calls;
};

TEST_F(InstallSteps, InstallNeedsAdminThenBuildsTheListAndRegisters) {
  std::ostringstream err;
  elevated = false;
  // Without elevation only the elevation check runs, and no list is written.
  EXPECT_TRUE(errors::Is(Install(parts, err), ErrNeedAdmin));
  EXPECT_EQ(calls, std::vector<std::string>{"elevated"});
  EXPECT_FALSE(fs::exists(effective()));

  calls.clear();
  elevated = true;
  NameTable none{{}};
  parts.Resolver = &none;  // pins fail: reported, and the install goes on
  EXPECT_FALSE(Install(parts, err));
  // Every step runs in this order. The allowlist error goes to err with an "allowlist: " prefix,
  // and Install still succeeds.
  EXPECT_EQ(calls, (std::vector<std::string>{"elevated", "ensure", "record data", "register"}));
  EXPECT_NE(err.str().find("allowlist: "), std::string::npos) << err.str();
  EXPECT_TRUE(fs::exists(effective()));

  registerErr = errors::New("unit failed");
  // A registration failure is returned with its text unchanged.
  EXPECT_EQ(Install(parts, err).Text(), "unit failed");
}

TEST_F(InstallSteps, UninstallKeepsTheDataUnlessPurged) {
  ASSERT_FALSE(base::WriteFileAtomic(dataDir / "session.bin", "x"));
  struct Case {
    bool elevated;
    bool purge;
    const char* removeError;
    bool dataKept;
  } cases[] = {
      {false, true, nullptr, true},
      {true, false, nullptr, true},
      {true, true, "stop failed", false},  // the purge goes on when a service could not be removed
      {true, true, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("elevated=") + (c.elevated ? "1" : "0") + " purge=" + (c.purge ? "1" : "0") +
                 " remove error=" + (c.removeError ? c.removeError : "none"));
    // A purging case deletes the data, so each case rewrites session.bin first.
    fs::create_directories(dataDir);
    ASSERT_FALSE(base::WriteFileAtomic(dataDir / "session.bin", "x"));
    elevated = c.elevated;
    removeErr = c.removeError ? errors::New(c.removeError) : Error{};
    calls.clear();
    Error e = Uninstall(parts, c.purge);
    if (!c.elevated) {
      EXPECT_TRUE(errors::Is(e, ErrNeedAdmin));
      EXPECT_EQ(calls, std::vector<std::string>{"elevated"});
    } else {
      // When elevated, Uninstall returns the RemoveServices error text unchanged, or no error.
      EXPECT_EQ(e ? e.Text() : std::string(), std::string(c.removeError ? c.removeError : ""));
      // Uninstall calls neither EnsureDataDir, RecordInstaller nor RegisterAndStart.
      EXPECT_EQ(calls, (std::vector<std::string>{"elevated", "remove"}));
    }
    // Data is kept only when not elevated or not purging.
    EXPECT_EQ(fs::exists(dataDir / "session.bin"), c.dataKept);
  }
}

}  // namespace
}  // namespace veltrin::service
