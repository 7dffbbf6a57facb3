// veltrin-cli: sign in, choose a location, connect and disconnect from a terminal or a script.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "i18n/i18n.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "api/winhttp_doer.h"
#include "parts_windows.h"
#include "platform/windows/win.h"
#else
#include "parts_linux.h"
#endif

namespace {

// The arguments after the program name, as UTF-8. Windows hands main() its arguments in the
// ANSI code page, which cannot hold every name or password: they are read again as UTF-16.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return args;
  for (int i = 1; i < n; ++i) args.push_back(veltrin::platform::windows::Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrin;
  if (Error e = i18n::Load()) {
    std::cerr << "veltrin-cli: " << e.Text() << "\n";
    return cli::kExitFailed;
  }
#ifdef _WIN32
  cli::WindowsParts parts(std::make_shared<api::WinHttpDoer>());
#else
  cli::LinuxParts parts;
#endif
  Result<cli::Environment> env = parts.Build(std::cout, std::cerr);
  if (!env) {
    std::cerr << "veltrin-cli: " << env.error().Text() << "\n";
    return cli::kExitFailed;
  }
  return cli::Run(arguments(argc, argv), *env);
}
