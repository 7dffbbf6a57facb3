// The diagnostics text that the "diagnostics" request returns and the dumplog command prints:
// version, wanted connection and preferences, tunnel state, then the ring-log dump, capped so
// the answer fits one IPC frame.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/protocol.h"

namespace veltrin::service {

inline constexpr size_t kDiagnosticsLimit = 49152;

// "Veltrin <version>", "want_connected=yes|no auto_connect=yes|no kill_switch=yes|no",
// "state=<state>[ endpoint=<endpoint>]" (no status counts as "disconnected"), then logTail with
// a final line feed when it lacks one. A text whose JSON encoding (escapes included) is longer
// than kDiagnosticsLimit keeps only its longest end that fits, starting on a whole character.
std::string DiagnosticsText(std::string_view version, bool wantConnected, bool autoConnect, bool killSwitch,
                            const std::optional<ipc::Status>& status, std::string_view logTail);

}  // namespace veltrin::service
