// What the application needs of the user's desktop session: its folders, languages and host
// name, the start-at-login entry, opening web pages, running the service tool with elevated
// rights, starting a new copy of itself, and the one-copy-per-session rule. Each OS implements
// these in its own folder; the application core sees only this header.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace veltrin::platform {

// "cancelled": the user dismissed the elevation prompt.
inline const Error ErrElevationCancelled = errors::New("cancelled");
// "elevation unavailable": this computer has no way to ask for administrator rights (the
// elevation helper is missing or cannot be started).
inline const Error ErrElevationUnavailable = errors::New("elevation unavailable");
// "elevation refused": administrator rights were asked for and not granted (the password was
// not accepted, or the user may not have them).
inline const Error ErrElevationRefused = errors::New("elevation refused");
// "veltrin-service failed": the elevated tool ran and reported failure (or did not finish).
inline const Error ErrElevatedToolFailed = errors::New("veltrin-service failed");

// ErrElevatedToolFailed with the tool's exit status, for callers whose command gives some
// statuses a meaning of their own (errors::As<ElevatedToolExit>).
class ElevatedToolExit : public ErrorRep {
public:
  explicit ElevatedToolExit(int status) : code(status) {}
  std::string Text() const override { return ErrElevatedToolFailed.Text(); }
  std::vector<Error> Causes() const override { return {ErrElevatedToolFailed}; }
  const int code;
};
inline Error ElevatedToolFailed(int status) { return Error(std::make_shared<const ElevatedToolExit>(status)); }

// How long an elevated run may take: a short command, or an install, which includes the
// password prompt and the package tool's whole run.
enum class ElevatedWait { Short, Install };

class Desktop {
public:
  virtual ~Desktop() = default;

  // The user's folder for settings (roaming application data); an error when it is unknown.
  virtual Result<std::filesystem::path> ConfigHome() = 0;
  // The user's interface languages as tags, most preferred first; may be empty.
  virtual std::vector<std::string> Languages() = 0;
  // The computer's name; empty when it cannot be read.
  virtual std::string HostName() = 0;
  // The platform name the backend records for devices, and the user agent's system part.
  virtual std::string Platform() const = 0;
  virtual std::string AgentSystem() const = 0;

  // True when the start-at-login entry exists and the user has not switched it off.
  virtual bool AutostartEnabled() = 0;
  // Writes (on) or removes (off) the entry that starts this program hidden at login.
  virtual Error SetAutostart(bool on) = 0;
  // Rewrites an existing or wanted entry with the current program path, keeping a switch-off
  // the user made in the desktop's own settings.
  virtual Error RefreshAutostart() = 0;

  // Opens an http or https address with a host in the user's browser; anything else, and every
  // failure, is ignored.
  virtual void OpenURL(std::string_view url) = 0;
  // Runs the service tool with args under administrator rights and waits for it, never longer
  // than ctx: ElevatedWait::Short at most 60 s, ElevatedWait::Install as long as ctx allows (an
  // install must not be reported failed while it is still running). ErrElevationCancelled when
  // the user refused, ErrElevationUnavailable when there is no way to ask,
  // ErrElevationRefused when the rights were not granted, ErrElevatedToolFailed when the tool
  // failed or is still running, other errors when it could not be run at all.
  virtual Error RunElevated(const base::Context& ctx, const std::vector<std::string>& args, ElevatedWait wait) = 0;
  // Starts this program again without arguments, detached from this process.
  virtual Error StartNewCopy() = 0;
};

// The rule that one copy of the application runs per user session.
class InstanceLock {
public:
  virtual ~InstanceLock() = default;
  // Takes the lock: true when this is the first copy (also when the lock cannot be used at all,
  // which must never keep the user from starting the program).
  virtual bool Acquire() = 0;
  // Gives the lock up, so that a new copy can take it.
  virtual void Release() = 0;
  // Asks the copy holding the lock to show its window.
  virtual void ActivateOther() = 0;
  // While the lock is held, show runs (on a thread of the lock's own) when another copy asks.
  virtual void OnActivate(std::function<void()> show) = 0;
};

}  // namespace veltrin::platform
