/*
 * Answers the App's requests on the command line: questions are printed unless JSON is on, then
 * answered by --yes, by the terminal or as no. Clipboard text and the shown device-limit dialog
 * are kept in public fields.
 */
#include "cli_view.h"

#include <cctype>
#include <ostream>

#include "i18n/i18n.h"

namespace veltrin::cli {

bool CliView::Ask(std::string_view title, std::string_view text, app::Buttons buttons, app::Icon) {
  // OK-only notices are counted as questions too.
  ++questions;
  if (buttons == app::Buttons::OK) {
    if (!json_) out_ << text << "\n";
    return true;
  }
  if (!json_) out_ << i18n::T("cli.field", title) << " " << text << "\n";
  if (yes_) {
    if (!json_) out_ << i18n::T("cli.answered_yes", "--yes") << "\n";
    return true;
  }
  // With no person to answer, the question counts as no.
  if (!term_.Interactive()) return false;
  std::optional<std::string> answer = term_.ReadLine(i18n::T("cli.yes_no") + " ", true);
  // The end of input counts as no.
  return answer && Yes(*answer);
}

bool Yes(std::string_view answer) {
  if (answer.empty()) return false;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // "y" counts in every language, so an answer that works in one terminal works in all of them.
  const std::string yes = i18n::T("cli.yes_letter");
  const char first = lower(answer.front());
  // The translated letter counts only when it is a single byte.
  return first == 'y' || (yes.size() == 1 && first == lower(yes.front()));
}

bool CliView::SetClipboard(std::string_view text) {
  clipboard = std::string(text);
  return true;
}

void CliView::OpenDialog(app::Dialog d) {
  // Only the device-limit dialog is recorded, and only while the App has a device limit.
  if (d != app::Dialog::DeviceLimit || !app_.deviceLimit) return;
  limitShown = true;
}

}  // namespace veltrin::cli
