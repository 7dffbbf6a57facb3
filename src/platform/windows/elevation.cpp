/*
 * Runs a program elevated through the shell and waits for it. QuoteArgument and CommandLine build
 * the parameter string. RunElevatedProgram starts the program with the "runas" verb under a
 * ComScope. It then polls the process until it exits, the deadline from waitDeadline passes or the
 * context ends, and turns the exit status into an error.
 */
#include "platform/windows/elevation.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <shellapi.h>

#include <optional>

#include "platform/windows/com_scope.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

namespace {

std::optional<base::Clock::time_point> waitDeadline(const base::Context& ctx, ElevatedWait wait,
                                                    std::chrono::milliseconds shortWait) {
  // An Install wait uses only the context's deadline, which may be absent; a Short wait takes the
  // earlier of that and now plus shortWait, so a context ending in 10 s with a 60 s shortWait
  // gives 10 s.
  std::optional<base::Clock::time_point> deadline = ctx.Deadline();
  if (wait == ElevatedWait::Short) {
    auto limit = base::Clock::now() + shortWait;
    if (!deadline || limit < *deadline) deadline = limit;
  }
  return deadline;
}

}  // namespace

std::string QuoteArgument(std::string_view arg) {
  // An empty argument still needs quotes, or it would vanish from the line: it comes out as "".
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each needs a partner.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line.push_back(' ');
    line += QuoteArgument(a);
  }
  return line;
}

Error RunElevatedProgram(const base::Context& ctx, const std::filesystem::path& program,
                         const std::vector<std::string>& args, ElevatedWait wait, std::chrono::milliseconds shortWait) {
  for (const std::string& a : args) {
    // A null character would end the wide string at c_str and silently drop the rest of the
    // command.
    if (a.find('\0') != std::string::npos) return errors::New("elevation: argument holds a null character");
  }
  std::wstring file = program.wstring();
  std::wstring params = Wide(CommandLine(args));
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The shell's own error boxes stay shut: the caller reports the error in its own words.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_CANCELLED) return ErrElevationCancelled;
    return Win32Error("elevation: start " + program.filename().string(), err);
  }
  // Without a process handle there is nothing to wait on, and the start counts as success.
  if (!info.hProcess) return {};
  Handle process(info.hProcess);
  std::optional<base::Clock::time_point> deadline = waitDeadline(ctx, wait, shortWait);
  for (;;) {
    // Polling every 50 ms lets a finished context be noticed without waiting for the process to
    // exit.
    DWORD r = ::WaitForSingleObject(process.get(), 50);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_FAILED) return Win32Error("elevation: wait");
    // On timeout or cancellation only the handle is closed; the elevated process keeps running.
    if ((deadline && base::Clock::now() >= *deadline) || ctx.Done()) return ErrElevatedToolFailed;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return Win32Error("elevation: exit status");
  // The DWORD exit status is cast to int for the error.
  if (code != 0) return ElevatedToolFailed(static_cast<int>(code));
  return {};
}

}  // namespace veltrin::platform::windows
