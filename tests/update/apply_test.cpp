#include "update/apply.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "update/download.h"
#include "update/fixtures.h"

namespace veltrin::update {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ApplyTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veltrin-apply-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directory(root / "work");
    fs::create_directory(root / "user");
    package = std::string(5000, 'p');
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(package.data()), package.size());
    manifest = testing::SampleManifest("0.4.0");
    manifest.X64->SHA256 = base::EncodeHex(d, sizeof d);
    manifest.X64->Size = static_cast<std::int64_t>(package.size());
  }
  void TearDown() override { fs::remove_all(root); }

  // Writes the user's two files and runs the root side; the fake package tool records what it got.
  Error apply(const std::string& manifestText, const std::string& packageBytes) {
    std::ofstream(root / "user/latest.json", std::ios::binary) << manifestText;
    std::ofstream(root / "user/veltrin.deb", std::ios::binary) << packageBytes;
    ApplyOptions opts;
    opts.WorkDir = root / "work";
    opts.Installed = "0.3.2";
    opts.Architecture = "amd64";
    opts.PublicKey = testing::TestPublicKey();
    opts.Install = [this](const fs::path& p) {
      installedFrom = p;
      if (onInstall) onInstall();
      installed = slurp(p);
      return installError;
    };
    return ApplyUpdate(opts, root / "user/latest.json", root / "user/veltrin.deb");
  }

  fs::path root;
  std::string package;
  Manifest manifest;
  std::function<void()> onInstall;
  Error installError;
  fs::path installedFrom;
  std::optional<std::string> installed;
};

TEST_F(ApplyTest, InstallsRootsOwnVerifiedCopy) {
  // The user's file is swapped the moment the package tool starts; the copy it installs is not.
  onInstall = [this] { std::ofstream(root / "user/veltrin.deb", std::ios::binary) << "evil"; };
  ASSERT_FALSE(apply(testing::SignedJSON(manifest), package));
  ASSERT_TRUE(installed);
  EXPECT_EQ(*installed, package);
  EXPECT_EQ(installedFrom.parent_path().parent_path(), root / "work");
  EXPECT_TRUE(fs::is_empty(root / "work"));  // the copy is gone afterwards
}

TEST_F(ApplyTest, RefusesAnythingTheReleaseKeyDidNotSign) {
  std::string tamperedManifest = testing::SignedJSON(manifest);
  tamperedManifest.replace(tamperedManifest.find("0.4.0\""), 5, "0.9.0");
  Manifest older = manifest;
  older.Version = "0.3.1";
  Manifest same = manifest;
  same.Version = "0.3.2";
  Manifest armOnly = manifest;
  std::swap(armOnly.X64, armOnly.ARM64);
  std::string swapped = package;
  swapped[100] = 'q';
  struct Case {
    const char* name;
    std::string manifest, package;
    Error want;  // empty: compare texts
    std::string text;
    bool untrusted;
  };
  const std::vector<Case> cases = {
      {"tampered package", testing::SignedJSON(manifest), swapped, ErrChecksumMismatch, "", true},
      {"longer package", testing::SignedJSON(manifest), package + "x", ErrUnexpectedSize, "", true},
      {"tampered manifest", tamperedManifest, package, ErrManifestSignature, "", true},
      {"other key", testing::SignedJSON(manifest, base::Bytes(32, 3)), package, ErrManifestSignature, "", true},
      {"replayed older manifest", testing::SignedJSON(older), package, ErrNotNewer, "", true},
      {"same version", testing::SignedJSON(same), package, ErrNotNewer, "", true},
      {"no installer here", testing::SignedJSON(armOnly), package, {}, "no installer for this architecture", false},
      {"not a manifest", "{", package, {}, "manifest: json: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installed.reset();
    Error err = apply(c.manifest, c.package);
    ASSERT_TRUE(err);
    if (c.want) {
      EXPECT_TRUE(errors::Is(err, c.want)) << err.Text();
    } else {
      EXPECT_EQ(err.Text().substr(0, c.text.size()), c.text);
    }
    EXPECT_EQ(IsUntrusted(err), c.untrusted) << err.Text();
    EXPECT_FALSE(installed);
    EXPECT_TRUE(fs::is_empty(root / "work"));
  }
}

TEST_F(ApplyTest, APackageToolFailureIsReportedAndCleanedUp) {
  installError = errors::New("dpkg exited with status 1");
  Error err = apply(testing::SignedJSON(manifest), package);
  EXPECT_EQ(err.Text(), "install: dpkg exited with status 1");
  EXPECT_FALSE(IsUntrusted(err));
  EXPECT_TRUE(fs::is_empty(root / "work"));
}

}  // namespace
}  // namespace veltrin::update
