// The systemd unit of the service: accepted by systemd-analyze verify, and restarting the service
// after every failure without ever giving up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/files.h"
#include "platform/linux/registration.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

// Every "Key=value" line of the unit (a later one replaces an earlier one).
std::map<std::string, std::string> settings(const std::string& unit) {
  std::map<std::string, std::string> out;
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && line[0] != '#' && line[0] != '[') out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

TEST(ServiceUnit, VerifiesAndRestartsForever) {
  const std::string exe = std::string(VELTRIN_BIN_DIR) + "/veltrin-service";
  const std::string unit = ServiceUnitText(exe);
  fs::path dir = fs::temp_directory_path() / ("vt-unit-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_FALSE(base::WriteFileAtomic(dir / "veltrin.service", unit));
  std::string cmd = "systemd-analyze verify " + (dir / "veltrin.service").string() + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int status = ::pclose(p);
  fs::remove_all(dir);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");

  std::map<std::string, std::string> s = settings(unit);
  EXPECT_TRUE(s["Restart"] == "on-failure" || s["Restart"] == "always") << s["Restart"];
  // No start limit: either none at all within any interval, or no burst count to reach.
  EXPECT_TRUE(s["StartLimitIntervalSec"] == "0" || s["StartLimitIntervalSec"] == "infinity")
      << s["StartLimitIntervalSec"];
  EXPECT_FALSE(s.count("StartLimitAction")) << "something other than restarting happens at the limit";
  // The first restart comes soon.
  EXPECT_LE(std::stoi(s["RestartSec"]), 2);
}

}  // namespace
}  // namespace veltrin::platform::linux
