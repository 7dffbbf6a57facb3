// The tunnel's DNS servers and search domains on Linux: through systemd-resolved for the tunnel
// interface when it runs, else by rewriting /etc/resolv.conf with the original kept in the data
// directory and put back when the tunnel stops (also after a crash, at the next start or stop).
#pragma once

#include <string>
#include <vector>

#include "base/netaddr.h"
#include "base/result.h"

namespace veltrin::platform::linux {

class DnsConfig {
public:
  // backupPath keeps the original resolver file while the tunnel's is in place.
  DnsConfig(std::string backupPath, std::string resolvConf = "/etc/resolv.conf");

  // Points name resolution at servers (and search) for the interface. Nothing happens when both
  // lists are empty.
  Error Apply(const std::string& ifname, const std::vector<base::Addr>& servers,
              const std::vector<std::string>& search);
  // Undoes Apply: reverts the interface's resolved settings or puts the original file back.
  // Succeeds when there is nothing to undo.
  Error Restore(const std::string& ifname);

private:
  bool useResolved() const;
  std::string resolvTarget() const;
  Error applyResolvConf(const std::vector<base::Addr>& servers, const std::vector<std::string>& search);
  Error restoreResolvConf();

  std::string backupPath_;
  std::string resolvConf_;
};

}  // namespace veltrin::platform::linux
