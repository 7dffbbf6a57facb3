// make-feed with a real Debian package: the Linux installer of every feed is that package,
// byte for byte, under its own name; the tampered feeds stay tampered; and a file that is no
// package, or a name the update host would not serve, is refused before anything is written.
#include "devbackend/feed.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/codec.h"
#include "base/files.h"
#include "service/temp_dir.h"
#include "update/download.h"
#include "update/manifest.h"

namespace veltrin::devbackend {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary directory holding a freshly built Debian package. Options point
// the feed output and the signing key file into that same directory.
class FeedTest : public ::testing::Test {
protected:
  void SetUp() override {
    // dpkg-deb needs the DEBIAN/control file inside the tree it builds.
    fs::create_directories(dir / "src" / "DEBIAN");
    std::ofstream(dir / "src" / "DEBIAN" / "control") << "Package: veltrin\nVersion: 0.4.0-1\nArchitecture: amd64\n"
                                                         "Maintainer: Veltrin tests <tests@veltrin.test>\n"
                                                         "Description: feed test package\n";
    deb = dir / "veltrin_0.4.0-1_amd64.deb";
    // Builds a real package, with output discarded. A non-zero exit or abnormal termination fails
    // SetUp, so no test runs without the package.
    std::string cmd = "dpkg-deb --root-owner-group -Zgzip --build " + (dir / "src").string() + " " + deb.string() +
                      " >/dev/null 2>&1";
    int ws = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << cmd;
  }
  // The key file starts out absent, so MakeFeeds creates it. Reusing the same path later keeps the
  // same key.
  FeedOptions options(const fs::path& package) {
    FeedOptions o;
    o.outDir = dir / "out";
    o.keyFile = dir / "update.key";
    o.version = "0.4.0";
    o.debPackage = package;
    return o;
  }

  // Each variant's feed is laid out as out/<variant>/downloads/<platform>/latest.json. value()
  // throws if the file is missing or does not parse.
  update::Manifest manifest(const std::string& variant, const std::string& platform) {
    std::string text = base::ReadFile(dir / "out" / variant / "downloads" / platform / "latest.json").value();
    return update::ParseManifest(text).value();
  }

  testing::TempDir tmp;
  // Initialised from tmp, which is declared before it, so the temporary directory already exists.
  const fs::path dir = tmp.path();
  fs::path deb;
};

TEST_F(FeedTest, DebianPackageIsTheLinuxInstallerOfEveryFeed) {
  Result<std::string> pub = MakeFeeds(options(deb));
  ASSERT_TRUE(pub) << pub.error().Text();
  base::Bytes key = update::ParsePublicKey(*pub).value();
  std::string package = base::ReadFile(deb).value();
  fs::path linuxDir = dir / "out" / "good" / "downloads" / "linux";

  update::Manifest good = manifest("good", "linux");
  // Verify and VerifyFile return an Error, so EXPECT_FALSE means the check passed.
  EXPECT_FALSE(update::Verify(key, good));
  EXPECT_EQ(good.Version, "0.4.0");
  ASSERT_TRUE(good.X64);
  EXPECT_EQ(good.X64->URL, "https://www.veltrin.net/downloads/linux/veltrin_0.4.0-1_amd64.deb");
  EXPECT_EQ(good.X64->Size, static_cast<std::int64_t>(package.size()));
  EXPECT_EQ(base::ReadFile(linuxDir / "veltrin_0.4.0-1_amd64.deb").value(), package);
  EXPECT_FALSE(update::VerifyFile(linuxDir / "veltrin_0.4.0-1_amd64.deb", good.X64->SHA256));

  // The same signed manifest over a package with one byte changed.
  update::Manifest badPackage = manifest("tampered-package", "linux");
  // The tampered-package variant keeps a valid signature. Only the file differs, at the same size,
  // so only the hash check catches it.
  EXPECT_FALSE(update::Verify(key, badPackage));
  fs::path changed = dir / "out" / "tampered-package" / "downloads" / "linux" / "veltrin_0.4.0-1_amd64.deb";
  EXPECT_EQ(fs::file_size(changed), package.size());
  EXPECT_TRUE(update::VerifyFile(changed, badPackage.X64->SHA256));

  // The tampered variant fails at the signature itself.
  EXPECT_TRUE(update::Verify(key, manifest("tampered", "linux")));
  // Windows keeps its stand-in, signed as before.
  update::Manifest windows = manifest("good", "windows");
  EXPECT_FALSE(update::Verify(key, windows));
  EXPECT_EQ(windows.X64->URL, "https://www.veltrin.net/downloads/windows/Veltrin-Setup-0.4.0.exe");

  // Published again (same key) with the next release: the feed names the new package.
  std::string next = (dir / "veltrin_0.4.1-1_amd64.deb").string();
  // The same bytes under the next version's file name. The feed's URL must follow the file name,
  // not the package contents.
  fs::copy_file(deb, next);
  FeedOptions o = options(next);
  o.version = "0.4.1";
  Result<std::string> again = MakeFeeds(o);
  ASSERT_TRUE(again) << again.error().Text();
  // The second run reads the existing key file, so the returned public key is the same.
  EXPECT_EQ(*again, *pub);
  EXPECT_EQ(manifest("good", "linux").X64->URL, "https://www.veltrin.net/downloads/linux/veltrin_0.4.1-1_amd64.deb");
}

TEST_F(FeedTest, WhatIsNoServablePackageIsRefusedAndNothingIsWritten) {
  // Valid package bytes under names the update host would not serve: one contains a space, the
  // other does not end in .deb.
  fs::copy_file(deb, dir / "veltrin 0.4.0.deb");
  fs::copy_file(deb, dir / "veltrin_0.4.0.tar");
  std::ofstream(dir / "text.deb") << "Package: veltrin\n";
  struct Case {
    const char* name;
    fs::path package;
    std::string version;
    const char* says;
  };
  // Each case must fail with a message containing its says text.
  const Case cases[] = {
      {"not a package", dir / "text.deb", "0.4.0", "not a Debian package"},
      {"name the host does not serve", dir / "veltrin 0.4.0.deb", "0.4.0", "ending in .deb"},
      {"not a .deb name", dir / "veltrin_0.4.0.tar", "0.4.0", "ending in .deb"},
      {"missing", dir / "absent.deb", "0.4.0", "absent.deb"},
      {"bad version", deb, "0.4", "MAJOR.MINOR.PATCH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedOptions o = options(c.package);
    o.version = c.version;
    Result<std::string> pub = MakeFeeds(o);
    ASSERT_FALSE(pub);
    EXPECT_NE(pub.error().Text().find(c.says), std::string::npos) << pub.error().Text();
    // Refusal happens before any output, including the signing key, is created.
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "update.key"));
  }
}

}  // namespace
}  // namespace veltrin::devbackend
