// The desktop session on Linux: XDG folders, locale variables, the host name, the autostart
// entry, xdg-open for web pages, pkexec for the service tool, and a detached new copy of the
// program. Child programs get their arguments straight, never through a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace veltrin::platform::linux {

struct DesktopOptions {
  // Reads one environment variable (tests give their own); absent: the process environment.
  std::function<std::optional<std::string>(std::string_view)> env;
  // The service tool; empty: "veltrin-service" beside the running program.
  std::filesystem::path serviceTool;
  // The elevation helper and the URL opener; empty: found on the usual paths.
  std::string pkexec;
  std::string opener;
  // Run the tool directly when this process already has administrator rights.
  bool directWhenRoot = true;
  // The longest wait for a short elevated command (an install waits as long as its context).
  std::chrono::seconds elevatedWait{60};
};

class LinuxDesktop : public Desktop {
public:
  explicit LinuxDesktop(DesktopOptions opts = {});

  // $XDG_CONFIG_HOME when absolute, else $HOME/.config.
  Result<std::filesystem::path> ConfigHome() override;
  std::vector<std::string> Languages() override;
  std::string HostName() override;
  std::string Platform() const override { return "linux"; }
  std::string AgentSystem() const override { return "Veltrin-Linux"; }

  bool AutostartEnabled() override;
  Error SetAutostart(bool on) override;
  Error RefreshAutostart() override;

  void OpenURL(std::string_view url) override;
  // pkexec exit 126 (prompt dismissed) gives ErrElevationCancelled; 127 (not authorized or
  // pkexec's own failure) and a tool that could not start are errors of their own.
  Error RunElevated(const base::Context& ctx, const std::vector<std::string>& args, ElevatedWait wait) override;
  Error StartNewCopy() override;

  // ~/.config/autostart/veltrin.desktop
  Result<std::filesystem::path> AutostartPath();

private:
  std::optional<std::string> env(std::string_view name) const;
  Error writeEntry(bool hidden);
  DesktopOptions opts_;
};

// The running program's path.
Result<std::filesystem::path> ExecutablePath();

// Starts argv detached from this process (its own session, reaped by the system); an error
// when it could not be started.
Error SpawnDetached(const std::vector<std::string>& argv);

// True for an http or https URL with a host, the only kind handed to the browser.
bool OpenableURL(std::string_view url);

}  // namespace veltrin::platform::linux
