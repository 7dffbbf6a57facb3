/*
 * Helpers shared by the Wine check groups: check prints one line per check and adds failures to a
 * counter for the whole process, which groupResult turns into an exit status. scratch gives each
 * process a fresh temporary folder. runProgram starts a child with its output piped into one
 * string and returns the child's exit status, which lets a parent group check a child group.
 */
#include "wine_check.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>

#include "platform/windows/win.h"

namespace veltrin::winecheck {

namespace {
// The counter is never reset, so results add up across every group run in one process.
int failed = 0;
}  // namespace

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failed;
}

int failures() { return failed; }
int groupResult() { return failed ? 1 : 0; }

std::filesystem::path scratch(const std::string& name) {
  namespace fs = std::filesystem;
  // The process id in the name keeps a parent and its child, or two runs, from sharing a folder.
  fs::path p = fs::temp_directory_path() / ("veltrin-" + name + "-" + std::to_string(::GetCurrentProcessId()));
  std::error_code ec;
  // Removal errors are swallowed, for example when the folder does not exist yet;
  // create_directories still throws if it fails.
  fs::remove_all(p, ec);
  fs::create_directories(p);
  return p;
}

Run runProgram(const std::string& program, const std::string& args) {
  namespace pw = platform::windows;
  Run run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return run;
  // The read end is made non-inheritable so the child holds only the write end; otherwise the pipe
  // would never report end of file.
  pw::Handle reader(readEnd), writer(writeEnd);
  ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
  std::wstring line = pw::Wide("\"" + program + "\" " + args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = writer.get();
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may modify the command line, hence the mutable buffer; if the start fails,
  // status stays -1.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return run;
  pw::Handle process(pi.hProcess), thread(pi.hThread);
  writer.reset();  // the child holds the only write end: reading ends when it exits
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(reader.get(), buf, sizeof buf, &got, nullptr) && got > 0) run.output.append(buf, got);
  ::WaitForSingleObject(process.get(), 120000);
  // The wait is limited to two minutes; if the child is still running then, the status read here
  // is STILL_ACTIVE rather than an exit code.
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  run.status = static_cast<int>(code);
  return run;
}

}  // namespace veltrin::winecheck
