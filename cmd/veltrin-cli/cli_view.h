// The App's screen for the command line: questions go to the terminal (or are answered by
// --yes), the clipboard is standard output, dialogs are printed.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "app/view.h"
#include "cli.h"

namespace veltrin::cli {

class CliView : public app::View {
public:
  CliView(app::App& a, Terminal& t, std::ostream& out, bool json, bool yes)
      : app_(a), term_(t), out_(out), json_(json), yes_(yes) {}

  void Render() override {}
  bool Ask(std::string_view title, std::string_view text, app::Buttons buttons, app::Icon icon) override;
  bool SetClipboard(std::string_view text) override;
  void Show() override {}
  void OpenDialog(app::Dialog d) override;
  bool DialogOpen(app::Dialog) override { return false; }
  void RefreshDialog(app::Dialog) override {}
  void CloseDialog(app::Dialog) override {}
  void RemoveTray() override {}

  int questions = 0;  // questions asked so far
  std::string clipboard;
  bool limitShown = false;

private:
  app::App& app_;
  Terminal& term_;
  std::ostream& out_;
  bool json_;
  bool yes_;
};

// True when a person's answer to a yes/no question means yes: it starts with "y" or with the
// current language's letter for yes (either case).
bool Yes(std::string_view answer);

}  // namespace veltrin::cli
