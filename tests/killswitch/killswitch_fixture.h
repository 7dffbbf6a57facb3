// One World per test program, shared by its tests; each test starts and ends with the kill
// switch cleared and no tunnel interface in the client.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "killswitch/netns_world.h"
#include "platform/linux/killswitch_nft.h"

namespace veltrin::killswitch_test {

class KillSwitchNetns : public ::testing::Test {
protected:
  // These tests run in the integration tier, which runs only where root, network namespaces and
  // nft are available: a world that cannot be built is a failure, never a skip.
  static void SetUpTestSuite() {
    if (::geteuid() == 0 && World::Run({"nft", "--version"}) == 0) world_ = std::make_unique<World>();
  }
  static void TearDownTestSuite() { world_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(world_) << "needs root and nft for network namespaces (an integration test)";
    ASSERT_TRUE(world_->Error().empty()) << "the test world could not be built: " << world_->Error();
    ASSERT_FALSE(InClient(platform::linux::clearKillSwitch));
  }
  void TearDown() override {
    if (!world_ || !world_->Error().empty()) return;
    world_->RemoveTunnel();
    EXPECT_FALSE(InClient(platform::linux::clearKillSwitch));
  }

  // Runs a kill-switch operation inside the client namespace.
  static Error InClient(const std::function<Error()>& fn) {
    Error e = errors::New("not run");
    world_->In(Role::Client, [&] { e = fn(); });
    return e;
  }
  // Installs the filters for the server at "IPv4:port", the tunnel's resolvers blocked outside it.
  static Error Install(const std::string& endpoint, const std::vector<base::Addr>& tunnelResolvers = {}) {
    size_t colon = endpoint.rfind(':');
    base::AddrPort server{*base::ParseAddr(endpoint.substr(0, colon)),
                          static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)))};
    return InClient([&] { return platform::linux::ApplyKillSwitch(true, server, tunnelResolvers); });
  }

  static const World& W() { return *world_; }

private:
  static inline std::unique_ptr<World> world_;
};

}  // namespace veltrin::killswitch_test
