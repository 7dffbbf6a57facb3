/*
 * Supplies the wiring that each OS's composition root fills into the host and the command line,
 * independent of the OS. The session store forwards to a file store on "session.bin" under the
 * data directory. The watch hooks forward network events to a manager held by reference, so that
 * manager must outlive the hooks. The command parts share one heap copy of the installation steps
 * across their closures.
 */
#include "parts_common.h"

#include <filesystem>
#include <memory>

#include "service/filelog.h"

namespace veltrin::cmd {

SealedSessionStore::SealedSessionStore(platform::Protector& protector, const std::string& dataDir)
    : store_(protector, std::filesystem::path(dataDir) / "session.bin") {}

tunnel::WatchHooks WatchHooksFor(service::Manager& m) {
  tunnel::WatchHooks hooks;
  hooks.Observe = [&m](base::SystemTime t) { m.Observe(t); };
  hooks.NoteWake = [&m](base::SystemTime t) { m.NoteWake(t); };
  hooks.TryReconnect = [&m](const base::Context& c) { m.TryReconnect(c); };
  hooks.NextAttempt = [&m] { return m.NextAttempt(); };
  return hooks;
}

void UseServiceLogs(service::HostParts& p) {
  p.StdLog = [](const std::string& s) { service::StdLog(s); };
  p.ServiceLog = [](const std::string& s) { service::logLine(s); };
}

service::CommandParts CommonCommandParts(service::InstallParts parts, std::function<ipc::Client()> client) {
  service::CommandParts c;
  // The shared_ptr lets the four installation closures share one copy that lives as long as the
  // longest-lived closure.
  auto inst = std::make_shared<service::InstallParts>(std::move(parts));
  c.Install = [inst](std::ostream& err) { return service::Install(*inst, err); };
  c.Uninstall = [inst](bool purge) { return service::Uninstall(*inst, purge); };
  c.AllowlistAdd = [inst](const std::string& text) { return service::AllowlistAdd(*inst, text); };
  c.KillSwitchOff = [inst] { return service::KillSwitchOff(*inst); };
  c.Diagnostics = [client] { return client().Diagnostics(base::Context::Background()); };
  c.Status = [client] { return client().Status(base::Context::Background()); };
  c.DataDir = inst->DataDir;
  c.TailLines = [](const std::string& path, int count) { return service::TailLines(path, count); };
  return c;
}

}  // namespace veltrin::cmd
