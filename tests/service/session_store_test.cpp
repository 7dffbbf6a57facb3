/*
 * Tests the session file: encodeSession and decodeSession map SessionState to and from JSON, and
 * FileSessionStore seals that JSON through a protector before writing it, here a fake that
 * prefixes the machine's name. Unusable files must fail to load and stay unchanged, and failed
 * saves must keep the previous session.
 */
#include "service/session_store.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "platform/fake/protector.h"
#include "service/temp_dir.h"

namespace veltrin::service {
namespace {

namespace fs = std::filesystem;

// Seals by prefixing the machine's name; another machine's file, or anything else, fails.
class NamedMachine : public platform::fake::TaggedProtector {
public:
  explicit NamedMachine(std::string name) : TaggedProtector("sealed-by:" + std::move(name) + ":") {}
};

// Fields in order: Want, AutoConnect, KillSwitch, the wg config text, address and endpoint,
// matching the key order of the encoding below.
const SessionState kWanted{true, true, false, "[Interface]\nPrivateKey = k\n", "10.66.0.2/32", "198.51.100.7:51820"};

TEST(SessionEncoding, NothingWantedWritesOnlyTheThreeFlags) {
  SessionState s;
  s.AutoConnect = true;
  // With Want false and the strings empty only the three flags appear; kWanted adds the three
  // string members after them.
  EXPECT_EQ(encodeSession(s), R"({"want":false,"auto_connect":true,"kill_switch":false})");
  EXPECT_EQ(encodeSession(kWanted),
            R"({"want":true,"auto_connect":true,"kill_switch":false,"wg":"[Interface]\nPrivateKey = k\n",)"
            R"("address":"10.66.0.2/32","endpoint":"198.51.100.7:51820"})");
}

TEST(SessionEncoding, DecodeToleratesLaterVersionsAndLetterCase) {
  struct Case {
    const char* json;
    bool ok;
    SessionState want;
  } cases[] = {
      {R"({"want":true,"auto_connect":false,"kill_switch":true,"future":{"x":1}})",
       true,
       {true, false, true, "", "", ""}},
      {R"({"WANT":true,"Kill_Switch":true,"Endpoint":"198.51.100.7:51820"})",
       true,
       {true, false, true, "", "", "198.51.100.7:51820"}},
      {R"({})", true, {}},
      {R"({"want":"yes"})", false, {}},
      {R"([1])", false, {}},
      {"not json", false, {}},
  };
  for (const Case& c : cases) {
    SessionState s;
    Error err = decodeSession(c.json, s);
    EXPECT_EQ(!err, c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(s, c.want) << c.json;
    }
  }
}

class SessionStoreTest : public ::testing::Test {
protected:
  // Members initialize in declaration order; the store refers to machine and path, so it must stay
  // last.
  testing::TempDir dir;
  fs::path path = dir / kSessionFile;
  NamedMachine machine{"a"};
  FileSessionStore store{machine, path};
};

// A missing file counts as never having saved: LoadSession succeeds with the default state instead
// of failing.
TEST_F(SessionStoreTest, MissingFileIsTheZeroState) {
  Result<SessionState> s = store.LoadSession();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(*s, SessionState{});
}

TEST_F(SessionStoreTest, SaveThenLoadAndReplace) {
  ASSERT_FALSE(store.SaveSession(kWanted));
  EXPECT_EQ(*base::ReadFile(path), "sealed-by:a:" + encodeSession(kWanted));
  EXPECT_EQ(*store.LoadSession(), kWanted);
  SessionState off;
  off.KillSwitch = true;
  ASSERT_FALSE(store.SaveSession(off));
  EXPECT_EQ(*store.LoadSession(), off);
  // No temporary file is left behind after the replace, and the file is readable and writable by
  // its owner only.
  EXPECT_FALSE(fs::exists(dir / "session.bin.tmp"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SessionStoreTest, UnusableFilesAreErrorsAndStayUntouched) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"random bytes", std::string("\x8f\x01\xfe\x00garbage", 11)},
      {"another machine's file", "sealed-by:b:" + encodeSession(kWanted)},
      {"sealed but not a session", "sealed-by:a:[\"no\"]"},
      {"empty file", ""},
  };
  // Each unusable file must fail to load and keep its bytes as they were; an empty file counts as
  // unusable, unlike a missing one.
  for (const Case& c : cases) {
    ASSERT_FALSE(base::WriteFileAtomic(path, c.content));
    EXPECT_FALSE(store.LoadSession().ok()) << c.name;
    EXPECT_EQ(*base::ReadFile(path), c.content) << c.name;
  }
}

TEST_F(SessionStoreTest, ExtraMemberInSealedFileLoads) {
  ASSERT_FALSE(base::WriteFileAtomic(path, R"(sealed-by:a:{"want":true,"wg":"x","later":[1,2]})"));
  Result<SessionState> s = store.LoadSession();
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_TRUE(s->Want);
  EXPECT_EQ(s->WGQuick, "x");
}

TEST_F(SessionStoreTest, ReadErrorOtherThanMissingIsReturned) {
  // A directory at the path makes reading fail for a reason other than absence, and that must
  // surface instead of becoming the default state.
  fs::create_directory(path);
  EXPECT_FALSE(store.LoadSession().ok());
}

TEST_F(SessionStoreTest, FailedSaveKeepsThePreviousSession) {
  ASSERT_FALSE(store.SaveSession(kWanted));
  machine.failProtect = true;
  Error err = store.SaveSession(SessionState{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "protect failed");
  machine.failProtect = false;
  // A save that cannot be written (the temporary name is taken by a directory) also keeps it.
  fs::create_directory(dir / "session.bin.tmp");
  ASSERT_FALSE(base::WriteFileAtomic(dir / "session.bin.tmp" / "busy", "x"));
  EXPECT_TRUE(store.SaveSession(SessionState{}));
  EXPECT_EQ(*store.LoadSession(), kWanted);
}

}  // namespace
}  // namespace veltrin::service
