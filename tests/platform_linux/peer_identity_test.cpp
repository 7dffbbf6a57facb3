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

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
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
  } cases[] = {{1, std::nullopt}, {10, 1000}, {11, 1000}, {13, std::nullopt}, {14, std::nullopt},
               {15, std::nullopt}, {16, std::nullopt}, {17, 0}, {99, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(processLoginUid(c.pid, proc.path()), c.want) << c.pid;
  EXPECT_EQ(sorted(loggedOnUserSIDs(proc.path())), sorted({"S-1-22-1-1000", "S-1-22-1-1001", "S-1-22-1-0"}));
  EXPECT_TRUE(loggedOnUserSIDs(proc / "missing").empty());

  testing::TempDir data;
  ASSERT_FALSE(WriteInstallerUid(data.path(), 1005));
  std::vector<std::string> allowed = allowedUserSIDs(data.path(), proc.path());
  ASSERT_GE(allowed.size(), 2u);
  EXPECT_EQ(allowed[0], "S-1-22-1-0");
  EXPECT_EQ(allowed[1], "S-1-22-1-1005");
  EXPECT_EQ(sorted({allowed.begin() + 2, allowed.end()}), sorted({"S-1-22-1-1000", "S-1-22-1-1001", "S-1-22-1-0"}));
}

TEST(PeerIdentity, InstallerFile) {
  testing::TempDir data;
  ASSERT_FALSE(WriteInstallerUid(data.path(), 1000));
  EXPECT_EQ(*base::ReadFile(data / kInstallerFile), "1000");
  EXPECT_EQ(ReadInstallerUid(data.path()), 1000u);
  struct Case {
    std::string content;
    std::optional<uid_t> want;
  } cases[] = {{"1000", 1000}, {" 1001\n", 1001}, {"", std::nullopt}, {"abc", std::nullopt},
               {"-1", std::nullopt}, {"4294967295", std::nullopt}, {"99999999999", std::nullopt},
               {"10 20", std::nullopt}, {"S-1-5-21-1-2-3-1001", std::nullopt}};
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
  EXPECT_EQ(id->Interactive, processLoginUid(::getpid()).has_value());

  const std::string self = id->Image;
  const std::string sid = id->SID;
  auto noUsers = [](const fs::path&) { return std::vector<std::string>{}; };
  auto thisUser = [sid](const fs::path&) { return std::vector<std::string>{sid}; };
  auto data = []() -> Result<std::string> { return std::string("/nonexistent"); };
  struct Case {
    const char* name;
    AuthorizeOptions opts;
    bool ok;
  } cases[] = {
      {"this program installed", {nullptr, data, noUsers, {"/opt/other", self}}, true},
      {"not installed, no admitted user", {nullptr, data, noUsers, {"/opt/veltrin/veltrin"}}, false},
      {"not installed, admitted user", {nullptr, data, thisUser, {"/opt/veltrin/veltrin"}}, id->Interactive},
      {"data directory unknown", {nullptr, [] () -> Result<std::string> { return errors::New("no dir"); }, thisUser, {self}}, false},
  };
  for (Case& c : cases) {
    Error err = Authorize(std::move(c.opts))(*server);
    EXPECT_EQ(!err, c.ok) << c.name << ": " << err.Text();
    if (err) {
      EXPECT_TRUE(errors::Is(err, service::ErrUnauthorized)) << c.name;
    }
  }
}

TEST_F(SocketTest, DecisionFollowsTheIdentity) {
  auto installed = std::vector<std::string>{"/opt/veltrin/bin/veltrin-cli"};
  auto users = [](const fs::path&) { return std::vector<std::string>{"S-1-22-1-0", "S-1-22-1-1000"}; };
  auto data = []() -> Result<std::string> { return std::string("/nonexistent"); };
  struct Case {
    const char* name;
    PeerIdentity id;
    bool ok;
  } cases[] = {
      {"installed cli as a stranger", {4242, 1, UidSID(4242), "/opt/veltrin/bin/veltrin-cli", false}, true},
      {"admitted user in a login session", {1000, 1, UidSID(1000), "/usr/bin/python3", true}, true},
      {"admitted user without a session", {1000, 1, UidSID(1000), "/usr/bin/python3", false}, false},
      {"copy of the cli elsewhere, stranger", {4242, 1, UidSID(4242), "/tmp/veltrin-cli", true}, false},
  };
  MemoryConn conn;
  for (const Case& c : cases) {
    PeerIdentity id = c.id;
    auto identify = [id](ipc::Conn&) -> Result<PeerIdentity> { return id; };
    Error err = Authorize({identify, data, users, installed})(conn);
    EXPECT_EQ(!err, c.ok) << c.name;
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
