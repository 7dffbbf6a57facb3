/*
 * Checks MachineProtector, which seals and opens data with a 32-byte key kept in a file private to
 * its owner. Protect creates the key on first use, later protectors reuse it, and Unprotect never
 * creates one. Sealed data must round-trip, must differ on each call, and must fail with
 * ErrUnprotect when damaged, truncated or sealed under another key. A key file of the wrong size,
 * type or mode fails with ErrMachineKeyDamaged and is left as it was. The last tests race key
 * creation across forked processes and load a session file sealed under another key through
 * FileSessionStore.
 */
#include "platform/linux/machine_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "service/session_store.h"
#include "service/temp_dir.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

class MachineProtectorTest : public ::testing::Test {
protected:
  testing::TempDir dir;
  // keyPath is built from dir, which is declared first and so is constructed before it.
  fs::path keyPath = dir / kMachineKeyFile;
};

TEST_F(MachineProtectorTest, RoundTripCreatesAPrivateKeyOnce) {
  MachineProtector p(keyPath);
  // Plain texts cover empty, one byte and 70000 bytes. The run of 'k' must never appear in the
  // sealed output, so the text is not stored in the clear.
  for (std::string plain : {std::string(), std::string("x"), std::string(70000, 'k')}) {
    Result<std::string> sealed = p.Protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error().Text();
    EXPECT_EQ(sealed->find("kkkkkkkkkkkkkkkk"), std::string::npos);
    EXPECT_EQ(*p.Unprotect(*sealed), plain);
  }
  struct stat st {};
  ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
  // The key file must be mode 0600 and exactly 32 bytes long.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  std::string key = *base::ReadFile(keyPath);
  // A second protector (another process, a restart) uses the same key.
  MachineProtector again(keyPath);
  EXPECT_EQ(*again.Unprotect(*p.Protect("hello")), "hello");
  EXPECT_EQ(*base::ReadFile(keyPath), key);
  // Two seals of the same text must differ, so equal texts cannot be spotted by comparing sealed
  // data.
  EXPECT_NE(*p.Protect("same"), *p.Protect("same"));
}

TEST_F(MachineProtectorTest, ForeignOrDamagedDataFails) {
  testing::TempDir other;
  MachineProtector here(keyPath), there(other / kMachineKeyFile);
  std::string sealed = *here.Protect("session");
  std::string flipped = sealed;
  // Flips one bit in the middle of the sealed data. Separately, the first byte is set to 2 for the
  // unknown-format case.
  flipped[flipped.size() / 2] ^= 0x01;
  std::string badFormat = sealed;
  badFormat[0] = 2;
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"random bytes", "\x13\x9a\x01garbage-garbage-garbage-garbage-garbage-garbage"},
      {"empty", ""},
      {"one flipped bit", flipped},
      {"unknown format", badFormat},
      {"truncated", sealed.substr(0, sealed.size() - 1)},
      {"another machine's data", *there.Protect("session")},
  };
  for (const Case& c : cases) {
    Result<std::string> got = here.Unprotect(c.data);
    ASSERT_FALSE(got.ok()) << c.name;
    // Every kind of bad input, including data sealed under the other folder's key, must map to the
    // same ErrUnprotect.
    EXPECT_TRUE(errors::Is(got.error(), ErrUnprotect)) << c.name << ": " << got.error().Text();
  }
}

TEST_F(MachineProtectorTest, MissingKeyIsNotCreatedToOpenData) {
  MachineProtector p(keyPath);
  // With no key file, Unprotect fails with ErrNoMachineKey and must not create a key. A new key
  // could not open anything sealed before it.
  Result<std::string> got = p.Unprotect("anything at all, long enough to hold a nonce and a tag");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), ErrNoMachineKey)) << got.error().Text();
  EXPECT_FALSE(fs::exists(keyPath));
}

TEST_F(MachineProtectorTest, DamagedKeyIsAnErrorAndLeftAlone) {
  fs::create_directory(dir / "dir-key");
  fs::create_symlink(dir / "target", dir / "link-key");
  // The link points at a well-formed 32-byte file, so the refusal comes from it being a link, not
  // from the content.
  ASSERT_FALSE(base::WriteFileAtomic(dir / "target", std::string(32, 'k')));
  struct Case {
    const char* name;
    fs::path path;
    std::string content;  // written when not empty
  } cases[] = {
      {"short", dir / "short-key", std::string(31, 'k')},
      {"long", dir / "long-key", std::string(32, 'k') + "\n"},
      {"empty", dir / "empty-key", std::string()},
      {"directory", dir / "dir-key", std::string()},
      {"symbolic link", dir / "link-key", std::string()},
      {"readable by its group", dir / "shared-key", std::string(32, 'k')},
  };
  // The group-readable key is written by hand with mode 0640. The loop skips writing this one, the
  // directory and the link, since they are already in place.
  ASSERT_FALSE(base::WriteFileAtomic(dir / "shared-key", std::string(32, 'k'),
                                     fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read));
  for (const Case& c : cases) {
    if (c.path.filename() != "dir-key" && c.path.filename() != "link-key" && c.path.filename() != "shared-key") {
      ASSERT_FALSE(base::WriteFileAtomic(c.path, c.content));
    }
    MachineProtector p(c.path);
    Result<std::string> sealed = p.Protect("x");
    ASSERT_FALSE(sealed.ok()) << c.name;
    EXPECT_TRUE(errors::Is(sealed.error(), ErrMachineKeyDamaged)) << c.name << ": " << sealed.error().Text();
    EXPECT_FALSE(p.Unprotect("x").ok()) << c.name;
    // Regular files, checked without following links, must still hold what was written, so a
    // damaged key is never rewritten.
    if (fs::is_regular_file(fs::symlink_status(c.path))) {
      EXPECT_EQ(*base::ReadFile(c.path), c.content) << c.name;
    }
  }
}

TEST_F(MachineProtectorTest, ProcessesCreatingTheKeyAtOnceAgree) {
  // Six children race to create the key at once. Each seals its own text, writes it out and exits
  // 0 on success. The parent then opens every file with one protector, which works only if all
  // children ended with the same key.
  constexpr int kProcs = 6;
  std::vector<pid_t> kids;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      MachineProtector p(keyPath);
      Result<std::string> sealed = p.Protect("from " + std::to_string(i));
      bool ok = sealed.ok() && !base::WriteFileAtomic(dir / ("sealed-" + std::to_string(i)), *sealed);
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  MachineProtector p(keyPath);
  for (int i = 0; i < kProcs; ++i) {
    Result<std::string> plain = p.Unprotect(*base::ReadFile(dir / ("sealed-" + std::to_string(i))));
    ASSERT_TRUE(plain.ok()) << i << ": " << plain.error().Text();
    EXPECT_EQ(*plain, "from " + std::to_string(i));
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    // No name containing .tmp may remain after the racing writes.
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// theirs seals with the other folder's key but writes into this folder, as if the session file had
// been copied from another machine.
TEST_F(MachineProtectorTest, SessionFromAnotherMachineDoesNotLoad) {
  testing::TempDir other;
  MachineProtector here(keyPath), there(other / kMachineKeyFile);
  service::FileSessionStore theirs(there, dir / service::kSessionFile);
  service::SessionState wanted{
      true, false, true, "[Interface]\nPrivateKey = k\n", "10.66.0.2/32", "198.51.100.7:51820"};
  ASSERT_FALSE(theirs.SaveSession(wanted));
  EXPECT_EQ(*theirs.LoadSession(), wanted);
  // Make sure this machine has a key of its own, then read the copied file.
  ASSERT_TRUE(here.Protect("").ok());
  service::FileSessionStore ours(here, dir / service::kSessionFile);
  Result<service::SessionState> got = ours.LoadSession();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(errors::Is(got.error(), ErrUnprotect));
  // The private key text from the session must not appear anywhere in the file.
  EXPECT_EQ(base::ReadFile(dir / service::kSessionFile)->find("PrivateKey"), std::string::npos);
}

}  // namespace
}  // namespace veltrin::platform::linux
