#include "cli_view.h"

#include <ostream>

#include "i18n/i18n.h"

namespace veltrin::cli {

bool CliView::Ask(std::string_view title, std::string_view text, app::Buttons buttons, app::Icon) {
  ++questions;
  if (buttons == app::Buttons::OK) {
    if (!json_) out_ << text << "\n";
    return true;
  }
  if (!json_) out_ << title << ": " << text << "\n";
  if (yes_) {
    if (!json_) out_ << "(--yes given: yes)\n";
    return true;
  }
  if (!term_.Interactive()) return false;
  std::optional<std::string> answer = term_.ReadLine("[y/N] ", true);
  return answer && !answer->empty() && (answer->front() == 'y' || answer->front() == 'Y');
}

bool CliView::SetClipboard(std::string_view text) {
  clipboard = std::string(text);
  return true;
}

void CliView::OpenDialog(app::Dialog d) {
  if (d != app::Dialog::DeviceLimit || !app_.deviceLimit) return;
  limitShown = true;
}

}  // namespace veltrin::cli
