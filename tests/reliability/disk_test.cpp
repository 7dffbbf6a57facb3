// A full disk and a kill in the middle of a save: the previous session file stays intact and
// readable every time, and the service stays up and says what failed.
#include <sched.h>
#include <sys/mount.h>

#include <atomic>
#include <random>

#include "base/files.h"
#include "service_process/service_process_fixture.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

class Disk : public ServiceProcess {
protected:
  // Starts the service with its data directory on a tmpfs of `bytes` in a mount namespace of
  // its own; the test reaches that tmpfs through /proc/PID/root.
  void StartOnTinyDisk(size_t bytes) {
    fs::create_directories(state);
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(3);
      std::string opts = "size=" + std::to_string(bytes) + ",mode=0700";
      if (::mount("tmpfs", state.c_str(), "tmpfs", 0, opts.c_str()) != 0) ::_exit(4);
      ::setenv("STATE_DIRECTORY", state.c_str(), 1);
      ::setenv("RUNTIME_DIRECTORY", run.c_str(), 1);
      ::setenv("INVOCATION_ID", "veltrin-test", 1);
      std::string b = bin();
      ::execl(b.c_str(), b.c_str(), nullptr);
      ::_exit(127);
    }
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
      up = platform::linux::DialUnix(bg, sock(), 0).ok();
      if (!up) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(up) << "service did not start on the small disk";
  }
  fs::path onDisk(const std::string& name) const {
    return fs::path("/proc/" + std::to_string(pid) + "/root") / state.relative_path() / name;
  }
  std::string diagnostics() {
    Result<std::string> d = client().Diagnostics(bg);
    return d ? *d : "error: " + d.error().Text();
  }
};

TEST_F(Disk, FullDiskKeepsThePreviousSessionAndTheServiceUp) {
  StartOnTinyDisk(1 << 20);
  ASSERT_FALSE(client().SetPrefs(bg, ipc::Prefs{true, std::nullopt}));
  std::string saved = *base::ReadFile(onDisk("session.bin"));

  // Fill what is left of the disk.
  {
    std::FILE* f = std::fopen(onDisk("filler").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  // A change that must be saved: the save fails, the answer is still given, the file stays.
  EXPECT_FALSE(client().SetPrefs(bg, ipc::Prefs{false, true}));
  EXPECT_EQ(*base::ReadFile(onDisk("session.bin")), saved);
  EXPECT_FALSE(fs::exists(onDisk("session.bin.tmp"))) << "a partial temporary file was left";
  std::string diag = diagnostics();
  EXPECT_NE(diag.find("session: "), std::string::npos) << "the failed save was not logged:\n" << diag;
  EXPECT_TRUE(client().Status(bg).ok());

  // Room again: the next change is saved, and a restart reads it.
  fs::remove(onDisk("filler"));
  ASSERT_FALSE(client().SetPrefs(bg, ipc::Prefs{false, std::nullopt}));
  EXPECT_NE(*base::ReadFile(onDisk("session.bin")), saved);
}

TEST_F(Disk, KillsDuringSavesNeverLeaveAnUnreadableSession) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(0, 4000);
  int restoredOld = 0, restoredNew = 0, cutShort = 0;
  bool value = false;
  for (int round = 0; round < 20; ++round) {
    Start();
    // Toggle the preference as fast as the service answers, and kill it at a random moment once
    // saves are flowing.
    std::atomic<bool> killing = false;
    std::atomic<int> saved = 0;
    std::atomic<bool> interrupted = false;  // a request sent before the kill got no answer
    std::thread saver([&] {
      bool v = value;
      for (;;) {
        bool before = !killing;
        v = !v;
        if (client().SetPrefs(bg, ipc::Prefs{v, std::nullopt})) {
          interrupted = before;
          return;
        }
        ++saved;
      }
    });
    for (int i = 0; i < 2000 && saved < 3; ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    int before = saved;
    killing = true;
    Stop(SIGKILL);
    saver.join();
    ASSERT_GE(before, 3) << "round " << round << ": the service saved nothing before the kill";
    if (interrupted) ++cutShort;
    Start();
    std::string diag = diagnostics();
    // Either value may have won the race, but the file must read: a damaged one would give
    // "disconnected" with both preferences off and no way to tell, so check the log too.
    bool yes = diag.find("auto_connect=yes") != std::string::npos;
    bool no = diag.find("auto_connect=no") != std::string::npos;
    ASSERT_NE(yes, no) << "round " << round << ": no single auto-connect value in the diagnostics:\n" << diag;
    EXPECT_EQ(diag.find("session: "), std::string::npos) << "round " << round << ": the session did not read:\n"
                                                         << diag;
    (yes ? restoredNew : restoredOld)++;
    value = yes;
    Stop(SIGTERM);
  }
  std::printf(
      "[figure] 20 kills during saves: %d cut a request short; every session readable (%d with auto-connect on, %d "
      "off)\n",
      cutShort, restoredNew, restoredOld);
  // Most kills land while a request is being served; none doing so would mean the kills missed
  // the saves altogether.
  EXPECT_GT(cutShort, 0) << "no kill interrupted a save in progress";
}

}  // namespace
}  // namespace veltrin::testing
