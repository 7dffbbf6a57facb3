#include "platform/linux/peer_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "platform/linux/unix_socket.h"
#include "service/auth.h"
#include "service/temp_dir.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_FALSE(base::WriteFileAtomic(p, text));
}

TEST(PeerIdentity, UsersAsSIDs) {
  EXPECT_EQ(UidSID(1000), "S-1-22-1-1000");
  EXPECT_EQ(UidSID(0), "S-1-22-1-0");
  EXPECT_TRUE(service::validSID(UidSID(4294967294u)));
}

TEST(PeerIdentity, LoginUidsFromProc) {
  testing::TempDir proc;
  struct Entry {
    const char* name;
    const char* loginuid;  // null: no file
  } entries[] = {
      {"1", "4294967295"}, {"10", "1000"}, {"11", "1000\n"}, {"12", "1001"},   {"13", nullptr},
      {"14", "garbage"},   {"15", "-5"},   {"16", ""},       {"self", "1002"}, {"17", "0"},
  };
  for (const Entry& e : entries) {
    fs::create_directories(proc / e.name);
    if (e.loginuid) put(proc / e.name / "loginuid", e.loginuid);
  }
  struct Case {
    pid_t pid;
    std::optional<uid_t> want;
  } cases[] = {{1, std::nullopt},  {10, 1000},         {11, 1000}, {13, std::nullopt}, {14, std::nullopt},
               {15, std::nullopt}, {16, std::nullopt}, {17, 0},    {99, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(processLoginUid(c.pid, proc.path()), c.want) << c.pid;

  // The gate's list starts with root and the installer; the rest comes from logind alone.
  testing::TempDir data;
  ASSERT_FALSE(WriteInstallerUid(data.path(), 1005));
  std::vector<std::string> allowed = allowedUserSIDs(data.path());
  ASSERT_GE(allowed.size(), 2u);
  EXPECT_EQ(allowed[0], "S-1-22-1-0");
  EXPECT_EQ(allowed[1], "S-1-22-1-1005");
  EXPECT_EQ(std::vector<std::string>(allowed.begin() + 2, allowed.end()), loggedOnUserSIDs());
}

TEST(PeerIdentity, InstallerFile) {
  testing::TempDir data;
  ASSERT_FALSE(WriteInstallerUid(data.path(), 1000));
  EXPECT_EQ(*base::ReadFile(data / kInstallerFile), "1000");
  EXPECT_EQ(ReadInstallerUid(data.path()), 1000u);
  struct Case {
    std::string content;
    std::optional<uid_t> want;
  } cases[] = {{"1000", 1000},
               {" 1001\n", 1001},
               {"", std::nullopt},
               {"abc", std::nullopt},
               {"-1", std::nullopt},
               {"4294967295", std::nullopt},
               {"99999999999", std::nullopt},
               {"10 20", std::nullopt},
               {"S-1-5-21-1-2-3-1001", std::nullopt}};
  for (const Case& c : cases) {
    put(data / kInstallerFile, c.content);
    EXPECT_EQ(ReadInstallerUid(data.path()), c.want) << c.content;
  }
  fs::remove(data / kInstallerFile);
  EXPECT_EQ(ReadInstallerUid(data.path()), std::nullopt);

  // The installation records whoever logged in to run it; root or nobody records nothing.
  ASSERT_FALSE(recordInstallerOwner(data.path()));
  std::optional<uid_t> login = processLoginUid(::getpid());
  uid_t who = login ? *login : ::getuid();
  if (who == 0) {
    EXPECT_FALSE(fs::exists(data / kInstallerFile));
  } else {
    EXPECT_EQ(ReadInstallerUid(data.path()), who);
  }
}

// A connection of another kind cannot be identified.
class MemoryConn : public ipc::Conn {
public:
  Result<size_t> Read(std::span<std::uint8_t>) override { return errors::ErrEOF; }
  Error Write(std::span<const std::uint8_t>) override { return {}; }
  Error SetDeadline(base::Clock::time_point) override { return {}; }
  void Close() override {}
};

// A listener in a temporary folder and one connection from this process to it.
class SocketTest : public ::testing::Test {
protected:
  void SetUp() override {
    Result<std::unique_ptr<UnixListener>> l = UnixListener::Listen((dir / "s.sock").string(), kServiceSocketMode);
    ASSERT_TRUE(l.ok()) << l.error().Text();
    listener = std::move(*l);
  }
  std::unique_ptr<UnixConn> acceptFrom(const std::function<void()>& dial) {
    std::thread t(dial);
    Result<std::unique_ptr<UnixConn>> c = listener->AcceptUnix();
    t.join();
    EXPECT_TRUE(c.ok());
    return c ? std::move(*c) : nullptr;
  }
  testing::TempDir dir;
  std::unique_ptr<UnixListener> listener;
};

TEST_F(SocketTest, IdentifiesTheCallingProcess) {
  std::unique_ptr<ipc::Conn> client;
  auto server = acceptFrom([&] {
    auto c = DialUnix(base::Context::Background(), (dir / "s.sock").string(), std::nullopt);
    ASSERT_TRUE(c.ok());
    client = std::move(*c);
  });
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  Result<PeerIdentity> id = identityFromConn(*server);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id->Uid, ::getuid());
  EXPECT_EQ(id->Pid, ::getpid());
  EXPECT_EQ(id->SID, UidSID(::getuid()));
  EXPECT_EQ(id->Image, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(id->ImageFile, fileIdOf("/proc/self/exe"));
  EXPECT_EQ(id->Interactive, inSessionOf(::getpid(), ::getuid()));

  // The gate comes first: a caller whose user is not admitted is refused whatever it runs.
  const std::string self = id->Image;
  auto noUsers = [](const fs::path&) { return std::vector<std::string>{}; };
  auto thisUser = [sid = id->SID](const fs::path&) { return std::vector<std::string>{sid}; };
  auto data = []() -> Result<std::string> { return std::string("/nonexistent"); };
  EXPECT_TRUE(errors::Is(Authorize({nullptr, data, noUsers, {self}})(*server), service::ErrUnauthorized));
  EXPECT_FALSE(Authorize({nullptr, data, thisUser, {"/opt/other", self}})(*server));
  Error err =
      Authorize({nullptr, []() -> Result<std::string> { return errors::New("no dir"); }, thisUser, {self}})(*server);
  EXPECT_TRUE(errors::Is(err, service::ErrUnauthorized)) << err.Text();
}

TEST(AuthorizePeer, GateFirstThenInstalledFileOrOwnSession) {
  testing::TempDir dir;
  const fs::path installed = dir / "veltrin-cli";
  const fs::path copy = dir / "copy-of-veltrin-cli";
  put(installed, "program");
  put(copy, "program");
  const std::optional<FileId> installedId = fileIdOf(installed), copyId = fileIdOf(copy);
  ASSERT_TRUE(installedId && copyId);
  const std::vector<std::string> allowed = {UidSID(0), UidSID(1000)};
  const std::vector<std::string> installedFiles = {(dir / "veltrin").string(), installed.string()};
  struct Case {
    const char* name;
    PeerIdentity id;
    bool ok;
  } cases[] = {
      {"root, any program, no session", {0, 1, UidSID(0), "/usr/bin/python3", copyId, false}, true},
      {"admitted user running the installed file",
       {1000, 1, UidSID(1000), installed.string(), installedId, false},
       true},
      {"admitted user in its own session", {1000, 1, UidSID(1000), "/usr/bin/python3", copyId, true}, true},
      {"admitted user, other program, no session", {1000, 1, UidSID(1000), "/usr/bin/python3", copyId, false}, false},
      {"installed path text over another file", {1000, 1, UidSID(1000), installed.string(), copyId, false}, false},
      {"admitted user, executable unreadable", {1000, 1, UidSID(1000), installed.string(), std::nullopt, false}, false},
      {"stranger running the installed file", {4242, 1, UidSID(4242), installed.string(), installedId, false}, false},
      {"stranger in a session", {4242, 1, UidSID(4242), installed.string(), installedId, true}, false},
      {"SID that is not the uid's", {4242, 1, UidSID(1000), installed.string(), installedId, true}, false},
  };
  for (const Case& c : cases) {
    Error err = AuthorizePeer(c.id, allowed, installedFiles);
    EXPECT_EQ(!err, c.ok) << c.name;
    if (err) {
      EXPECT_EQ(err.Text(), "unauthorized") << c.name;
    }
  }
}

TEST_F(SocketTest, UnknownConnectionsAndVanishedCallersAreRefused) {
  MemoryConn mem;
  Result<PeerIdentity> id = identityFromConn(mem);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(errors::Is(id.error(), service::ErrUnauthorized));

  // A child connects and is gone (and reaped) before the service looks at it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = DialUnix(base::Context::Background(), (dir / "s.sock").string(), std::nullopt);
    ::_exit(c.ok() ? 0 : 1);
  }
  Result<std::unique_ptr<UnixConn>> server = listener->AcceptUnix();
  ASSERT_TRUE(server.ok());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  id = identityFromConn(**server);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(errors::Is(id.error(), service::ErrUnauthorized)) << id.error().Text();
  EXPECT_TRUE(errors::Is(Authorize({nullptr, nullptr, nullptr, {"/"}})(**server), service::ErrUnauthorized));
}

}  // namespace
}  // namespace veltrin::platform::linux
