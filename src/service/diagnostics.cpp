#include "service/diagnostics.h"

namespace veltrin::service {

namespace {
const char* yesNo(bool b) { return b ? "yes" : "no"; }
}  // namespace

std::string DiagnosticsText(std::string_view version, bool wantConnected, bool autoConnect,
                            bool killSwitch, const std::optional<ipc::Status>& status,
                            std::string_view logTail) {
  std::string out = "Veltrin ";
  out += version;
  out += "\nwant_connected=";
  out += yesNo(wantConnected);
  out += " auto_connect=";
  out += yesNo(autoConnect);
  out += " kill_switch=";
  out += yesNo(killSwitch);
  out += "\nstate=";
  out += status ? status->State : "disconnected";
  if (status && !status->Endpoint.empty()) {
    out += " endpoint=";
    out += status->Endpoint;
  }
  out += "\n";
  out += logTail;
  if (!logTail.empty() && logTail.back() != '\n') out += "\n";
  if (out.size() > kDiagnosticsLimit) out.erase(0, out.size() - kDiagnosticsLimit);
  return out;
}

}  // namespace veltrin::service
