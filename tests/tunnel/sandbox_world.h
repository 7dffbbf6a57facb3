// A sandbox world for integration tests: created with scripts/sandbox under an instance of its
// own, entered (this process joins the client namespace with its own resolver and hosts files,
// as "ip netns exec" arranges), and removed again from the original namespaces.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace veltrin::testing {

struct WorldServer {
  std::string name, host, address, publicKey, namespaceName, interfaceName, innerAddress;
  int port = 0;
};

struct World {
  std::string instance;
  std::string clientNamespace;
  std::string clientAddress;  // "10.66.12.7/32"
  std::string clientPrivateKey, clientPublicKey, dns;
  std::vector<WorldServer> servers;
  std::string outsideAddress;
};

// Creates the world (instance derived from the process id) and moves this process into its
// client namespace. Call before any thread starts: the mount namespace cannot change later.
Result<World> CreateAndEnterWorld();
// Removes the world, from the namespaces this process had before it entered.
void RemoveWorld(const World& w);

// Runs a command to completion; its exit status (or -1 when it could not run).
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace veltrin::testing
