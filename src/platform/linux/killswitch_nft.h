// The kill switch on Linux: the portable filter set becomes one nftables table, "inet veltrin",
// replaced as a whole in a single `nft -j -f -` transaction. nftables keeps the table when the
// service stops or crashes; only clearing it (the service, or the killswitch-off command) opens
// the machine again. Everything acts on the caller's network namespace.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/result.h"
#include "tunnel/killswitch_filters.h"

namespace veltrin::platform::linux {

inline constexpr const char* kKillSwitchFamily = "inet";
inline constexpr const char* kKillSwitchTable = "veltrin";
// Base-chain priority, just ahead of the usual filter chains (0): our verdict comes before any
// other table's accept, and a drop here is final whatever other tables would decide.
inline constexpr int kKillSwitchPriority = -10;

// "nftables batch failed": nft refused the batch; the rules in force before it are unchanged.
extern const Error ErrNftFailed;
// "nft not found"
extern const Error ErrNftMissing;
// "kill switch: condition not expressible in nftables": a filter the translation cannot carry.
extern const Error ErrUntranslatable;

// The batch that replaces table inet veltrin with two base chains, "output" (outgoing
// connections) and "input" (accepted incoming traffic), both with policy drop, holding one rule
// per filter in descending weight (equal weights in the order of adding), each with a counter
// and the filter's name and number as comment. Conditions read from this machine's side: the
// remote address and port are the destination going out and the source coming in. The interface
// condition matches the interface named tunnelInterface. Each chain first lets IPv6 neighbour
// discovery on the local link through. ErrUntranslatable for a filter whose condition has no
// nftables form here.
Result<nlohmann::json> KillSwitchBatch(const std::vector<tunnel::Filter>& filters, const std::string& tunnelInterface);
// The batch that removes the table; it succeeds whether or not the table exists.
nlohmann::json ClearKillSwitchBatch();
// Feeds the batch to `nft -j -f -` and waits for it (30 s at most). Success is nft's exit status
// 0; otherwise ErrNftFailed with the status and nft's first lines of output, and nothing changed.
Error RunNftBatch(const nlohmann::json& batch);

// Installs the filter set for the server endpoint (none: no server permit), with tunnel rules when the tunnel
// interface exists now and the tunnel's resolvers (tunnelOnly) blocked everywhere else. Replaces any previous set in
// one step; a failure leaves it in force.
Error installKillSwitch(const std::optional<base::AddrPort>& endpoint, const std::vector<base::Addr>& tunnelOnly);
// Removes the table; absent is success.
Error clearKillSwitch();

// On: installKillSwitch(endpoint, tunnelOnly). Off: clearKillSwitch (the addresses are ignored).
Error ApplyKillSwitch(bool on, const std::optional<base::AddrPort>& endpoint,
                      const std::vector<base::Addr>& tunnelOnly);

}  // namespace veltrin::platform::linux
