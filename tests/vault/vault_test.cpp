/*
 * Checks the vault stack on Linux: a UserProtector seals item bytes with a per-user key file, a
 * FileStore keeps each sealed item as one file in its folder under a name derived from the item
 * key alone, and a CredentialVault on top reads and writes typed tokens and device records for one
 * backend string. Each VaultTest builds all three in a fresh temporary folder, with the key file
 * and the store's folder side by side under data/. The checks cover file modes, what counts as
 * corrupt, failed writes, racing key creation and where the standard folders come from.
 */
#include "vault/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "base/files.h"
#include "platform/fake/protector.h"
#include "platform/linux/user_protector.h"
#include "platform_linux/env_guard.h"

namespace veltrin::vault {
namespace {

namespace fs = std::filesystem;
using platform::linux::UserProtector;

// A folder made with mkdtemp under /tmp and removed with everything in it when the object goes;
// the error_code form of remove_all keeps the destructor from throwing if removal fails.
class TempDir {
public:
  TempDir() {
    char tmpl[] = "/tmp/veltrin-vault-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

private:
  fs::path path_;
};

// Only the permission bits, so the result compares directly with combinations such as owner_read |
// owner_write.
fs::perms modeOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// Sorted so that a listing compares with a fixed vector whatever order the directory yields its
// entries in.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using platform::fake::FailingProtector;

// Members are built in declaration order and each later one holds a pointer to the one before it:
// the store seals through the protector and the vault goes through the store.
class VaultTest : public ::testing::Test {
protected:
  TempDir tmp;
  UserProtector protector{tmp.Path() / "data" / "vault.key"};
  FileStore store{tmp.Path() / "data" / "vault", &protector};
  CredentialVault vault{&store, "api.example.net"};
};

// The file name depends on the item key only: stores in two different folders give the same name
// for one key, while two different keys give different names.
TEST(ItemFileName, HashesTheKeyOnly) {
  EXPECT_EQ(ItemFileName("tokens.api.example.net"), "1bc86b27f58c7474e38bedcef9cde5df.bin");
  EXPECT_EQ(ItemFileName("tokens.127.0.0.1:8443"), "cb1fc1a4a5707df0438baaa624109065.bin");
  FileStore a{"/one", nullptr}, b{"/two/three", nullptr};
  EXPECT_EQ(a.path("device.h").filename(), b.path("device.h").filename());
  EXPECT_NE(a.path("tokens.h1").filename(), a.path("tokens.h2").filename());
}

TEST_F(VaultTest, RoundTripLeavesOnlyTheSealedItem) {
  // An absent item is not an error: Get succeeds with an empty optional, and deleting it returns
  // no error either.
  Result<std::optional<std::string>> none = store.Get("tokens.api.example.net");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_FALSE(store.Delete("tokens.api.example.net"));

  const std::string secret = "refresh-token-0123456789";
  ASSERT_FALSE(store.Set("tokens.api.example.net", secret));
  Result<std::optional<std::string>> got = store.Get("tokens.api.example.net");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(**got, secret);

  const fs::path dir = tmp.Path() / "data" / "vault";
  // Only the one sealed item is in the folder; no temporary file is left beside it.
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"1bc86b27f58c7474e38bedcef9cde5df.bin"});
  // The store's folder and its parent are owner-only, and both the item and the key file are
  // read-write for the owner alone.
  EXPECT_EQ(modeOf(dir), fs::perms::owner_all);
  EXPECT_EQ(modeOf(tmp.Path() / "data"), fs::perms::owner_all);
  EXPECT_EQ(modeOf(store.path("tokens.api.example.net")), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(modeOf(tmp.Path() / "data" / "vault.key"), fs::perms::owner_read | fs::perms::owner_write);
  std::string onDisk = base::ReadFile(store.path("tokens.api.example.net")).value();
  // The stored bytes are sealed, so the plain secret never appears in them.
  EXPECT_EQ(onDisk.find(secret), std::string::npos);

  // An empty value is a value.
  ASSERT_FALSE(store.Set("empty.h", ""));
  // Get returns an optional holding an empty string, which differs from the empty optional of an
  // absent item.
  EXPECT_EQ(store.Get("empty.h")->value(), "");

  // After Delete, Get still succeeds but holds nothing.
  ASSERT_FALSE(store.Delete("tokens.api.example.net"));
  EXPECT_FALSE(store.Get("tokens.api.example.net")->has_value());
}

// Each case overwrites the real tokens item in place; every read must then fail with
// ErrCorruptItem, whose text starts with the fixed prefix. An item sealed under another user's key
// counts as corrupt just like damaged bytes.
TEST_F(VaultTest, ForeignOrDamagedItemsAreCorrupt) {
  TempDir otherHome;
  UserProtector otherUser(otherHome.Path() / "vault.key");
  FileStore otherStore(otherHome.Path() / "vault", &otherUser);
  ASSERT_FALSE(vault.SaveTokens(api::Tokens{.Access = "a", .Refresh = "r"}));
  ASSERT_FALSE(otherStore.Set("x", "y"));

  const std::string item = store.path("tokens.api.example.net");
  const std::string good = base::ReadFile(item).value();
  std::string flipped = good;
  // One bit in the middle of the sealed bytes; the other cases cut the item to its first 10 bytes
  // or empty it.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"another user's file", base::ReadFile(otherStore.path("x")).value()},
      {"one bit changed", flipped},
      {"cut short", good.substr(0, 10)},
      {"empty file", ""},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(base::WriteFileAtomic(item, content));
    Result<std::optional<std::string>> got = store.Get("tokens.api.example.net");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(errors::Is(got.error(), ErrCorruptItem));
    EXPECT_TRUE(got.error().Text().starts_with("vault: corrupt item\n")) << got.error().Text();
    // A corrupt item gives the typed vault no tokens rather than passing the error on.
    EXPECT_FALSE(vault.Tokens());
    EXPECT_TRUE(fs::exists(item));  // left until overwritten or deleted
  }
}

// Tokens need valid JSON with a refresh member that is a non-empty string; each case is stored raw
// under the tokens item and must yield no tokens.
TEST_F(VaultTest, TokensNeedARefreshToken) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no refresh member", R"({"access":"a","session_id":1})"},
      {"empty refresh", R"({"access":"a","refresh":""})"},
      {"not JSON", "tokens"},
      {"wrong type", R"({"access":"a","refresh":5})"},
  };
  for (const auto& [name, json] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(store.Set("tokens.api.example.net", json));
    EXPECT_FALSE(vault.Tokens());
  }
  // Unknown members such as "future" are ignored, and session_id is still read.
  ASSERT_FALSE(store.Set("tokens.api.example.net", R"({"access":"a","refresh":"r","session_id":4,"future":1})"));
  ASSERT_TRUE(vault.Tokens());
  EXPECT_EQ(vault.Tokens()->SessionID, 4);
}

TEST_F(VaultTest, ItemsAreTypedAndSeparatePerBackend) {
  api::Tokens t{.Access = "a",
                .AccessExpiresAt = api::Time::FromUnix(1709294400, 5),
                .Refresh = "r",
                .RefreshExpiresAt = api::Time::FromUnix(1800000000),
                .SessionID = 9};
  // Both expiry times, including the one built with a second argument to FromUnix, and the session
  // ID must come back equal after a round trip through the sealed store.
  ASSERT_FALSE(vault.SaveTokens(t));
  DeviceRecord d{
      .DeviceID = 3, .SessionID = 9, .PrivateKey = "priv", .PublicKey = "pub", .Address = "10.66.0.2/32", .Name = "PC"};
  ASSERT_FALSE(vault.SaveDevice(d));

  std::optional<api::Tokens> back = vault.Tokens();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AccessExpiresAt, t.AccessExpiresAt);
  EXPECT_EQ(back->RefreshExpiresAt, t.RefreshExpiresAt);
  EXPECT_EQ(back->SessionID, 9);
  std::optional<DeviceRecord> dev = vault.Device();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->PrivateKey, "priv");
  EXPECT_EQ(dev->Address, "10.66.0.2/32");

  // Items are keyed by the exact backend string, so the same host with a port names a different,
  // empty set of items.
  CredentialVault other{&store, "api.example.net:8443"};
  EXPECT_FALSE(other.Tokens());
  EXPECT_FALSE(other.Device());

  // Tokens and device are separate items, so clearing one leaves the other.
  vault.ClearTokens();
  EXPECT_FALSE(vault.Tokens());
  EXPECT_TRUE(vault.Device());
  vault.ClearDevice();
  EXPECT_FALSE(vault.Device());
  vault.ClearDevice();  // clearing twice is fine
}

TEST_F(VaultTest, FailedWritesLeaveThePreviousItem) {
  ASSERT_FALSE(store.Set("k.h", "first"));

  // A protector that refuses makes Set fail, and the item stored before is still read back
  // unchanged.
  FailingProtector failing;
  FileStore refusing{store.Dir, &failing};
  EXPECT_TRUE(refusing.Set("k.h", "second"));
  EXPECT_EQ(store.Get("k.h")->value(), "first");

  // The rename cannot replace a directory: the item stays and no ".tmp" file is left.
  fs::create_directories(store.path("blocked.h") / "inside");
  EXPECT_TRUE(store.Set("blocked.h", "value"));
  // The failed rename still removes its temporary, whose name is the item path with ".tmp"
  // appended.
  EXPECT_FALSE(fs::exists(store.path("blocked.h").string() + ".tmp"));
  EXPECT_EQ(store.Get("k.h")->value(), "first");
}

// Eight protectors race to create one key that does not exist yet, in a folder whose parents do
// not exist either. Every protector must open every item, which holds only if all eight ended up
// sealing with the same key.
TEST(UserProtector, OneKeyPerUserAmongRacingProcesses) {
  TempDir tmp;
  const fs::path key = tmp.Path() / "deep" / "data" / "vault.key";
  std::vector<std::unique_ptr<UserProtector>> ps;
  for (int i = 0; i < 8; ++i) ps.push_back(std::make_unique<UserProtector>(key));
  std::vector<std::string> sealed(ps.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ps.size(); ++i) {
    threads.emplace_back([&, i] { sealed[i] = ps[i]->Protect("item " + std::to_string(i)).value_or(""); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < ps.size(); ++i) {
    for (size_t j = 0; j < ps.size(); ++j) {
      Result<std::string> plain = ps[j]->Unprotect(sealed[i]);
      ASSERT_TRUE(plain.ok()) << i << " by " << j << ": " << plain.error().Text();
      EXPECT_EQ(*plain, "item " + std::to_string(i));
    }
  }
  // Nothing but the key is left in its folder: no temporary file from the losing creators.
  EXPECT_EQ(filesIn(key.parent_path()), std::vector<std::string>{"vault.key"});
}

TEST(UserProtector, MissingOrDamagedKey) {
  TempDir tmp;
  const fs::path key = tmp.Path() / "vault.key";
  UserProtector first(key);
  Result<std::string> sealed = first.Protect("secret");
  ASSERT_TRUE(sealed.ok());

  // Unprotect never creates a key.
  UserProtector none(tmp.Path() / "absent" / "vault.key");
  // Unprotect with no key file fails with ErrNoUserKey and does not create the missing folder.
  Result<std::string> r = none.Unprotect(*sealed);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(errors::Is(r.error(), platform::linux::ErrNoUserKey));
  EXPECT_FALSE(fs::exists(tmp.Path() / "absent"));

  // A 5-byte key file is damaged and cannot open what the 32-byte key sealed.
  ASSERT_FALSE(base::WriteFileAtomic(key, "short"));
  UserProtector damaged(key);
  EXPECT_FALSE(damaged.Unprotect(*sealed).ok());
  // Protect replaces the damaged key; what the old key sealed stays unreadable.
  Result<std::string> again = damaged.Protect("new");
  ASSERT_TRUE(again.ok()) << again.error().Text();
  // After replacement the key file holds 32 bytes again.
  EXPECT_EQ(fs::file_size(key), 32u);
  EXPECT_EQ(damaged.Unprotect(*again).value(), "new");
  // A fresh protector on the replaced key still cannot open the item sealed under the old one.
  EXPECT_FALSE(UserProtector(key).Unprotect(*sealed).ok());

  // A key other users can read protects nothing: it counts as damaged and is replaced.
  fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  UserProtector exposed(key);
  EXPECT_FALSE(exposed.Unprotect(*again).ok());
  ASSERT_TRUE(exposed.Protect("newer").ok());
  // Replacing the exposed key brings its mode back to read-write for the owner only.
  EXPECT_EQ(modeOf(key), fs::perms::owner_read | fs::perms::owner_write);
}

// XDG_DATA_HOME is used only when it is absolute; a relative or unset value falls back to
// HOME/.local/share, and the vault folder and key sit directly inside the resulting veltrin
// folder.
TEST(UserDataDir, FollowsTheStandardFolders) {
  struct Case {
    std::optional<std::string> xdg;
    const char* home;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/x/data", "/home/u", "/x/data/veltrin"},
      {"relative/data", "/home/u", "/home/u/.local/share/veltrin"},
      {std::nullopt, "/home/u", "/home/u/.local/share/veltrin"},
  };
  for (const Case& c : cases) {
    // Both come back as they were, however the case ends.
    ::veltrin::testing::EnvGuard xdg("XDG_DATA_HOME", c.xdg);
    ::veltrin::testing::EnvGuard home("HOME", std::string(c.home));
    EXPECT_EQ(platform::linux::UserDataDir().value(), fs::path(c.want));
    platform::linux::VaultPaths paths = platform::linux::DefaultVaultPaths().value();
    EXPECT_EQ(paths.Dir, fs::path(c.want) / "vault");
    EXPECT_EQ(paths.Key, fs::path(c.want) / "vault.key");
  }
}

}  // namespace
}  // namespace veltrin::vault
