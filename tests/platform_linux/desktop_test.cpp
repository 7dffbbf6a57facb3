// The Linux desktop session: the autostart entry's escaping and the user's switch-off, the
// elevation helper's exit codes, the URL filter and the one-copy lock with its show request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/instance_lock.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using platform::linux::LinuxDesktop;

// Fixture giving each test an empty folder named after the process id, wiped before and after. It
// builds LinuxDesktop objects whose environment comes from a fixed table instead of the real one.
class DesktopTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vt-desktop-" + std::to_string(::getpid()));
    // Cleared first so leftovers from an earlier run that had the same pid cannot change results.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A stand-in for pkexec that exits with code after running nothing.
  std::string script(const std::string& name, const std::string& body) {
    fs::path p = dir / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    // owner_all grants read, write and execute to the owner alone, which is what lets the script
    // be run as a program.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  LinuxDesktop desktop(platform::linux::DesktopOptions o = {}) {
    // XDG_CONFIG_HOME points into the test folder so autostart entries land there. LANGUAGE is
    // fixed to de_AT:fr for the language test. Every other variable reads as unset.
    o.env = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_CONFIG_HOME") return (dir / "config").string();
      if (name == "LANGUAGE") return std::string("de_AT:fr");
      return std::nullopt;
    };
    return LinuxDesktop(o);
  }
  fs::path dir;
};

// Expected Exec= quoting. A plain path stays bare, and a space forces double quotes, so "/opt/My
// Apps/veltrin" is wrapped in quotes. Inside quotes, each quote, dollar sign or backquote gets two
// backslashes in front, and each backslash becomes four. A percent sign is doubled to %%. A
// newline or an empty path is refused with ErrBadAutostartPath.
TEST(AutostartEntry, ExecArgumentQuoting) {
  struct Case {
    const char* path;
    const char* want;  // null: refused
  };
  for (Case c : {Case{"/usr/bin/veltrin", "/usr/bin/veltrin"}, Case{"/opt/My Apps/veltrin", "\"/opt/My Apps/veltrin\""},
                 Case{"/opt/a\"b/veltrin", "\"/opt/a\\\\\"b/veltrin\""},
                 Case{"/opt/$HOME/`x`", "\"/opt/\\\\$HOME/\\\\`x\\\\`\""},
                 Case{"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
                 Case{"/opt/100%/veltrin", "/opt/100%%/veltrin"}, Case{"/opt/new\nline", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.path);
    Result<std::string> got = platform::linux::ExecArgument(c.path);
    if (!c.want) {
      EXPECT_TRUE(errors::Is(got.error(), platform::linux::ErrBadAutostartPath));
      continue;
    }
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(DesktopTest, AutostartWritesRemovesAndKeepsTheUsersSwitchOff) {
  LinuxDesktop d = desktop();
  fs::path entry = dir / "config" / "autostart" / "veltrin.desktop";
  // A fresh config folder has no entry, so autostart starts off.
  EXPECT_FALSE(d.AutostartEnabled());
  ASSERT_FALSE(d.SetAutostart(true));
  std::string text = base::ReadFile(entry).value();
  // The entry's command line must end with the --tray argument.
  EXPECT_NE(text.find(" --tray\n"), std::string::npos);
  EXPECT_TRUE(d.AutostartEnabled());

  // The desktop's own settings switched it off: a start-up refresh keeps that.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  // Appending Hidden=true makes AutostartEnabled report off even though the file still exists.
  EXPECT_FALSE(d.AutostartEnabled());
  // The start-up refresh must leave the entry hidden, which EntryHidden confirms on the text read
  // back.
  ASSERT_FALSE(d.RefreshAutostart());
  EXPECT_TRUE(platform::linux::EntryHidden(base::ReadFile(entry).value()));
  // The user's own choice in the application turns it back on.
  ASSERT_FALSE(d.SetAutostart(true));
  EXPECT_TRUE(d.AutostartEnabled());

  ASSERT_FALSE(d.SetAutostart(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(d.SetAutostart(false)) << "removing a missing entry is success";
}

// Each case runs a pkexec script, or none at all, and checks which error kind comes out. Exit 126
// means the user cancelled and 127 means refused. A missing helper means unavailable. Any other
// status, or a run past its wait, means the tool failed. With elevatedWait at 1 s, "sleep 2; exit
// 0" fails under Short but succeeds under Install. Install with a 500 ms context timeout still
// fails once the context expires.
TEST_F(DesktopTest, ElevationExitCodesAndWaits) {
  using platform::ElevatedWait;
  struct Case {
    const char* body;  // null: the elevation helper does not exist
    ElevatedWait wait;
    std::optional<std::chrono::milliseconds> ctxTimeout;
    Error want;  // empty: success
  };
  // The short wait is 1 s here; an install outlasts it and is only bounded by its context.
  for (Case c :
       {Case{"exit 0", ElevatedWait::Short, {}, {}},
        Case{"exit 126", ElevatedWait::Short, {}, platform::ErrElevationCancelled},
        Case{"exit 127", ElevatedWait::Short, {}, platform::ErrElevationRefused},
        Case{nullptr, ElevatedWait::Short, {}, platform::ErrElevationUnavailable},
        Case{"exit 1", ElevatedWait::Short, {}, platform::ErrElevatedToolFailed},
        Case{"sleep 5", ElevatedWait::Short, {}, platform::ErrElevatedToolFailed},
        Case{"sleep 2; exit 0", ElevatedWait::Short, {}, platform::ErrElevatedToolFailed},
        Case{"sleep 2; exit 0", ElevatedWait::Install, {}, {}},
        Case{"sleep 5", ElevatedWait::Install, std::chrono::milliseconds(500), platform::ErrElevatedToolFailed}}) {
    SCOPED_TRACE(::testing::Message() << (c.body ? c.body : "no pkexec")
                                      << (c.wait == ElevatedWait::Install ? " (install)" : " (short)"));
    platform::linux::DesktopOptions o;
    o.pkexec = c.body ? script("pkexec", c.body) : (dir / "missing" / "pkexec").string();
    o.serviceTool = "/nonexistent/veltrin-service";
    // directWhenRoot is off, so even a root test run goes through the script and the cases behave
    // the same for any user.
    o.directWhenRoot = false;
    o.elevatedWait = std::chrono::seconds(1);
    auto [ctx, cancel] = c.ctxTimeout ? base::Context::WithTimeout(base::Context::Background(), *c.ctxTimeout)
                                      : base::Context::WithCancel(base::Context::Background());
    Error e = desktop(o).RunElevated(ctx, {"allowlist-add", "se1.vpn.veltrin.test"}, c.wait);
    // cancel only releases the context; RunElevated has already returned by this point.
    cancel();
    if (!c.want) {
      EXPECT_FALSE(e) << e.Text();
    } else {
      EXPECT_TRUE(errors::Is(e, c.want)) << e.Text();
    }
    // Each failure is exactly one of the kinds the application tells apart.
    int kinds = 0;
    for (const Error& k : {platform::ErrElevationCancelled, platform::ErrElevationRefused,
                           platform::ErrElevationUnavailable, platform::ErrElevatedToolFailed}) {
      kinds += errors::Is(e, k) ? 1 : 0;
    }
    EXPECT_EQ(kinds, c.want ? 1 : 0);
  }
  // Run directly as root, a tool that cannot be started is named as such, not as a refusal.
  if (::geteuid() == 0) {
    platform::linux::DesktopOptions o;
    o.serviceTool = (dir / "missing" / "veltrin-service").string();
    Error e = desktop(o).RunElevated(base::Context::Background(), {"allowlist-add", "x"}, ElevatedWait::Short);
    ASSERT_TRUE(e);
    EXPECT_NE(e.Text().find("cannot run"), std::string::npos) << e.Text();
    EXPECT_FALSE(errors::Is(e, platform::ErrElevationUnavailable));
    EXPECT_FALSE(errors::Is(e, platform::ErrElevationRefused));
  }
  // The tool's own status travels with the failure (apply-update gives 3 a meaning).
  platform::linux::DesktopOptions o;
  o.pkexec = script("pkexec", "exit 3");
  o.serviceTool = "/nonexistent/veltrin-service";
  o.directWhenRoot = false;
  Error e =
      desktop(o).RunElevated(base::Context::Background(), {"apply-update", "m", "p"}, platform::ElevatedWait::Install);
  // errors::As finds the ElevatedToolExit inside the error, so the caller can read the tool's own
  // status, here 3 from the script. The message stays the generic "veltrin-service failed".
  auto exit = errors::As<platform::ElevatedToolExit>(e);
  ASSERT_TRUE(exit) << e.Text();
  EXPECT_EQ(exit->code, 3);
  EXPECT_EQ(e.Text(), "veltrin-service failed");
}

TEST_F(DesktopTest, ElevationPassesEachArgumentWhole) {
  platform::linux::DesktopOptions o;
  fs::path seen = dir / "args";
  // The script writes every argument it received followed by |, so an argument split at its space
  // or semicolon would show up as extra fields.
  o.pkexec = script("pkexec", "for a in \"$@\"; do printf '%s|' \"$a\"; done > " + seen.string());
  o.serviceTool = "/opt/veltrin/veltrin-service";
  o.directWhenRoot = false;
  ASSERT_FALSE(
      desktop(o).RunElevated(base::Context::Background(), {"allowlist-add", "a b;c"}, platform::ElevatedWait::Short));
  // The service tool path comes first, then the arguments unchanged, with "a b;c" arriving as a
  // single argument.
  EXPECT_EQ(base::ReadFile(seen).value(), "/opt/veltrin/veltrin-service|allowlist-add|a b;c|");
}

TEST_F(DesktopTest, DetachedStartNamesAProgramThatCannotStart) {
  // The error for a missing program must carry the system's reason text, so a failed start is
  // reported by SpawnDetached itself. A script that exits 0 must give no error.
  Error e = platform::linux::SpawnDetached({(dir / "missing").string()});
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("No such file"), std::string::npos) << e.Text();
  EXPECT_FALSE(platform::linux::SpawnDetached({script("ok", "exit 0")}));
}

// Only http and https addresses with a host pass. Other schemes, an empty host, a space in the
// host and text that looks like a command-line option are all refused.
TEST(DesktopURL, OnlyWebAddressesWithAHostOpen) {
  EXPECT_TRUE(platform::linux::OpenableURL("https://www.veltrin.net/konto"));
  EXPECT_TRUE(platform::linux::OpenableURL("http://localhost:8080/x"));
  for (const char* bad :
       {"file:///etc/passwd", "https://", "javascript:alert(1)", "--help", "https://a b/", "mailto:x@example.test"}) {
    EXPECT_FALSE(platform::linux::OpenableURL(bad)) << bad;
  }
}

TEST_F(DesktopTest, LanguagesAndConfigHomeFollowTheEnvironment) {
  LinuxDesktop d = desktop();
  EXPECT_EQ(d.ConfigHome().value(), dir / "config");
  // LANGUAGE=de_AT:fr becomes an ordered list with the underscore turned into a hyphen.
  EXPECT_EQ(d.Languages(), (std::vector<std::string>{"de-AT", "fr"}));
}

TEST_F(DesktopTest, SecondCopyAsksTheFirstToShowItself) {
  // Two locks on the same folder play two copies of the program inside one process.
  platform::linux::LinuxInstanceLock first(dir), second(dir);
  std::atomic<int> shows{0};
  ASSERT_TRUE(first.Acquire());
  first.OnActivate([&] { ++shows; });
  EXPECT_FALSE(second.Acquire());
  second.ActivateOther();
  // The show request arrives asynchronously, so the test polls for up to 2 s (200 × 10 ms) and
  // then checks that exactly one call came.
  for (int i = 0; i < 200 && shows == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(shows.load(), 1);
  first.Release();
  EXPECT_TRUE(second.Acquire()) << "a released lock goes to the next copy";
  // Once the second copy holds the lock, the first cannot take it back.
  EXPECT_FALSE(first.Acquire());
}

}  // namespace
}  // namespace veltrin::testing
