// The tunnel host's unit: systemd must run exactly the command given (its quoting rules), and the
// host may write only its own data folder, whatever that folder is called.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/systemd_services.h"

namespace veltrin::platform::linux {
namespace {

std::multimap<std::string, std::string> settings(const std::string& unit) {
  std::multimap<std::string, std::string> m;
  std::istringstream in(unit);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) m.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return m;
}

std::string only(const std::multimap<std::string, std::string>& m, const std::string& key) {
  EXPECT_EQ(m.count(key), 1u) << key;
  auto it = m.find(key);
  return it == m.end() ? "" : it->second;
}

TEST(SystemdUnitText, CommandIsQuotedForSystemd) {
  struct Case {
    std::vector<std::string> command;
    std::string exec;
  } cases[] = {
      {{"/opt/veltrin/veltrin-service", "/tunnel", "/var/lib/veltrin/tunnels/Veltrin.conf.dpapi"},
       R"("/opt/veltrin/veltrin-service" "/tunnel" "/var/lib/veltrin/tunnels/Veltrin.conf.dpapi")"},
      // Specifiers and variables would be expanded by systemd; quotes and backslashes end words.
      {{"/opt/a b/x", "100%", "$HOME", "say \"hi\"", "back\\slash"},
       R"("/opt/a b/x" "100%%" "$$HOME" "say \"hi\"" "back\\slash")"},
  };
  for (const Case& c : cases) {
    auto m = settings(SystemdUnitText({"WireGuardTunnel$Veltrin", "Veltrin tunnel", c.command}, "/var/lib/veltrin"));
    EXPECT_EQ(only(m, "ExecStart"), c.exec);
    EXPECT_EQ(only(m, "Description"), "Veltrin tunnel");
  }
}

TEST(SystemdUnitText, ConfinedToNetworkWorkAndItsDataFolder) {
  auto m = settings(SystemdUnitText({"n", "d", {"/x"}}, "/srv/state dir/veltrin"));
  EXPECT_EQ(only(m, "CapabilityBoundingSet"), "CAP_NET_ADMIN CAP_NET_RAW");
  EXPECT_EQ(only(m, "ProtectSystem"), "strict");
  // Only the data folder is required; the resolver paths are optional ("-").
  EXPECT_EQ(only(m, "ReadWritePaths"), R"("/srv/state dir/veltrin" -/etc/resolv.conf -/run/resolvconf)");
  EXPECT_EQ(only(m, "DeviceAllow"), "/dev/net/tun rw");
  EXPECT_EQ(only(m, "Restart"), "no");
  for (const char* key : {"NoNewPrivileges", "ProtectHome", "PrivateTmp", "RestrictNamespaces", "RestrictSUIDSGID"}) {
    EXPECT_EQ(only(m, key), "yes") << key;
  }
}

}  // namespace
}  // namespace veltrin::platform::linux
