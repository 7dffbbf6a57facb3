#include "service/diagnostics.h"

#include "base/json.h"

namespace veltrin::service {

namespace {

const char* yesNo(bool b) { return b ? "yes" : "no"; }

// The size of text once encoded as a JSON string in an answer, without the quotes.
size_t encodedSize(std::string_view text) { return base::Marshal(base::OrderedJson(std::string(text))).size() - 2; }

}  // namespace

std::string DiagnosticsText(std::string_view version, bool wantConnected, bool autoConnect, bool killSwitch,
                            const std::optional<ipc::Status>& status, std::string_view logTail) {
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
  if (encodedSize(out) <= kDiagnosticsLimit) return out;
  // Keep the longest end whose encoding fits: escapes ("<" becomes six bytes) can make the
  // encoded text several times longer than the raw one. Dropping more never makes it longer.
  size_t lo = out.size() > kDiagnosticsLimit ? out.size() - kDiagnosticsLimit : 0, hi = out.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (encodedSize(std::string_view(out).substr(mid)) <= kDiagnosticsLimit) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // Start on a whole character, never inside a UTF-8 sequence.
  while (lo < out.size() && (static_cast<unsigned char>(out[lo]) & 0xC0) == 0x80) ++lo;
  out.erase(0, lo);
  return out;
}

}  // namespace veltrin::service
