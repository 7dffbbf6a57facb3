// The desktop session on Windows: known folders, the user's interface languages, the computer's
// name, the Run-key entry, the shell for web pages, the elevation prompt for the service tool,
// and a new copy of the program started apart from this one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/windows/autostart_run_key.h"

namespace veltrin::platform::windows {

struct DesktopOptions {
  // The service tool; empty: "veltrin-service.exe" beside the running program.
  std::filesystem::path serviceTool;
  // The longest wait for a short elevated command (an install waits as long as its context).
  std::chrono::milliseconds elevatedWait{60000};
  RunKeyNames runKey;
};

class WindowsDesktop : public Desktop {
public:
  explicit WindowsDesktop(DesktopOptions opts = {});

  // The roaming application-data folder (RoamingAppData()).
  Result<std::filesystem::path> ConfigHome() override;
  // PreferredUILanguages().
  std::vector<std::string> Languages() override;
  // The computer's DNS host name, else its NetBIOS name.
  std::string HostName() override;
  std::string Platform() const override { return "windows"; }
  std::string AgentSystem() const override { return "Veltrin-Windows"; }

  bool AutostartEnabled() override;
  Error SetAutostart(bool on) override;
  Error RefreshAutostart() override;

  // Hands an OpenableURL to the shell's "open" verb.
  void OpenURL(std::string_view url) override;
  Error RunElevated(const base::Context& ctx, const std::vector<std::string>& args, ElevatedWait wait) override;
  Error StartNewCopy() override;

private:
  DesktopOptions opts_;
  RunKeyAutostart autostart_;
};

// The user's interface languages from GetUserPreferredUILanguages, as tags ("sv-SE"), most
// preferred first, without repeats; empty when the system cannot say.
std::vector<std::string> PreferredUILanguages();

// True for an absolute http or https URL with a host and without user information, written in
// the characters a URL may hold (RFC 3986), so that the browser's command line receives exactly
// one address. The only kind OpenURL hands to the shell.
bool OpenableURL(std::string_view url);

}  // namespace veltrin::platform::windows
