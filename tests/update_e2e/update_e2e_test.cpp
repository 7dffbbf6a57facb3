// Self-update end to end in one sandbox world: the App checks the development backend's feed
// over HTTPS, downloads and verifies, and hands the files to the real `veltrin-service
// apply-update`, run as root, which installs a small test package with the real package tool.
// The package database is a disposable one (DPKG_ADMINDIR) and the package's files and its
// install record go to this program's own temporary folder, so the machine keeps nothing.
//
// Outside the world this program brings the world up, runs itself inside the client namespace
// (where account.veltrin.net is the sandbox backend) and removes the world again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "run_tests.h"
#include "app/app.h"
#include "app/app_fakes.h"
#include "app/update_state.h"
#include "base/files.h"
#include "base/json.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "update/apply.h"
#include "update/manifest.h"
#include "update/progress.h"
#include "update/text.h"

namespace fs = std::filesystem;

namespace veltrin::testing {
namespace {

const std::string kInstance = "upd";
const std::string kClientNs = "vt-client-" + kInstance;
const std::string kPackageName = "veltrin-update-probe";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int sh(const std::string& cmd) {
  std::fflush(nullptr);
  int ws = std::system(cmd.c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}

std::string sandbox() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox --instance " + kInstance; }

int outside(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "needs root (network namespaces, the package tool)\n");
    return 77;
  }
  if (sh(sandbox() + " up >/dev/null") != 0) {
    std::fprintf(stderr, "sandbox up failed\n");
    sh(sandbox() + " down >/dev/null 2>&1");
    return 1;
  }
  std::string cmd = "ip netns exec " + kClientNs + " env VELTRIN_UPDATE_WORLD=/run/veltrin-sandbox/world-" + kInstance +
                    ".json " + fs::read_symlink("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) cmd += std::string(" '") + argv[i] + "'";
  int rc = sh(cmd);
  sh(sandbox() + " down >/dev/null 2>&1");
  return rc;
}

std::string sha256(const std::string& data) {
  update::Sha256 h;
  h.Update(data);
  return h.HexSum();
}

// The world as the tests need it: the backend's feed folder and the key that signs it.
struct World {
  fs::path feedDir;   // what the backend serves as /downloads/linux/
  base::Bytes seed;   // the world's release key (its 32-byte seed)
  base::Bytes key;    // its public half
  fs::path tmp;       // this program's own folder
  fs::path instRoot;  // where the test package installs its files and its record

  static World& Get() {
    static World w = [] {
      World w;
      base::Json facts = base::ParseJSON(base::ReadFile(env("VELTRIN_UPDATE_WORLD")).value()).value();
      fs::path updates = facts["backend"]["updates_dir"].get<std::string>();
      w.feedDir = updates / "good" / "downloads" / "linux";
      std::string secret = base::ReadFile(updates.parent_path() / "update.key").value();
      base::Bytes sk = base::DecodeHex(std::string(update::TrimSpace(secret))).value();
      w.seed.assign(sk.begin(), sk.begin() + 32);
      w.key = base::DecodeHex(facts["backend"]["update_public_key"].get<std::string>()).value();
      ::setenv("SSL_CERT_FILE", facts["backend"]["ca_file"].get<std::string>().c_str(), 1);
      w.tmp = fs::temp_directory_path() / ("vt-update-e2e-" + std::to_string(::getpid()));
      fs::remove_all(w.tmp);
      fs::create_directories(w.tmp);
      w.instRoot = w.tmp / "installed";
      return w;
    }();
    return w;
  }
};

// A Debian package of the test package at version; its maintainer script records the
// installation in instRoot/record, and it carries a file of incompressible bytes so that the
// download takes several reads.
std::string buildPackage(const std::string& name, const std::string& version) {
  const World& w = World::Get();
  fs::path src = w.tmp / ("src-" + name + "-" + version);
  fs::remove_all(src);
  fs::create_directories(src / "DEBIAN");
  fs::create_directories(src / w.instRoot.relative_path() / "share");
  std::ofstream(src / "DEBIAN" / "control") << "Package: " << name << "\nVersion: " << version
                                            << "\nArchitecture: all\nMaintainer: Veltrin tests <tests@veltrin.test>\n"
                                               "Description: update test package\n";
  std::ofstream(src / "DEBIAN" / "postinst")
      << "#!/bin/sh\necho \"" << name << " " << version << " $1\" >>" << (w.instRoot / "record").string() << "\n";
  fs::permissions(src / "DEBIAN" / "postinst", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  sh("head -c 1048576 /dev/urandom >" + (src / w.instRoot.relative_path() / "share" / "payload").string());
  fs::path deb = w.tmp / (name + "_" + version + ".deb");
  EXPECT_EQ(sh("dpkg-deb --root-owner-group -Zgzip --build " + src.string() + " " + deb.string() + " >/dev/null"), 0);
  fs::remove_all(src);
  return base::ReadFile(deb).value();
}

std::string packageURL(const std::string& version) {
  return "https://account.veltrin.net/downloads/linux/veltrin_" + version + "_amd64.deb";
}

// A manifest for the package at version, signed with the world's key.
update::Manifest signedManifest(const std::string& version, const std::string& package) {
  update::Manifest m;
  m.Version = version;
  m.Notes = {{"en", "Test release " + version}};
  m.X64 = update::Asset{packageURL(version), sha256(package), static_cast<std::int64_t>(package.size())};
  m.Signature = update::Sign(World::Get().seed, m).value();
  return m;
}

// Serves manifest as the feed, with package under its address.
void publish(const std::string& manifestText, const std::string& version, const std::string& package) {
  const World& w = World::Get();
  fs::create_directories(w.feedDir);
  ASSERT_FALSE(base::WriteFileAtomic(w.feedDir / "latest.json", manifestText, fs::perms(0644)));
  ASSERT_FALSE(base::WriteFileAtomic(w.feedDir / ("veltrin_" + version + "_amd64.deb"), package, fs::perms(0644)));
}

// The desktop of a root session: the tool runs directly. Before it runs, a test may play the
// user-level attacker who changes the handed-over files after the App checked them.
class Desktop : public platform::linux::LinuxDesktop {
public:
  Desktop()
      : LinuxDesktop([] {
          platform::linux::DesktopOptions o;
          o.serviceTool = fs::path(VELTRIN_BIN_DIR) / "veltrin-service";
          return o;
        }()) {}
  Error RunElevated(const base::Context& ctx, const std::vector<std::string>& args,
                    platform::ElevatedWait wait) override {
    ++runs;
    if (tamper && args.size() == 3) tamper(args[1], args[2]);
    return LinuxDesktop::RunElevated(ctx, args, wait);
  }
  Error StartNewCopy() override {
    ++newCopies;
    return {};
  }
  std::function<void(const fs::path& manifest, const fs::path& package)> tamper;
  int runs = 0;
  int newCopies = 0;
};

class ProgressView : public RecordingView {
public:
  explicit ProgressView(app::App*& a) : app_(a) {}
  void RenderUpdate() override {
    if (app_ && app_->updPhase == app::updDownloading) progress.push_back(app_->updProgress);
  }
  std::vector<double> progress;

private:
  app::App*& app_;
};

class UpdateE2E : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    World& w = World::Get();
    // The service's data (root's, with the world's release key) and a fresh package database.
    fs::remove_all(w.tmp / "state");
    fs::create_directories(w.tmp / "state");
    fs::permissions(w.tmp / "state", fs::perms::owner_all);
    ASSERT_FALSE(
        base::WriteFileAtomic(w.tmp / "state" / "update_public_key", base::EncodeHex(w.key) + "\n", fs::perms(0644)));
    ::setenv("STATE_DIRECTORY", (w.tmp / "state").c_str(), 1);
    fs::path admin = w.tmp / "dpkg";
    fs::remove_all(admin);
    for (const char* d : {"info", "updates", "triggers"}) fs::create_directories(admin / d);
    std::ofstream(admin / "status");
    std::ofstream(admin / "available");
    ::setenv("DPKG_ADMINDIR", admin.c_str(), 1);
    fs::remove_all(w.instRoot);
    fs::remove_all(w.tmp / "downloads");
    fs::create_directories(w.tmp / "downloads");

    app::Options o;
    o.Settings = app::Settings{};
    o.UpdateKey = w.key;
    o.UpdateFolder = w.tmp / "downloads";
    a = std::make_unique<app::App>(o, app::Parts{&loop, &desktop, nullptr});
    raw = a.get();
    a->SetView(&view);
    a->applyLocale("en");
  }
  void TearDown() override {
    a.reset();
    raw = nullptr;
  }

  bool settle() {
    return loop.RunUntil([this] { return a->Idle() || loop.Quitted(); }, std::chrono::seconds(60));
  }
  void checkNow() {
    a->checkUpdate(true);
    ASSERT_TRUE(settle());
  }
  void update() {
    a->startUpdate();
    ASSERT_TRUE(settle());
  }
  std::string record() { return base::ReadFile(World::Get().instRoot / "record").value_or(""); }
  bool inDatabase() {
    return base::ReadFile(World::Get().tmp / "dpkg" / "status").value_or("").find("Package: " + kPackageName) !=
           std::string::npos;
  }
  void expectUntrustedAndNothingInstalled() {
    EXPECT_EQ(a->updPhase, app::updFailed);
    EXPECT_TRUE(app::UpdateUntrusted(a->updTrust)) << a->updTrust.Text();
    EXPECT_EQ(app::UpdateBannerFor(*a).message, "The update could not be verified and was not installed.");
    EXPECT_EQ(record(), "");
    EXPECT_FALSE(inDatabase());
    EXPECT_FALSE(loop.Quitted());
  }

  app::EventLoop loop{true};
  Desktop desktop;
  app::App* raw = nullptr;
  ProgressView view{raw};
  std::unique_ptr<app::App> a;
};

// Packages and manifests are built once and shared by the tests.
struct Release {
  std::string version, package;
  update::Manifest manifest;
  std::string text() const { return update::Encode(manifest).value(); }
  static const Release& At(const std::string& version) {
    static std::map<std::string, Release> made;
    auto it = made.find(version);
    if (it == made.end()) {
      std::string pkg = buildPackage(kPackageName, version);
      it = made.emplace(version, Release{version, pkg, signedManifest(version, pkg)}).first;
    }
    return it->second;
  }
};

TEST_F(UpdateE2E, NewerSignedReleaseIsOfferedDownloadedVerifiedAndInstalled) {
  const Release& r = Release::At("0.4.0");
  publish(r.text(), r.version, r.package);
  checkNow();
  ASSERT_TRUE(a->upd) << a->updCheckFailed;
  EXPECT_EQ(app::UpdateBannerFor(*a).message, "Version 0.4.0 is available – Test release 0.4.0");

  update();
  ASSERT_TRUE(loop.Quitted()) << a->updTrust.Text();
  EXPECT_EQ(loop.ExitCode(), 0);
  EXPECT_EQ(desktop.runs, 1);
  EXPECT_EQ(desktop.newCopies, 1);
  ASSERT_FALSE(view.progress.empty());
  EXPECT_TRUE(std::is_sorted(view.progress.begin(), view.progress.end()));
  EXPECT_EQ(view.progress.back(), 1.0);
  EXPECT_EQ(record(), kPackageName + " 0.4.0 configure\n");
  EXPECT_TRUE(inDatabase());
  // Nothing is left behind: neither the user's download nor root's copy.
  EXPECT_TRUE(fs::is_empty(World::Get().tmp / "downloads"));
  EXPECT_TRUE(fs::is_empty(World::Get().tmp / "state" / "update"));
  struct stat st {};
  ASSERT_EQ(::stat((World::Get().tmp / "state" / "update").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(UpdateE2E, PackageThatDoesNotMatchTheSignedDigestIsRefusedByTheApp) {
  const Release& r = Release::At("0.4.0");
  std::string bad = r.package;
  bad[bad.size() / 2] ^= 1;
  publish(r.text(), r.version, bad);
  checkNow();
  ASSERT_TRUE(a->upd);
  update();
  EXPECT_EQ(desktop.runs, 0);
  expectUntrustedAndNothingInstalled();
}

TEST_F(UpdateE2E, ManifestChangedAfterSigningIsNeverOffered) {
  const Release& r = Release::At("0.4.0");
  update::Manifest m = r.manifest;
  m.Version = "9.9.9";
  publish(update::Encode(m).value(), r.version, r.package);
  checkNow();
  EXPECT_FALSE(a->upd);
  EXPECT_TRUE(a->updCheckFailed);
}

// The App checked the real release; the files it hands over are changed before root reads
// them. Root verifies its own copies and refuses each.
TEST_F(UpdateE2E, FilesChangedAfterTheAppsCheckAreRefusedByRoot) {
  const Release& good = Release::At("0.4.0");
  const Release& old = Release::At("0.3.1");
  const Release& other = Release::At("0.4.1");
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const fs::path&)> tamper;
  };
  auto write = [](const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::trunc) << data; };
  const std::vector<Case> cases = {
      {"manifest changed",
       [&](const fs::path& manifest, const fs::path&) {
         update::Manifest m = good.manifest;
         m.X64->SHA256 = sha256(other.package);
         write(manifest, update::Encode(m).value());
       }},
      {"older signed release replayed",
       [&](const fs::path& manifest, const fs::path& package) {
         write(manifest, old.text());
         write(package, old.package);
       }},
      {"package swapped",
       [&](const fs::path&, const fs::path& package) {
         std::string swapped = other.package;
         swapped.resize(good.package.size(), '\0');
         write(package, swapped);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    publish(good.text(), good.version, good.package);
    checkNow();
    ASSERT_TRUE(a->upd);
    desktop.tamper = c.tamper;
    update();
    EXPECT_EQ(desktop.runs, 1);
    EXPECT_TRUE(errors::Is(a->updTrust, app::ErrUpdateUntrusted)) << a->updTrust.Text();
    expectUntrustedAndNothingInstalled();
    desktop.tamper = nullptr;
    desktop.runs = 0;
  }
}

struct ToolRun {
  int status = -1;
  std::string output;
};

// The real command as pkexec would start it for a user (PKEXEC_UID in envPrefix).
ToolRun runTool(const std::string& envPrefix, const std::vector<std::string>& args) {
  std::string cmd = "env " + envPrefix + " " + std::string(VELTRIN_BIN_DIR) + "/veltrin-service";
  for (const std::string& a : args) cmd += " '" + a + "'";
  ToolRun r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int ws = ::pclose(p);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  return r;
}

// The tool opens the files a user named with that user's rights: what the user cannot read,
// a link, or something that is not a regular file is refused before anything is installed.
TEST_F(UpdateE2E, ApplyUpdateReadsTheCallersFilesWithTheCallersRights) {
  const Release& r = Release::At("0.4.0");
  const World& w = World::Get();
  const uid_t nobody = 65534;
  fs::path user = w.tmp / "user";
  fs::remove_all(user);
  fs::create_directories(user);
  fs::path manifest = user / "manifest.json", package = user / "package.deb";
  std::ofstream(manifest) << r.text();
  std::ofstream(package) << r.package;
  ASSERT_EQ(::symlink("manifest.json", (user / "link.json").c_str()), 0);
  ASSERT_EQ(::mkfifo((user / "fifo.deb").c_str(), 0600), 0);
  for (const char* f : {"manifest.json", "package.deb", "link.json", "fifo.deb"}) {
    ASSERT_EQ(::lchown((user / f).c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(::chown(user.c_str(), nobody, nobody), 0);
  fs::permissions(user, fs::perms::owner_all);
  fs::path rootOnly = w.tmp / "root-only.json";
  ASSERT_FALSE(base::WriteFileAtomic(rootOnly, r.text()));

  const std::string asNobody = "PKEXEC_UID=65534";
  struct Case {
    const char* name;
    std::string env;
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"file the user cannot read", asNobody, {"apply-update", rootOnly, package}, 1, "Permission denied"},
      {"link", asNobody, {"apply-update", user / "link.json", package}, 1, "Too many levels of symbolic links"},
      {"pipe", asNobody, {"apply-update", manifest, user / "fifo.deb"}, 1, "is not a regular file"},
      {"bad caller", "PKEXEC_UID=x", {"apply-update", manifest, package}, 1, "PKEXEC_UID is not a user id"},
      {"missing argument", asNobody, {"apply-update", manifest}, 2, "usage:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = runTool(c.env, c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(record(), "");
    EXPECT_FALSE(inDatabase());
  }
  // The user's own readable files go through.
  ToolRun ok = runTool(asNobody, {"apply-update", manifest, package});
  EXPECT_EQ(ok.status, 0) << ok.output;
  EXPECT_EQ(record(), kPackageName + " 0.4.0 configure\n");
  fs::remove_all(user);
}

TEST_F(UpdateE2E, OlderSignedReleaseIsNoOffer) {
  const Release& old = Release::At("0.3.1");
  publish(old.text(), old.version, old.package);
  checkNow();
  EXPECT_FALSE(a->upd);
  EXPECT_FALSE(a->updCheckFailed);
}

}  // namespace
}  // namespace veltrin::testing

int main(int argc, char** argv) {
  if (veltrin::testing::env("VELTRIN_UPDATE_WORLD").empty()) return veltrin::testing::outside(argc, argv);
  int rc = veltrin::testing::RunTests(&argc, argv);
  fs::remove_all(veltrin::testing::World::Get().tmp);
  return rc;
}
