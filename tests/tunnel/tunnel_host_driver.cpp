// Stands in for the service executable in integration tests: "<driver> /tunnel <config path>"
// runs the tunnel host with the machine protector of the data directory and appends its log
// lines to "service.log" there.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "base/timefmt.h"
#include "platform/linux/machine_protector.h"
#include "platform/linux/tunnel_host.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  if (argc != 3 || std::string(argv[1]) != "/tunnel") {
    std::fprintf(stderr, "usage: %s /tunnel CONFIG\n", argv[0]);
    return 2;
  }
  std::filesystem::path dataDir = std::filesystem::path(argv[2]).parent_path().parent_path();
  platform::linux::MachineProtector protector(dataDir / platform::linux::kMachineKeyFile);
  std::mutex mu;
  auto logf = [&](const std::string& line) {
    std::lock_guard lk(mu);
    std::ofstream(dataDir / "service.log", std::ios::app)
        << base::FormatLocal(std::chrono::system_clock::now()) << " " << line << "\n";
  };
  Error e = platform::linux::RunTunnel(argv[2], protector, logf);
  return e ? 1 : 0;
}
