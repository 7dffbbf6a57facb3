/*
 * Implements the Windows desktop session. WindowsDesktop forwards autostart to a RunKeyAutostart
 * built from the same options. It resolves the running program's path for the Run entry, the
 * default elevated service tool and a restart. It checks each web address with OpenableURL before
 * the shell sees it. PreferredUILanguages turns the system's null-separated language list into
 * tags, and HostName prefers the DNS name over the NetBIOS one.
 */
#include "platform/windows/desktop_windows.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "platform/windows/com_scope.h"
#include "platform/windows/elevation.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

namespace fs = std::filesystem;

namespace {

bool urlCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Letters, digits and the RFC 3986 unreserved, reserved and percent characters pass; a space,
  // double quote, backslash or angle bracket fails, so nothing can split or end the address on a
  // command line.
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

Result<fs::path> runningProgram() {
  std::string exe = ExePath();
  if (exe.empty()) return errors::New("executable path: unknown");
  return fs::path(Wide(exe));
}

}  // namespace

bool OpenableURL(std::string_view url) {
  if (!std::all_of(url.begin(), url.end(), [](char c) { return urlCharacter(static_cast<unsigned char>(c)); })) {
    return false;
  }
  std::string_view rest;
  if (startsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (startsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view after = host.substr(close + 1);
    return after.empty() || after.starts_with(':');
  }
  host = host.substr(0, host.find(':'));
  return !host.empty() && host.find_first_of("[]") == std::string_view::npos;
}

std::vector<std::string> PreferredUILanguages() {
  ULONG count = 0, size = 0;
  // The first call only asks for the buffer size in wide characters, terminators included.
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
  std::wstring buffer(size, L'\0');
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) return {};
  // A list of null-terminated names ended by an empty one.
  std::vector<std::string> tags;
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != L'\0';) {
    std::size_t end = buffer.find(L'\0', at);
    if (end == std::wstring::npos) end = buffer.size();
    std::string tag = Narrow(std::wstring_view(buffer).substr(at, end - at));
    // A repeat is dropped and its first position kept, so the order of preference holds.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    at = end + 1;
  }
  return tags;
}

// opts_ is declared before autostart_ and so is initialised first, which lets autostart_ read the
// moved-in runKey.
WindowsDesktop::WindowsDesktop(DesktopOptions opts) : opts_(std::move(opts)), autostart_(opts_.runKey) {}

Result<fs::path> WindowsDesktop::ConfigHome() { return RoamingAppData(); }

std::vector<std::string> WindowsDesktop::Languages() { return PreferredUILanguages(); }

std::string WindowsDesktop::HostName() {
  for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
    wchar_t name[256] = {};
    DWORD size = sizeof name / sizeof name[0];
    // On success size holds the name's length without the terminator; an empty or failed name
    // falls through to the next format, and both failing gives an empty string.
    if (::GetComputerNameExW(format, name, &size) && size > 0) return Narrow(std::wstring_view(name, size));
  }
  return {};
}

bool WindowsDesktop::AutostartEnabled() { return autostart_.Enabled(); }

Error WindowsDesktop::SetAutostart(bool on) {
  // Switching off needs no program path, so it works even when the executable path is unknown.
  if (!on) return autostart_.Set(false, {});
  Result<fs::path> exe = runningProgram();
  if (!exe) return errors::Wrap(exe.error(), "autostart");
  return autostart_.Set(true, Narrow(exe->wstring()));
}

Error WindowsDesktop::RefreshAutostart() {
  Result<fs::path> exe = runningProgram();
  if (!exe) return errors::Wrap(exe.error(), "autostart");
  // Rewrites the stored path, for instance after the program has moved, while keeping any Task
  // Manager switch-off.
  return autostart_.Refresh(Narrow(exe->wstring()));
}

void WindowsDesktop::OpenURL(std::string_view url) {
  if (!OpenableURL(url)) return;
  std::wstring target = Wide(url);
  // COM is initialised for the shell call; the shell's result is not passed back to the caller.
  ComScope com;
  ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

Error WindowsDesktop::RunElevated(const base::Context& ctx, const std::vector<std::string>& args, ElevatedWait wait) {
  fs::path tool = opts_.serviceTool;
  if (tool.empty()) {
    Result<fs::path> exe = runningProgram();
    if (!exe) return errors::Wrap(exe.error(), "elevation");
    tool = exe->parent_path() / L"veltrin-service.exe";
  }
  return RunElevatedProgram(ctx, tool, args, wait, opts_.elevatedWait);
}

Error WindowsDesktop::StartNewCopy() {
  Result<fs::path> exe = runningProgram();
  if (!exe) return errors::Wrap(exe.error(), "restart");
  std::wstring line = L"\"" + exe->wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command-line buffer, hence the non-const data; the line
  // holds only the quoted path, so the new copy starts with no arguments.
  if (!::CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return Win32Error("restart: start " + Narrow(exe->filename().wstring()));
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace veltrin::platform::windows
