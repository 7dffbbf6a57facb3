// WriteFileAtomic puts the data on disk before the new file takes the target's name, and the
// rename after it. This program stands in for fsync (and passes each call on) to see what was
// synced and when.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"

namespace {

namespace fs = std::filesystem;

struct Sync {
  std::string path;       // what the descriptor named
  bool targetHadNewData;  // whether the target already held the new text at that moment
};
std::mutex syncMu;
std::vector<Sync> syncs;
fs::path watched;
std::string newText;

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  char buf[4096];
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  if (!watched.empty()) {
    std::error_code ec;
    bool now = false;
    if (fs::exists(watched, ec)) {
      veltrin::Result<std::string> cur = veltrin::base::ReadFile(watched);
      now = cur && *cur == newText;
    }
    std::lock_guard lk(syncMu);
    syncs.push_back({path, now});
  }
  return real(fd);
}

namespace veltrin::base {
namespace {

TEST(WriteFileAtomic, SyncsTheFileBeforeTheRenameAndTheFolderAfter) {
  fs::path dir = fs::temp_directory_path() / ("vt-sync-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path target = fs::canonical(dir) / "session.bin";
  ASSERT_FALSE(WriteFileAtomic(target, "old"));
  watched = target;
  newText = "new state";
  syncs.clear();
  ASSERT_FALSE(WriteFileAtomic(target, newText));
  watched.clear();
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].path, target.string() + ".tmp");
  EXPECT_FALSE(syncs[0].targetHadNewData);
  EXPECT_EQ(syncs[1].path, target.parent_path().string());
  EXPECT_TRUE(syncs[1].targetHadNewData);
  fs::remove_all(dir);
}

TEST(WriteFileAtomic, NeverWritesThroughWhatSitsAtTheTemporaryName) {
  fs::path dir = fs::temp_directory_path() / ("vt-tmpname-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::path victim = dir / "victim";
  ASSERT_FALSE(WriteFileAtomic(victim, "precious", fs::perms::owner_all | fs::perms::others_read));
  fs::create_symlink(victim, dir / "out.tmp");
  ASSERT_FALSE(WriteFileAtomic(dir / "out", "data"));
  EXPECT_EQ(*ReadFile(victim), "precious");
  EXPECT_EQ(*ReadFile(dir / "out"), "data");
  EXPECT_FALSE(fs::is_symlink(dir / "out"));
  // The mode is what was asked for, whatever the umask.
  mode_t old = ::umask(0777);
  Error e = WriteFileAtomic(dir / "modes", "x", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ::umask(old);
  ASSERT_FALSE(e) << e.Text();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "modes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltrin::base
