// The kill switch on Windows: the portable filter set applied as a persistent WFP provider,
// sublayer and filters (they outlive the service and a reboot until removed), replaced as a
// whole in one transaction.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

#include "base/netaddr.h"
#include "base/result.h"
#include "tunnel/killswitch_filters.h"

namespace veltrin::platform::windows {

::GUID toWin(const tunnel::GUID& g);

// One condition in WFP's form. The value points into storage, which must outlive its use.
struct WfpCondition {
  FWPM_FILTER_CONDITION0 condition{};
  FWP_V4_ADDR_AND_MASK v4{};
  FWP_V6_ADDR_AND_MASK v6{};
  UINT64 u64 = 0;
};
// Fills c from cond; an error for a condition WFP cannot carry.
Error wfpCondition(const tunnel::Condition& cond, WfpCondition& c);

// Removes every filter key of the set (1..kMaxFilterNumber), the sublayer and the provider, then
// adds the provider, sublayer and filters: one transaction, so a failure leaves the set in force
// before it unchanged.
Error installKillSwitch(const std::optional<base::AddrPort>& endpoint, const std::vector<base::Addr>& tunnelOnly);
// Removes the filters, sublayer and provider; what is not there counts as removed.
Error clearKillSwitch();
// On: installKillSwitch(endpoint, tunnelOnly). Off: clearKillSwitch.
Error ApplyKillSwitch(bool on, const std::optional<base::AddrPort>& endpoint,
                      const std::vector<base::Addr>& tunnelOnly);

}  // namespace veltrin::platform::windows
