// The start-at-login entry of the freedesktop autostart folder: the entry's text for a program
// path, with the Exec line quoted and escaped as desktop entries require, and the switch-off
// ("Hidden=true") a desktop writes when the user disables the entry in its own settings.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::platform::linux {

// "invalid argument": a program path that cannot be written into an entry.
extern const Error ErrBadAutostartPath;

// One Exec argument: quoted when it holds a reserved character, with ", `, $ and \ escaped
// inside the quotes, "%" doubled; then escaped once more as a desktop-entry string value.
// ErrBadAutostartPath for an empty argument or one with control characters.
Result<std::string> ExecArgument(std::string_view arg);

// The whole entry starting exe with "--tray"; hidden keeps the user's switch-off.
Result<std::string> AutostartEntry(std::string_view exe, bool hidden);

// True when the entry's main group says Hidden=true.
bool EntryHidden(std::string_view text);

}  // namespace veltrin::platform::linux
