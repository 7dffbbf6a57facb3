// The release signer's command line, run as the release scripts run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "update/fixtures.h"

namespace veltrin::update {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string out, err;
};

class SignerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veltrin-signer-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome run(const std::string& args) {
    std::string cmd = std::string(SIGNER) + " " + args + " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read("out"), read("err")};
  }
  std::string read(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }

  fs::path dir;
};

TEST_F(SignerTest, KeygenSignVerifyRoundTrip) {
  const std::string key = (dir / "release.key").string();
  Outcome gen = run("keygen " + key);
  ASSERT_EQ(gen.code, 0) << gen.err;
  ASSERT_EQ(gen.out.size(), 65u);  // 64 hex characters and a line feed
  const std::string pub = gen.out.substr(0, 64);
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read("release.key").size(), 65u);

  // The input may carry unsigned members and an old signature; the output has neither.
  std::string input = testing::SignedJSON(testing::SampleManifest(), base::Bytes(32, 1));
  input.insert(1, R"("channel":"beta",)");
  Outcome signed_ = run("sign " + key + " " + write("in.json", input));
  ASSERT_EQ(signed_.code, 0) << signed_.err;
  EXPECT_EQ(signed_.out.find("channel"), std::string::npos);
  const std::string out = write("signed.json", signed_.out);

  // What the signer wrote is what the client accepts.
  veltrin::Result<Manifest> m = ParseManifest(signed_.out);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_FALSE(Verify(base::DecodeHex(pub).value(), *m));
  EXPECT_EQ(run("verify " + pub + " " + out).code, 0);

  // One changed signed byte, or another key, fails with the reason.
  std::string tampered = signed_.out;
  tampered.replace(tampered.find("0.4.0"), 5, "0.4.1");
  Outcome bad = run("verify " + pub + " " + write("tampered.json", tampered));
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("manifest signature"), std::string::npos) << bad.err;
  EXPECT_EQ(run("verify " + base::EncodeHex(testing::TestPublicKey()) + " " + out).code, 1);
  // A key that is not one is named as the fault, not the manifest's signature.
  for (const std::string& notKey : {std::string("nothex"), pub.substr(0, 62), pub + "00"}) {
    Outcome k = run("verify " + notKey + " " + out);
    EXPECT_EQ(k.code, 1) << notKey;
    EXPECT_NE(k.err.find("public key: not an Ed25519 public key"), std::string::npos) << k.err;
    EXPECT_EQ(k.err.find("signature"), std::string::npos) << k.err;
  }
}

// keygen with every change of a file's mode refused by the kernel and no umask: the key file can
// then only end up owner-only if it was created that way, with no moment of wider access.
int keygenWithoutModeChanges(const std::string& key) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::umask(0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
#if defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmod, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
      ::_exit(98);
    }
#endif
    ::execl(SIGNER, SIGNER, "keygen", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SignerTest, KeyIsOwnerOnlyFromItsCreation) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the system call filter is written for x86-64";
#endif
  const fs::path key = dir / "release.key";
  ASSERT_EQ(keygenWithoutModeChanges(key.string()), 0);
  EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read("release.key").size(), 65u);
}

TEST_F(SignerTest, RefusesWhatItCannotDoSafely) {
  const std::string key = (dir / "k").string();
  ASSERT_EQ(run("keygen " + key).code, 0);
  const std::string before = read("k");
  // An existing key is never overwritten.
  Outcome again = run("keygen " + key);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(read("k"), before);
  // Nor is a file a link points to, nor a dangling link's target created.
  fs::create_symlink(dir / "k", dir / "link");
  fs::create_symlink(dir / "elsewhere", dir / "dangling");
  EXPECT_EQ(run("keygen " + (dir / "link").string()).code, 1);
  EXPECT_EQ(run("keygen " + (dir / "dangling").string()).code, 1);
  EXPECT_EQ(read("k"), before);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));

  Outcome invalid = run("sign " + key + " " + write("bad.json", R"({"version":"0.4"})"));
  EXPECT_EQ(invalid.code, 1);
  EXPECT_NE(invalid.err.find("manifest version \"0.4\": invalid version"), std::string::npos) << invalid.err;
  EXPECT_TRUE(invalid.out.empty());
  EXPECT_EQ(
      run("sign " + write("notkey", "zz") + " " + write("m.json", testing::SignedJSON(testing::SampleManifest()))).code,
      1);

  for (const std::string& args : {std::string(), std::string("keygen"), std::string("sign " + key),
                                  std::string("verify a b c"), std::string("help")}) {
    EXPECT_EQ(run(args).code, 2) << args;
  }
}

}  // namespace
}  // namespace veltrin::update
