// Start at login on Windows: the value "Veltrin" under the current user's Run key, holding the
// program's quoted path and "--tray". A switch-off the user makes in Task Manager lives in
// Explorer's StartupApproved key beside it and is respected.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::platform::windows {

// "invalid argument": a program path that cannot be written into a Run value.
extern const Error ErrBadAutostartPath;

// The Run value's text for exe: the trimmed path in double quotes, a space, "--tray".
// ErrBadAutostartPath for an empty path or one holding a double quote or a control character.
Result<std::string> RunCommand(std::string_view exe);

// Where the entry lives, under HKEY_CURRENT_USER.
struct RunKeyNames {
  std::wstring run = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::wstring approved = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
  std::wstring value = L"Veltrin";
};

class RunKeyAutostart {
public:
  explicit RunKeyAutostart(RunKeyNames names = {});

  // The Run value's text; nothing when it is missing or not a string.
  std::optional<std::string> Command() const;
  // True when the Run value is a string and Task Manager has not switched it off.
  bool Enabled() const;
  // On: writes RunCommand(exe) and clears a Task Manager switch-off (the user has just asked
  // for the entry). Off: removes the value; a missing value or key is success.
  Error Set(bool on, std::string_view exe) const;
  // Writes RunCommand(exe) and leaves a Task Manager switch-off as it is.
  Error Refresh(std::string_view exe) const;

private:
  Error write(std::string_view exe) const;
  RunKeyNames names_;
};

}  // namespace veltrin::platform::windows
