// Checks that need root: refusing a data directory another account created, refusing a machine
// key another account owns, and identifying a caller that runs as another user outside any login
// session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "platform/linux/data_dir.h"
#include "platform/linux/machine_protector.h"
#include "platform/linux/peer_identity.h"
#include "platform/linux/unix_socket.h"
#include "platform_linux/env_guard.h"
#include "service/auth.h"
#include "service/temp_dir.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

class RootTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  }
  testing::TempDir tmp;
};

TEST_F(RootTest, EnsureDataDirRefusesADirectoryAnotherUserCreated) {
  fs::path p = tmp / "state";
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
  ASSERT_FALSE(base::WriteFileAtomic(p / "installer.sid", std::to_string(kNobody)));
  ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
  testing::EnvGuard env("STATE_DIRECTORY", p.string());
  Result<std::string> got = EnsureDataDir();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), ErrDataDirForeign)) << got.error().Text();
  // Left as it was found.
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Root's own directory with another group is simply put right.
  ASSERT_EQ(::chown(p.c_str(), 0, kNobody), 0);
  got = EnsureDataDir();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
}

TEST_F(RootTest, MachineKeyOwnedBySomeoneElseIsRefused) {
  fs::path key = tmp / kMachineKeyFile;
  ASSERT_FALSE(base::WriteFileAtomic(key, std::string(32, 'k')));
  ASSERT_EQ(::chown(key.c_str(), kNobody, kNobody), 0);
  MachineProtector p(key);
  Result<std::string> sealed = p.Protect("x");
  ASSERT_FALSE(sealed.ok());
  EXPECT_TRUE(errors::Is(sealed.error(), ErrMachineKeyDamaged)) << sealed.error().Text();
}

TEST_F(RootTest, CallerRunningAsAnotherUserWithoutASession) {
  fs::permissions(tmp.path(), fs::perms::all);
  const std::string sock = (tmp / "s.sock").string();
  Result<std::unique_ptr<UnixListener>> l = UnixListener::Listen(sock, kServiceSocketMode);
  ASSERT_TRUE(l.ok()) << l.error().Text();
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    auto c = DialUnix(base::Context::Background(), sock, std::nullopt);
    char b;
    (void)::read(hold[0], &b, 1);  // stay alive until the parent has looked
    ::_exit(c.ok() ? 0 : 1);
  }
  ::close(hold[0]);
  Result<std::unique_ptr<UnixConn>> conn = (*l)->AcceptUnix();
  ASSERT_TRUE(conn.ok());
  // The kernel's uid and pid of the child reach the decision; it has no logind session here.
  std::vector<std::pair<pid_t, uid_t>> seen;
  auto opts = [&seen](std::vector<std::string> admitted, std::vector<std::string> installed) {
    AuthorizeOptions o;
    o.dataDir = []() -> Result<std::string> { return std::string("/nonexistent"); };
    o.allowedUsers = [admitted](const fs::path&) { return admitted; };
    o.installed = std::move(installed);
    o.read.inSession = [&seen](pid_t pid, uid_t uid) {
      seen.emplace_back(pid, uid);
      return inSessionOf(pid, uid);
    };
    return o;
  };
  const std::vector<std::string> nobody = {"S-1-22-1-65534"}, rootOnly = {"S-1-22-1-0"};
  // Admitted but outside a session: served only while it runs an installed file.
  EXPECT_TRUE(errors::Is(Authorize(opts(nobody, {"/opt/veltrin/bin/veltrin"}))(**conn), service::ErrUnauthorized));
  EXPECT_FALSE(Authorize(opts(nobody, {"/proc/self/exe"}))(**conn));
  ASSERT_FALSE(seen.empty());
  for (auto [pid, uid] : seen) {
    EXPECT_EQ(pid, child);
    EXPECT_EQ(uid, kNobody);
  }
  // Not admitted: refused even though it runs an installed file.
  EXPECT_TRUE(errors::Is(Authorize(opts(rootOnly, {"/proc/self/exe"}))(**conn), service::ErrUnauthorized));

  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace veltrin::platform::linux
