// The backend killed (SIGKILL) while devices are being registered: after a restart every
// registration it confirmed is there, nothing is there twice, every device is a peer on both
// servers with its own address, and a retried registration of an unanswered key finds the one
// device or makes it, never a second.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "api/errors.h"
#include "devbackend/backend_world.h"

namespace veltrin::testing {
namespace {

struct Attempt {
  std::string key;
  bool confirmed = false;
  std::int64_t id = 0;
};

std::string serverPeers(int server) {
  const WorldServer& s = TheWorld().world.servers[static_cast<size_t>(server)];
  std::string out;
  Run({"/usr/sbin/ip", "netns", "exec", s.namespaceName, "wg", "show", s.interfaceName, "allowed-ips"}, &out);
  return out;
}

std::vector<Attempt> registerUntilKilled(AppUser& user, std::chrono::milliseconds killAfter) {
  std::mutex mu;
  std::vector<Attempt> attempts;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 3; ++t) {
    workers.emplace_back([&] {
      account::X25519 keys;
      while (!stop) {
        Attempt a{keys.Generate()->PublicKey};
        Result<api::Device> d = user.client.RegisterDevice(user.ctx, "Crash", a.key);
        a.confirmed = d.ok();
        if (d) a.id = d->ID;
        std::lock_guard lk(mu);
        attempts.push_back(a);
        if (!d) break;
      }
    });
  }
  std::this_thread::sleep_for(killAfter);
  EXPECT_EQ(Sandbox({"backend", "kill"}), 0);
  stop = true;
  for (std::thread& w : workers) w.join();
  return attempts;
}

TEST(Persistence, KilledMidRegistrationLosesAndDuplicatesNothing) {
  ASSERT_TRUE(WorldReady());
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    AppUser user;
    ASSERT_TRUE(user.client.Login(user.ctx, "bulk@veltrin.test", "veltrin-demo", "", "Crash").ok());
    std::vector<Attempt> attempts =
        registerUntilKilled(user, std::chrono::milliseconds(std::uniform_int_distribution<int>(80, 400)(rng)));
    std::string out;
    ASSERT_EQ(Sandbox({"backend", "start"}, &out), 0) << out;

    Result<std::vector<api::Device>> listed = user.client.Devices(user.ctx);
    ASSERT_TRUE(listed.ok()) << listed.error().Text();
    std::map<std::string, api::Device> byKey;
    std::set<std::string> addresses;
    for (const api::Device& d : *listed) {
      EXPECT_TRUE(byKey.emplace(d.PublicKey, d).second) << "key listed twice: " << d.PublicKey;
      EXPECT_TRUE(addresses.insert(d.Address).second) << "address given twice: " << d.Address;
    }
    int confirmed = 0;
    for (const Attempt& a : attempts) {
      if (!a.confirmed) continue;
      ++confirmed;
      ASSERT_TRUE(byKey.contains(a.key)) << "a confirmed device was lost";
      EXPECT_EQ(byKey[a.key].ID, a.id);
    }
    EXPECT_GT(confirmed, 0) << "the kill came before any registration";
    std::printf("round %d: %zu attempts, %d confirmed, %zu registered after the restart\n", round, attempts.size(),
                confirmed, listed->size());
    EXPECT_LE(listed->size(), attempts.size());

    // The restart put every device on both servers with its own address.
    for (int s = 0; s < 2; ++s) {
      std::string peers = serverPeers(s);
      for (const api::Device& d : *listed) {
        EXPECT_NE(peers.find(d.PublicKey + "\t" + d.Address), std::string::npos)
            << "server " << s << " lacks " << d.Address;
      }
    }
    // The unanswered registrations, retried with the same key, give exactly one device each.
    for (const Attempt& a : attempts) {
      if (a.confirmed) continue;
      Result<api::Device> again = user.client.RegisterDevice(user.ctx, "Crash", a.key);
      ASSERT_TRUE(again.ok()) << again.error().Text();
      if (byKey.contains(a.key)) {
        EXPECT_EQ(again->ID, byKey[a.key].ID) << "a retry made a second device";
      }
    }
    Result<std::vector<api::Device>> after = user.client.Devices(user.ctx);
    ASSERT_TRUE(after.ok());
    std::set<std::string> keys;
    for (const api::Device& d : *after) EXPECT_TRUE(keys.insert(d.PublicKey).second);
    for (const api::Device& d : *after) EXPECT_FALSE(user.client.DeleteDevice(user.ctx, d.ID));
  }
}

// Sends SIGSTOP or SIGCONT to the first VPN server's process, so that the backend's peer update
// waits on it.
void signalServer(const char* sig) {
  std::string pids;
  Run({"/usr/sbin/ip", "netns", "pids", TheWorld().world.servers[0].namespaceName}, &pids);
  ASSERT_FALSE(pids.empty());
  std::vector<std::string> argv{"/bin/kill", sig};
  for (size_t pos = 0; pos < pids.size();) {
    size_t nl = pids.find('\n', pos);
    std::string pid = pids.substr(pos, nl - pos);
    if (!pid.empty()) argv.push_back(pid);
    pos = nl == std::string::npos ? pids.size() : nl + 1;
  }
  ASSERT_EQ(Run(argv), 0);
}

// The kill lands exactly between the commit and the answer: the server does not answer the
// peer update, so the device is stored but the client hears nothing. The restart puts the
// device on both servers, and the client's retry with the same key gets that device back.
TEST(Persistence, KillBetweenCommitAndAnswerKeepsOneDevice) {
  ASSERT_TRUE(WorldReady());
  AppUser user;
  ASSERT_TRUE(user.client.Login(user.ctx, "bulk@veltrin.test", "veltrin-demo", "", "Crash").ok());
  const std::string key = account::X25519().Generate()->PublicKey;

  signalServer("-STOP");
  Result<api::Device> first = errors::New("not sent");
  std::thread request([&] { first = user.client.RegisterDevice(user.ctx, "Stalled", key); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Sandbox({"backend", "kill"}), 0);
  request.join();
  signalServer("-CONT");
  EXPECT_FALSE(first.ok()) << "the registration was answered before the kill";
  std::string out;
  ASSERT_EQ(Sandbox({"backend", "start"}, &out), 0) << out;

  Result<std::vector<api::Device>> listed = user.client.Devices(user.ctx);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  std::optional<api::Device> stored;
  for (const api::Device& d : *listed) {
    if (d.PublicKey == key) stored = d;
  }
  ASSERT_TRUE(stored) << "the committed device was lost";
  for (int s = 0; s < 2; ++s) {
    EXPECT_NE(serverPeers(s).find(key + "\t" + stored->Address), std::string::npos) << "server " << s;
  }
  Result<api::Device> retry = user.client.RegisterDevice(user.ctx, "Stalled", key);
  ASSERT_TRUE(retry.ok()) << retry.error().Text();
  EXPECT_EQ(retry->ID, stored->ID);
  EXPECT_EQ(user.client.Devices(user.ctx)->size(), listed->size()) << "the retry made a second device";
  EXPECT_FALSE(user.client.DeleteDevice(user.ctx, stored->ID));
}

}  // namespace
}  // namespace veltrin::testing
