/*
 * Builds and tears down a three-namespace test network (client, router, outside) by running the
 * `ip` tool, and lets tests act inside one namespace at a time. The constructor records the test's
 * own namespace, deletes namespaces left by dead test processes, picks a per-process name prefix
 * and runs the setup steps. The destructor deletes only what setup created. In and Exec move work
 * onto a throwaway thread that joins the target namespace, and the nft helpers read the client's
 * table as JSON. RulesOnly and CounterOf pick pieces out of such listings.
 */
#include "killswitch/netns_world.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/linux/process.h"

namespace veltrin::killswitch_test {

namespace {

namespace fs = std::filesystem;
namespace pl = platform::linux;

constexpr const char* kNamePrefix = "vks-";

// An absolute path is used as given. Any other name is looked up in four system folders in turn,
// and an empty result means it was not found.
std::string program(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  return pl::FindProgram({"/usr/sbin/" + name, "/usr/bin/" + name, "/sbin/" + name, "/bin/" + name});
}

// Returns the exit status with the output in out. It returns 127 when the program cannot be found,
// and -1 with the error text in out when it could not be run. Each command gets 20 seconds.
int run(std::vector<std::string> argv, std::string* out) {
  argv[0] = program(argv[0]);
  if (argv[0].empty()) return 127;
  Result<pl::CommandResult> r = pl::RunCommand(argv, std::chrono::seconds(20));
  if (!r) {
    if (out) *out = r.error().Text();
    return -1;
  }
  if (out) *out = r->output;
  return r->exitStatus;
}

// The inode of a namespace file identifies the namespace; 0 when stat fails.
ino_t netnsInode(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// The namespace the test process started in: never to be touched.
ino_t homeNetns() {
  // Initialised on the first call only, so that call must come from a thread still in the starting
  // namespace; the constructor makes it before any In thread exists.
  static const ino_t home = netnsInode("/proc/self/ns/net");
  return home;
}

// Namespaces left by a test process that died before it could remove them.
void removeStale() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/run/netns", ec)) {
    std::string name = e.path().filename();
    // Only names with this process family's prefix, such as "vks-4321-98765-client", are
    // considered.
    if (name.rfind(kNamePrefix, 0) != 0) continue;
    // atoi stops at the dash after the digits, so the example yields 4321.
    pid_t pid = std::atoi(name.c_str() + std::char_traits<char>::length(kNamePrefix));
    // kill with signal 0 only checks existence: ESRCH means the owner is gone, while a live owner
    // leaves the namespace alone. A missing /run/netns just ends the loop through ec.
    if (pid > 0 && ::kill(pid, 0) < 0 && errno == ESRCH) World::Run({"ip", "netns", "del", name});
  }
}

}  // namespace

World::World() {
  homeNetns();
  removeStale();
  std::random_device rd;
  // The random part keeps two Worlds of the same process apart, giving a prefix such as
  // "vks-4321-98765-".
  prefix_ = kNamePrefix + std::to_string(::getpid()) + "-" + std::to_string(rd() % 100000) + "-";
  build();
}

World::~World() {
  // Deletes in reverse order of creation, and only names build actually added, so a half-built
  // world is cleaned as well.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) Run({"ip", "netns", "del", *it});
}

std::string World::Name(Role r) const {
  switch (r) {
    case Role::Client:
      return prefix_ + "client";
    case Role::Router:
      return prefix_ + "router";
    case Role::Outside:
      return prefix_ + "outside";
  }
  // Reached only for a value outside the enum.
  return "";
}

int World::Run(std::vector<std::string> argv, std::string* out) { return run(std::move(argv), out); }

void World::build() {
  // Order matters. Namespaces come first, then loopbacks, then the veth pairs made in client and
  // outside with their peers moved into the router, then addresses, links up, default routes and
  // finally forwarding in the router.
  std::string c = Name(Role::Client), r = Name(Role::Router), o = Name(Role::Outside);
  std::vector<std::vector<std::string>> steps;
  for (const std::string& n : {c, r, o}) steps.push_back({"ip", "netns", "add", n});
  for (const std::string& n : {c, r, o}) steps.push_back({"ip", "-n", n, "link", "set", "lo", "up"});
  std::vector<std::vector<std::string>> links = {
      {"ip", "-n", c, "link", "add", "eth0", "type", "veth", "peer", "name", "c0", "netns", r},
      {"ip", "-n", o, "link", "add", "eth0", "type", "veth", "peer", "name", "o0", "netns", r},
      {"ip", "-n", c, "addr", "add", "192.0.2.2/25", "dev", "eth0"},
      {"ip", "-n", c, "addr", "add", "10.66.200.2/24", "dev", "eth0"},
      {"ip", "-n", r, "addr", "add", "192.0.2.1/25", "dev", "c0"},
      {"ip", "-n", r, "addr", "add", "10.66.200.1/24", "dev", "c0"},
      {"ip", "-n", r, "addr", "add", "203.0.113.1/24", "dev", "o0"},
      {"ip", "-n", o, "addr", "add", "203.0.113.10/24", "dev", "eth0"},
      {"ip", "-n", o, "addr", "add", "203.0.113.20/24", "dev", "eth0"},
      {"ip", "-n", o, "addr", "add", "203.0.113.53/24", "dev", "eth0"},
      {"ip", "-n", c, "addr", "add", "2001:db8:1::2/64", "dev", "eth0", "nodad"},
      {"ip", "-n", c, "addr", "add", "fe80::2/64", "dev", "eth0", "nodad"},
      {"ip", "-n", r, "addr", "add", "2001:db8:1::1/64", "dev", "c0", "nodad"},
      {"ip", "-n", r, "addr", "add", "fe80::1/64", "dev", "c0", "nodad"},
      {"ip", "-n", r, "addr", "add", "2001:db8:2::1/64", "dev", "o0", "nodad"},
      {"ip", "-n", o, "addr", "add", "2001:db8:2::20/64", "dev", "eth0", "nodad"},
      {"ip", "-n", c, "link", "set", "eth0", "up"},
      {"ip", "-n", r, "link", "set", "c0", "up"},
      {"ip", "-n", r, "link", "set", "o0", "up"},
      {"ip", "-n", o, "link", "set", "eth0", "up"},
      {"ip", "-n", c, "route", "add", "default", "via", "192.0.2.1"},
      {"ip", "-n", o, "route", "add", "default", "via", "203.0.113.1"},
      {"ip", "-n", c, "-6", "route", "add", "default", "via", "2001:db8:1::1"},
      {"ip", "-n", o, "-6", "route", "add", "default", "via", "2001:db8:2::1"},
      {"ip", "netns", "exec", r, "sysctl", "-qw", "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"},
  };
  steps.insert(steps.end(), links.begin(), links.end());
  for (const auto& s : steps) {
    std::string out;
    if (run(s, &out) != 0) {
      // Stops at the first failure, leaving error_ set. Here s[3] is the namespace name for add
      // steps and the ip object (link, addr, route) for "-n" steps.
      error_ = "setup step failed: " + s[3] + " ...: " + out;
      return;
    }
    // Recorded only after success, so the destructor never deletes a name that was not created.
    if (s[1] == "netns" && s[2] == "add") made_.push_back(s[3]);
  }
  settle();
}

// Waits (5 s at most) until no IPv6 address is still tentative: the links' own link-local
// addresses go through duplicate detection after they come up, and until then IPv6 traffic
// through the router stalls.
void World::settle() const {
  // 50 rounds of 100 ms give the 5 s bound; when it runs out the world is used as it is.
  for (int i = 0; i < 50; i++) {
    bool tentative = false;
    for (Role r : {Role::Client, Role::Router, Role::Outside}) {
      std::string out;
      run({"ip", "-n", Name(r), "-6", "addr", "show", "tentative"}, &out);
      // Output from a failed run also counts as tentative, so a failing command costs the full
      // wait.
      tentative = tentative || !out.empty();
    }
    if (!tentative) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void World::In(Role r, const std::function<void()>& fn) const {
  std::string failure;
  // setns changes only the calling thread's namespace, so a fresh thread takes the switch and the
  // test thread stays where it started.
  std::thread t([&] {
    int fd = ::open(("/run/netns/" + Name(r)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failure = "cannot enter " + Name(r);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    // Checks the thread's own namespace, not the process's, to be sure the switch took effect.
    if (netnsInode("/proc/thread-self/ns/net") == homeNetns()) {
      failure = "still in the test's own network namespace";
      return;
    }
    fn();
  });
  t.join();
  // The failure is reported here on the test thread, since gtest's FAIL returns from the current
  // void function.
  if (!failure.empty()) FAIL() << failure;
}

int World::Exec(Role r, std::vector<std::string> argv, std::string* out) const {
  int status = -1;
  // Programs started by the entered thread inherit its network namespace; status stays -1 when In
  // could not enter.
  In(r, [&] { status = run(argv, out); });
  return status;
}

nlohmann::json World::ListKillSwitch() const {
  std::string out;
  // A failing nft, as when the table is missing, yields null. Parsing without exceptions turns
  // unparseable output into a discarded value.
  if (Exec(Role::Client, {"nft", "-j", "list", "table", "inet", "veltrin"}, &out) != 0) return nullptr;
  return nlohmann::json::parse(out, nullptr, false);
}

int World::KillSwitchTables() const {
  std::string out;
  if (Exec(Role::Client, {"nft", "-j", "list", "tables"}, &out) != 0) return -1;
  int n = 0;
  nlohmann::json listing = nlohmann::json::parse(out, nullptr, false);
  // -1 means nft failed or its output had no "nftables" list.
  if (!listing.is_object() || !listing.contains("nftables")) return -1;
  for (const auto& item : listing["nftables"]) {
    // Counts tables named "veltrin" in any family.
    if (item.contains("table") && item["table"]["name"] == "veltrin") n++;
  }
  return n;
}

void World::AddTunnel() const {
  std::string c = Name(Role::Client), r = Name(Role::Router);
  for (const std::vector<std::string>& s : std::vector<std::vector<std::string>>{
           {"ip", "-n", c, "link", "add", "Veltrin", "type", "veth", "peer", "name", "t0", "netns", r},
           {"ip", "-n", c, "addr", "add", "10.66.12.7/24", "dev", "Veltrin"},
           {"ip", "-n", r, "addr", "add", "10.66.12.1/24", "dev", "t0"},
           {"ip", "-n", c, "link", "set", "Veltrin", "up"},
           {"ip", "-n", r, "link", "set", "t0", "up"},
           {"ip", "-n", c, "route", "add", std::string(kOutsideAddr) + "/32", "via", "10.66.12.1", "dev", "Veltrin"},
       }) {
    std::string out;
    // ASSERT_EQ returns from AddTunnel at the first failing step, leaving the steps before it in
    // place.
    ASSERT_EQ(run(s, &out), 0) << out;
  }
}

// The exit status is ignored here and in RemoveTunnel.
void World::ForgetNeighbours() const { run({"ip", "-n", Name(Role::Client), "neigh", "flush", "all"}, nullptr); }

void World::RemoveTunnel() const { run({"ip", "-n", Name(Role::Client), "link", "del", "Veltrin"}, nullptr); }

nlohmann::json RulesOnly(const nlohmann::json& listing) {
  nlohmann::json out = nlohmann::json::array();
  if (!listing.is_object() || !listing.contains("nftables")) return out;
  // Each item is a copy, so the caller's listing is not changed.
  for (nlohmann::json item : listing["nftables"]) {
    // Chains are kept without their handle; they have no "rule" key and so leave at the next test.
    if (item.contains("chain")) {
      item["chain"].erase("handle");
      out.push_back(item);
    }
    if (!item.contains("rule")) continue;
    nlohmann::json& rule = item["rule"];
    rule.erase("handle");
    for (auto& e : rule["expr"]) {
      // Counter values vary between runs, so they are nulled rather than dropped to keep the
      // rule's shape.
      if (e.contains("counter")) e["counter"] = nullptr;
    }
    out.push_back(item);
  }
  return out;
}

long long CounterOf(const nlohmann::json& listing, const std::string& comment) {
  if (!listing.is_object() || !listing.contains("nftables")) return -1;
  for (const auto& item : listing["nftables"]) {
    // A rule without a comment is read as having an empty one.
    if (!item.contains("rule") || item["rule"].value("comment", "") != comment) continue;
    for (const auto& e : item["rule"]["expr"]) {
      // Returns the first object counter of the first matching rule; later rules with the same
      // comment are not looked at.
      if (e.contains("counter") && e["counter"].is_object()) return e["counter"]["packets"].get<long long>();
    }
  }
  return -1;
}

}  // namespace veltrin::killswitch_test
