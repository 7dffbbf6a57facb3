// Running a program with administrator rights on Windows: the shell's "runas" verb, which shows
// the system's elevation prompt, and a bounded wait for the program's exit status. Arguments are
// quoted so that the program's C runtime splits them back exactly as given.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/desktop.h"

namespace veltrin::platform::windows {

// One argument as it must stand on a command line for CommandLineToArgvW and the C runtime to
// give it back unchanged: bare when it has no blank or quote, else in quotes with backslashes
// doubled where they precede a quote.
std::string QuoteArgument(std::string_view arg);
// The arguments quoted and joined by single spaces.
std::string CommandLine(const std::vector<std::string>& args);

// Starts program elevated with args (no window) and waits for it: ElevatedWait::Short at most
// shortWait, ElevatedWait::Install as long as ctx lets it. ErrElevationCancelled when the user
// refused the prompt; ElevatedToolFailed(status) for a non-zero exit status; ErrElevatedToolFailed
// when it is still running at the end of the wait (it is left to finish: an install must not be
// cut off half-way, and the process runs with rights this one does not have); other errors when
// it could not be started, or an argument holds a null character.
Error RunElevatedProgram(const base::Context& ctx, const std::filesystem::path& program,
                         const std::vector<std::string>& args, ElevatedWait wait, std::chrono::milliseconds shortWait);

}  // namespace veltrin::platform::windows
