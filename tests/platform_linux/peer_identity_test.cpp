/*
 * Checks how the Linux service names and admits the processes that connect to it. Users become
 * SIDs of the form S-1-22-1-<uid>. Login uids come from each process's loginuid file under a proc
 * root, and the installer's uid is kept in a file in the data directory. AuthorizeCaller first
 * checks the caller against an allowed-user list, by default root, the installer and logind's
 * logged-on users. It then admits a process that runs in the caller's own session or executes one
 * of the installed files. FakeSystem readers log each question they get, so the order of checks is
 * pinned. A real Unix socket then carries the kernel's uid and pid into Authorize.
 */
#include "platform/linux/peer_identity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "base/files.h"
#include "platform/linux/unix_socket.h"
#include "service/auth.h"
#include "service/temp_dir.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first. An ASSERT failing inside this void helper ends only the
// helper, not the calling test.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_FALSE(base::WriteFileAtomic(p, text));
}

TEST(PeerIdentity, UsersAsSIDs) {
  // The uid follows the fixed S-1-22-1- prefix. 4294967294, the largest uid below (uid_t)-1, must
  // still give a SID that validSID accepts.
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
  // Only decimal text counts, with an optional trailing newline, and 0 is a real uid. 4294967295
  // for pid 1 gives nothing. So do a missing file, garbage, a negative number, an empty file and a
  // pid with no folder at all.
  struct Case {
    pid_t pid;
    std::optional<uid_t> want;
  } cases[] = {{1, std::nullopt},  {10, 1000},         {11, 1000}, {13, std::nullopt}, {14, std::nullopt},
               {15, std::nullopt}, {16, std::nullopt}, {17, 0},    {99, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(processLoginUid(c.pid, proc.path()), c.want) << c.pid;

  // The gate's list starts with root and the installer; the rest comes from logind alone.
  testing::TempDir data;
  // The installer file is written first, so its uid, 1005, has a known place in the list.
  ASSERT_FALSE(WriteInstallerUid(data.path(), 1005));
  std::vector<std::string> allowed = allowedUserSIDs(data.path());
  ASSERT_GE(allowed.size(), 2u);
  EXPECT_EQ(allowed[0], "S-1-22-1-0");
  EXPECT_EQ(allowed[1], "S-1-22-1-1005");
  // Whatever follows the first two entries must equal logind's list exactly, in the same order.
  EXPECT_EQ(std::vector<std::string>(allowed.begin() + 2, allowed.end()), loggedOnUserSIDs());
}

TEST(PeerIdentity, InstallerFile) {
  testing::TempDir data;
  ASSERT_FALSE(WriteInstallerUid(data.path(), 1000));
  // The file holds the bare decimal uid, with no newline.
  EXPECT_EQ(*base::ReadFile(data / kInstallerFile), "1000");
  EXPECT_EQ(ReadInstallerUid(data.path()), 1000u);
  // Surrounding whitespace is allowed, so " 1001\n" reads as 1001. Everything else fails: empty
  // text, letters, a sign, (uid_t)-1, a value beyond 32 bits, two numbers and a SID.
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
  // The expected owner is the login uid when this process has one, otherwise the real uid. Root
  // records no file.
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
  // Read reports end of file and every other call succeeds, so nothing in its I/O gives a reason
  // to refuse it.
  Result<size_t> Read(std::span<std::uint8_t>) override { return errors::ErrEOF; }
  Error Write(std::span<const std::uint8_t>) override { return {}; }
  Error SetDeadline(base::Clock::time_point) override { return {}; }
  void Close() override {}
};

// A listener in a temporary folder and one connection from this process to it.
class SocketTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The socket is created with kServiceSocketMode, which the socket test expects to come out as
    // 0666.
    Result<std::unique_ptr<UnixListener>> l = UnixListener::Listen((dir / "s.sock").string(), kServiceSocketMode);
    ASSERT_TRUE(l.ok()) << l.error().Text();
    listener = std::move(*l);
  }
  // Dials from a helper thread while this thread blocks in AcceptUnix, and joins before returning
  // so the dial's results are in place. A failed accept returns nullptr after recording the
  // failure.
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

// Readers that answer from tables and note what they were asked.
struct FakeSystem {
  std::optional<uid_t> installer;
  std::set<uid_t> loggedOn;
  std::map<pid_t, uid_t> sessions;  // pid -> the user of its logind session
  std::map<pid_t, FileId> images;
  // asked records each reader call in order, so a test checks both which facts were read and which
  // were never needed.
  std::vector<std::string> asked;

  // The readers are given in the aggregate's field order. They answer the installer uid, whether a
  // uid is logged on, whether a pid runs in that uid's session, and the file identity of a pid's
  // executable.
  CallerReaders readers() {
    return {
        [this](const fs::path&) {
          asked.push_back("installer");
          return installer;
        },
        [this](uid_t uid) {
          asked.push_back("logged on " + std::to_string(uid));
          return loggedOn.count(uid) > 0;
        },
        [this](pid_t pid, uid_t uid) {
          asked.push_back("session " + std::to_string(pid));
          auto it = sessions.find(pid);
          // A process counts as in the caller's session only when its entry names that very uid.
          return it != sessions.end() && it->second == uid;
        },
        [this](pid_t pid) -> std::optional<FileId> {
          asked.push_back("image " + std::to_string(pid));
          auto it = images.find(pid);
          if (it == images.end()) return std::nullopt;
          return it->second;
        },
    };
  }
};

// Any path works, since the fake readers ignore the folder they are handed.
Result<std::string> someDir() { return std::string("/nonexistent"); }

// The decision production runs, on every kind of caller: the gate with its default list (root,
// the installer, logind's logged-on users) and with a given one, then the caller's own session
// or the installed file it runs.
TEST(AuthorizeCaller, GateFirstThenOwnSessionOrInstalledFile) {
  testing::TempDir dir;
  const fs::path installed = dir / "veltrin-cli";
  const fs::path copy = dir / "copy-of-veltrin-cli";
  put(installed, "program");
  put(copy, "program");
  // The two files have the same content but different identities, so admission depends on which
  // file a process runs, not on what the file holds.
  const FileId installedId = *fileIdOf(installed), copyId = *fileIdOf(copy);
  const std::vector<std::string> installedFiles = {(dir / "veltrin").string(), installed.string()};
  constexpr uid_t kInstaller = 1000, kLoggedOn = 1001, kLingering = 1002, kStranger = 4242;
  constexpr pid_t kInstalledProgram = 10, kCopy = 11, kOwnSession = 12, kOtherSession = 13, kUnreadable = 14;

  using Users = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    uid_t uid;
    pid_t pid;
    Users allowed;  // none: the default list
    bool served;
    std::vector<std::string> asked;
  };
  // The reads expected show the order. The installer is read first for the default list. logind is
  // asked only when the caller is neither root nor the installer. The session comes next, and the
  // executable only when the session check fails. Root reads nothing and is admitted even running
  // the copy. A caller missing from a given list is refused before any read. A lingering user who
  // is not logged on is stopped at the gate, even running the installed file.
  const std::vector<Case> cases = {
      {"root reads nothing", 0, kCopy, std::nullopt, true, {}},
      {"installer without a session, installed file",
       kInstaller,
       kInstalledProgram,
       std::nullopt,
       true,
       {"installer", "session 10", "image 10"}},
      {"installer without a session, another program",
       kInstaller,
       kCopy,
       std::nullopt,
       false,
       {"installer", "session 11", "image 11"}},
      {"installer in its own session", kInstaller, kOwnSession, std::nullopt, true, {"installer", "session 12"}},
      {"logged-on user, installed file",
       kLoggedOn,
       kInstalledProgram,
       std::nullopt,
       true,
       {"installer", "logged on 1001", "session 10", "image 10"}},
      {"logged-on user in its own session",
       kLoggedOn,
       kOwnSession,
       std::nullopt,
       true,
       {"installer", "logged on 1001", "session 12"}},
      {"logged-on user in another user's session",
       kLoggedOn,
       kOtherSession,
       std::nullopt,
       false,
       {"installer", "logged on 1001", "session 13", "image 13"}},
      {"logged-on user, executable unreadable",
       kLoggedOn,
       kUnreadable,
       std::nullopt,
       false,
       {"installer", "logged on 1001", "session 14", "image 14"}},
      {"lingering user, installed file",
       kLingering,
       kInstalledProgram,
       std::nullopt,
       false,
       {"installer", "logged on 1002"}},
      {"stranger in a session of its own",
       kStranger,
       kOwnSession,
       std::nullopt,
       false,
       {"installer", "logged on 4242"}},
      {"listed user, installed file",
       kStranger,
       kInstalledProgram,
       Users{{UidSID(kStranger)}},
       true,
       {"session 10", "image 10"}},
      {"unlisted installer", kInstaller, kOwnSession, Users{{UidSID(0)}}, false, {}},
      {"root left off a given list", 0, kCopy, Users{{UidSID(kInstaller)}}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem sys;
    sys.installer = kInstaller;
    sys.loggedOn = {kLoggedOn};
    // Each process's session belongs to the caller asking, except the "other" one.
    sys.sessions = {{kOwnSession, c.uid}, {kOtherSession, kStranger + 1}};
    // kOwnSession and kOtherSession run the copy, so they can only be admitted through the
    // session. kUnreadable has no image at all.
    sys.images = {{kInstalledProgram, installedId}, {kCopy, copyId}, {kOwnSession, copyId}, {kOtherSession, copyId}};
    AuthorizeOptions opts;
    opts.dataDir = someDir;
    // A given list replaces the default, so neither the installer file nor logind is read.
    if (c.allowed) opts.allowedUsers = [list = *c.allowed](const fs::path&) { return list; };
    opts.installed = installedFiles;
    opts.read = sys.readers();
    Error err = AuthorizeCaller(c.uid, c.pid, opts);
    EXPECT_EQ(!err, c.served) << err.Text();
    if (err) {
      // Every refusal reads just "unauthorized", whichever check stopped it.
      EXPECT_EQ(err.Text(), "unauthorized");
    }
    EXPECT_EQ(sys.asked, c.asked);
  }

  // A data folder that cannot be found keeps the gate shut.
  AuthorizeOptions noDir;
  noDir.dataDir = []() -> Result<std::string> { return errors::New("no dir"); };
  noDir.installed = installedFiles;
  FakeSystem sys;
  noDir.read = sys.readers();
  Error err = AuthorizeCaller(kInstaller, kOwnSession, noDir);
  EXPECT_TRUE(errors::Is(err, service::ErrUnauthorized)) << err.Text();
}

// The check on a real connection: the kernel's uid and pid of this very process reach the
// decision, and the system's own readers find its executable.
TEST_F(SocketTest, AuthorizesTheCallingProcess) {
  std::unique_ptr<ipc::Conn> client;
  auto server = acceptFrom([&] {
    auto c = DialUnix(base::Context::Background(), (dir / "s.sock").string(), std::nullopt);
    ASSERT_TRUE(c.ok());
    client = std::move(*c);
  });
  ASSERT_TRUE(server);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s.sock").c_str(), &st), 0);
  // Mode 0666 lets any local user connect, so who gets served rests on Authorize, not on the file
  // mode.
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // The test's own executable, read through /proc/self/exe, plays the installed file.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string me = UidSID(::getuid());
  auto listed = [](std::vector<std::string> sids) { return [sids](const fs::path&) { return sids; }; };
  struct Case {
    const char* name;
    std::vector<std::string> allowed;
    std::vector<std::string> installed;
    bool served;
  };
  for (const Case& c : {Case{"not admitted, installed file", {}, {self}, false},
                        Case{"admitted, installed file", {me}, {"/opt/other", self}, true},
                        Case{"admitted, another program", {me}, {"/opt/other"}, ::getuid() == 0}}) {
    SCOPED_TRACE(c.name);
    AuthorizeOptions opts;
    opts.dataDir = someDir;
    opts.allowedUsers = listed(c.allowed);
    opts.installed = c.installed;
    std::vector<std::pair<pid_t, uid_t>> seen;
    // The session reader always answers no, so only the executable check can admit the caller. It
    // records the pid and uid it was given.
    opts.read.inSession = [&seen](pid_t pid, uid_t uid) {
      seen.emplace_back(pid, uid);
      return false;
    };
    Error err = Authorize(opts)(*server);
    EXPECT_EQ(!err, c.served) << err.Text();
    // Every pid and uid handed on must be this process's own, taken from the connection.
    for (auto [pid, uid] : seen) {
      EXPECT_EQ(pid, ::getpid());
      EXPECT_EQ(uid, ::getuid());
    }
  }
}

TEST_F(SocketTest, UnknownConnectionsAndVanishedCallersAreRefused) {
  MemoryConn mem;
  // A connection that is not a Unix socket has no peer to identify and must be refused.
  EXPECT_TRUE(errors::Is(Authorize({someDir, nullptr, {"/"}, {}})(mem), service::ErrUnauthorized));

  // A child connects and is gone (and reaped) before the service looks at it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = DialUnix(base::Context::Background(), (dir / "s.sock").string(), std::nullopt);
    ::_exit(c.ok() ? 0 : 1);
  }
  // The child exits right after connecting and is reaped before Authorize looks at the connection,
  // so its pid no longer names a live process.
  Result<std::unique_ptr<UnixConn>> server = listener->AcceptUnix();
  ASSERT_TRUE(server.ok());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Error err = Authorize({nullptr, nullptr, {"/"}, {}})(**server);
  EXPECT_TRUE(errors::Is(err, service::ErrUnauthorized)) << err.Text();
}

}  // namespace
}  // namespace veltrin::platform::linux
