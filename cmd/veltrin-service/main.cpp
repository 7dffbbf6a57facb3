// veltrin-service: the background service, the administrators' command line and the tunnel
// host, chosen once at start from the command line and the way the process was started.
#include <iostream>
#include <string>
#include <vector>

#include "parts.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "/tunnel") return cmd::RunTunnelHost(args[1]);
  if (args.empty() && cmd::StartedAsService()) return cmd::RunBackgroundService();
  return cmd::RunCommand(args, std::cout, std::cerr);
}
