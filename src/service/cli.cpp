/*
 * Dispatches one administrator command, chosen by its first argument, to the matching CommandParts
 * function and turns the outcome into printed text and an exit status. A failed operation prints
 * "veltrin-service: " and the error text and gives 1. A missing, malformed or unknown command
 * prints kUsage and gives 2.
 */
#include "service/cli.h"

#include "base/json.h"
#include "base/version.h"
#include "service/install.h"

namespace veltrin::service {
namespace {

int fail(std::ostream& err, const Error& e) {
  err << "veltrin-service: " << e.Text() << "\n";
  return 1;
}

int usage(std::ostream& err) {
  err << kUsage << "\n";
  return 2;
}

}  // namespace

int RunCommand(const std::vector<std::string>& args, const CommandParts& parts, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err);
  const std::string& cmd = args[0];
  if (cmd == "version") {
    out << base::kVersion << "\n";
    return 0;
  }
  if (cmd == "install") {
    if (Error e = parts.Install(err)) return fail(err, e);
    return 0;
  }
  if (cmd == "uninstall") {
    // Only an exact "--purge" as the second argument purges; any other or extra argument is
    // ignored rather than treated as a usage error.
    bool purge = args.size() >= 2 && args[1] == "--purge";
    if (Error e = parts.Uninstall(purge)) return fail(err, e);
    return 0;
  }
  if (cmd == "allowlist-add") {
    if (args.size() != 2) return usage(err);
    if (Error e = parts.AllowlistAdd(args[1])) return fail(err, e);
    return 0;
  }
  if (cmd == "killswitch-off") {
    if (Error e = parts.KillSwitchOff()) {
      // ErrFiltersClearedOnly means the filters are gone but the saved state was not updated: that
      // case is printed as a warning and still exits 0, while every other failure exits 1.
      if (!errors::Is(e, ErrFiltersClearedOnly)) return fail(err, e);
      err << "veltrin-service: warning: " << e.Text() << "\n";
    }
    return 0;
  }
  if (cmd == "dumplog") {
    Result<std::string> text = parts.Diagnostics();
    if (!text) return fail(err, text.error());
    out << *text;
    return 0;
  }
  if (cmd == "status") {
    Result<std::optional<ipc::Status>> st = parts.Status();
    if (!st) return fail(err, st.error());
    // A successful answer that carries no status prints the JSON literal null instead of failing.
    if (*st) {
      out << base::MarshalIndent(ipc::ToJSON(**st)) << "\n";
    } else {
      out << "null\n";
    }
    return 0;
  }
  if (cmd == "log") {
    Result<std::string> dir = parts.DataDir();
    if (!dir) return fail(err, dir.error());
    Result<std::string> text = parts.TailLines(*dir + "/service.log", 200);
    if (!text) {
      // A log file that does not exist yet is not a failure: the note goes to err and the exit
      // status stays 0.
      if (errors::Is(text.error(), errors::ErrNotExist)) {
        err << "veltrin-service: no log yet\n";
        return 0;
      }
      return fail(err, text.error());
    }
    out << *text;
    return 0;
  }
  if (cmd == "apply-update") {
    // Without an ApplyUpdate part the command is treated like an unknown one and prints usage.
    if (args.size() != 3 || !parts.ApplyUpdate) return usage(err);
    if (Error e = parts.ApplyUpdate(args[1], args[2])) {
      err << "veltrin-service: apply-update: " << e.Text() << "\n";
      // The status is 3 only when UpdateUntrusted is set and classifies the error; every other
      // failure gives 1.
      return parts.UpdateUntrusted && parts.UpdateUntrusted(e) ? kExitUpdateUntrusted : 1;
    }
    return 0;
  }
  return usage(err);
}

}  // namespace veltrin::service
