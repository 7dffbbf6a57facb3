// The system resolver against a hosts file inside a network namespace of its own: the names
// resolve from the file, unknown names fail inside the namespace, and no query leaves it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  status = pclose(p);
  return out;
}

// A namespace with loopback up and its own hosts and resolv.conf; removed with its /etc/netns
// folder on every way out.
class Namespace {
public:
  Namespace() {
    std::random_device rd;
    name_ = "veltrin-policy-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
    etc_ = fs::path("/etc/netns") / name_;
    createdParent_ = !fs::exists(etc_.parent_path());
    int st = 0;
    run("ip netns add " + name_ + " 2>&1", st);
    ok_ = st == 0;
    if (ok_) run("ip netns exec " + name_ + " ip link set lo up 2>&1", st);
    ok_ = ok_ && st == 0;
  }
  ~Namespace() {
    int st = 0;
    run("ip netns del " + name_ + " 2>&1", st);
    std::error_code ec;
    fs::remove_all(etc_, ec);
    // Only an empty folder goes, so namespaces of concurrent tests keep theirs.
    if (createdParent_) fs::remove(etc_.parent_path(), ec);
  }
  bool ok() const { return ok_; }
  void WriteEtc(const std::string& file, const std::string& text) {
    fs::create_directories(etc_);
    std::ofstream(etc_ / file) << text;
  }
  std::string Exec(const std::string& cmd, int& status) { return run("ip netns exec " + name_ + " " + cmd, status); }

private:
  std::string name_;
  fs::path etc_;
  bool ok_ = false;
  bool createdParent_ = false;
};

TEST(SystemResolverNetns, ResolvesFromTheNamespaceHostsFile) {
  // An integration test: its tier runs only where root and network namespaces are available.
  ASSERT_EQ(geteuid(), 0u) << "needs root for network namespaces";
  Namespace ns;
  ASSERT_TRUE(ns.ok()) << "could not make a network namespace";
  ns.WriteEtc("hosts",
              "127.0.0.1 localhost\n"
              "198.51.100.7 de1.vpn.veltrin.test\n"
              "203.0.113.5 multi.vpn.veltrin.test\n"
              "203.0.113.6 multi.vpn.veltrin.test\n");
  // Names missing from the file go to a resolver on the namespace's own loopback, which refuses.
  ns.WriteEtc("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
  int status = 0;
  std::string out = ns.Exec(
      std::string(VELTRIN_RESOLVER_PROBE) + " de1.vpn.veltrin.test MULTI.vpn.veltrin.test absent.vpn.veltrin.test",
      status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("de1.vpn.veltrin.test 198.51.100.7\n"), std::string::npos) << out;
  bool bothOrders = out.find("MULTI.vpn.veltrin.test 203.0.113.5 203.0.113.6\n") != std::string::npos ||
                    out.find("MULTI.vpn.veltrin.test 203.0.113.6 203.0.113.5\n") != std::string::npos;
  EXPECT_TRUE(bothOrders) << out;
  EXPECT_NE(out.find("absent.vpn.veltrin.test error: lookup absent.vpn.veltrin.test: "), std::string::npos) << out;
}

}  // namespace
