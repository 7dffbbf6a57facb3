/*
 * Checks how the service finds and prepares its data directory on Linux. DataDir turns
 * STATE_DIRECTORY into one absolute, normalized path. EnsureDataDir creates or repairs it as a
 * directory private to its owner, and refuses links, plain files and parents that lead elsewhere.
 * ExeDir names the folder of the running test binary. Each case sets STATE_DIRECTORY through an
 * EnvGuard for just that call, so no case sees another's value.
 */
#include "platform/linux/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform_linux/env_guard.h"
#include "service/temp_dir.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

// Uses lstat so a symbolic link reports its own mode rather than its target's, and keeps the
// permission, setuid, setgid and sticky bits. A failed lstat is recorded as a test failure and
// yields 0, because st starts zeroed.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataDir, FromStateDirectory) {
  const std::string cwd = fs::current_path().string();
  // Table of STATE_DIRECTORY values and the expected path. Unset or empty falls back to
  // /var/lib/veltrin, and a colon list yields its first entry. A trailing slash and ./.. parts are
  // normalized away. A relative value is resolved against the working directory, so "relative" run
  // from /home/u gives /home/u/relative.
  struct Case {
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {std::nullopt, "/var/lib/veltrin"},
      {"", "/var/lib/veltrin"},
      {"/var/lib/veltrin-a:/var/lib/veltrin-b", "/var/lib/veltrin-a"},
      {"/srv/state/", "/srv/state"},
      {"/srv/./x/../state", "/srv/state"},
      {"relative", cwd + "/relative"},
  };
  for (const Case& c : cases) {
    // The guard puts the earlier STATE_DIRECTORY back at the end of each iteration, so every case
    // starts from the test's own environment.
    testing::EnvGuard env("STATE_DIRECTORY", c.env);
    Result<std::string> dir = DataDir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, c.want) << c.env.value_or("(unset)");
  }
}

// Fixture whose ensure helper points STATE_DIRECTORY at one path only for the single EnsureDataDir
// call.
class EnsureDataDirTest : public ::testing::Test {
protected:
  Result<std::string> ensure(const fs::path& p) {
    testing::EnvGuard env("STATE_DIRECTORY", p.string());
    return EnsureDataDir();
  }
  testing::TempDir tmp;
};

TEST_F(EnsureDataDirTest, CreatesAPrivateDirectory) {
  fs::path p = tmp / "state";
  Result<std::string> got = ensure(p);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, p.string());
  EXPECT_EQ(modeOf(p), 0700u);
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // Owner must be the effective uid, since this process creates the directory.
  EXPECT_EQ(st.st_uid, ::geteuid());
  // A second call finds it as it should be.
  EXPECT_TRUE(ensure(p).ok());
}

TEST_F(EnsureDataDirTest, RepairsTheModeOfAnExistingDirectory) {
  // Modes cover too open (0777, 0755), missing owner write (0500) and an added sticky bit (01700).
  // Each must come back as exactly 0700, so extra bits are cleared as well as missing owner bits
  // added.
  for (mode_t mode : {0777u, 0755u, 0500u, 01700u}) {
    fs::path p = tmp / ("state-" + std::to_string(mode));
    // mkdir then chmod, because the umask trims mkdir's mode and could keep 0777 from being set.
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    ASSERT_TRUE(ensure(p).ok()) << mode;
    EXPECT_EQ(modeOf(p), 0700u) << mode;
  }
}

TEST_F(EnsureDataDirTest, RefusesWhatIsNotAPlainDirectoryInPlace) {
  fs::create_directory(tmp / "elsewhere");
  // The target is made world-writable so the check at the end can show that the mode of what a
  // link points at was not touched.
  fs::permissions(tmp / "elsewhere", fs::perms::all);
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "link");
  std::ofstream(tmp / "file") << "x";
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "parent-link");
  struct Case {
    const char* name;
    fs::path path;
    Error want;  // empty: some other error
  } cases[] = {
      {"symbolic link to a directory", tmp / "link", ErrDataDirNotPlain},
      {"regular file", tmp / "file", ErrDataDirNotPlain},
      {"symbolic link above it", tmp / "parent-link" / "state", ErrDataDirMoved},
      {"missing parent", tmp / "missing" / "state", Error()},
  };
  // Where a case names an error kind, that kind is checked. The missing-parent case only has to
  // fail, and the check at the end confirms nothing was created for it.
  for (const Case& c : cases) {
    Result<std::string> got = ensure(c.path);
    ASSERT_FALSE(got.ok()) << c.name;
    if (c.want) {
      EXPECT_TRUE(errors::Is(got.error(), c.want)) << c.name << ": " << got.error().Text();
    }
  }
  EXPECT_EQ(errors::Is(ensure(tmp / "link").error(), ErrDataDirNotPlain), true);
  // The exact error texts are pinned here, so any change to them shows up in this test.
  EXPECT_EQ(ErrDataDirNotPlain.Text(), "data directory is not a plain directory");
  EXPECT_EQ(ErrDataDirMoved.Text(), "data directory jumped to an unexpected location");
  // The link's target was left as it was.
  EXPECT_EQ(modeOf(tmp / "elsewhere"), 0777u);
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

// ExeDir must be absolute and must hold this very test binary, platform_linux_service_test.
TEST(ExeDir, IsTheFolderOfThisProgram) {
  std::string dir = ExeDir();
  EXPECT_TRUE(fs::path(dir).is_absolute()) << dir;
  EXPECT_TRUE(fs::exists(fs::path(dir) / "platform_linux_service_test")) << dir;
}

}  // namespace
}  // namespace veltrin::platform::linux
