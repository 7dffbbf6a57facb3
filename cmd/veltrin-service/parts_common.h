// The wiring both composition roots share: the pieces that do not depend on the OS, so that
// parts_<os>.cpp holds only what its OS decides.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ipc/client.h"
#include "platform/protector.h"
#include "service/cli.h"
#include "service/host.h"
#include "service/install.h"
#include "service/manager.h"
#include "service/session_store.h"
#include "service/stdlog.h"
#include "tunnel/watcher.h"

namespace veltrin::cmd {

// "session.bin" in the data directory, sealed with the machine's protector.
class SealedSessionStore : public service::SessionStore {
public:
  SealedSessionStore(platform::Protector& protector, const std::string& dataDir);
  Result<service::SessionState> LoadSession() override { return store_.LoadSession(); }
  Error SaveSession(const service::SessionState& s) override { return store_.SaveSession(s); }

private:
  service::FileSessionStore store_;
};

// The manager's side of the network watcher.
tunnel::WatchHooks WatchHooksFor(service::Manager& m);

// The host's standard log and service log.
void UseServiceLogs(service::HostParts& p);

// The commands every OS wires alike: the installation steps of inst, and the running service
// reached through client. The OS adds what is its own (apply-update).
service::CommandParts CommonCommandParts(service::InstallParts inst, std::function<ipc::Client()> client);

// Sends the process's standard log into ring (which must outlive the sink).
template <class Ring>
void LogToRing(Ring& ring) {
  service::SetStdLogSink([&ring](std::string_view message) { ring.Write(message); });
}

}  // namespace veltrin::cmd
