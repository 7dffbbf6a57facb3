/*
 * Resolves the user's application-data folders. The shell's known-folder lookup comes first and
 * the named environment variable when it yields nothing; an error follows unless the result is
 * absolute. VaultDir appends two fixed folder names to the local one.
 */
#include "platform/windows/known_folders.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/win.h"

namespace veltrin::platform::windows {

namespace fs = std::filesystem;

namespace {

std::wstring environment(const wchar_t* name) {
  // The first call returns the size including the terminator; the second returns the length
  // without it, which resize keeps.
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return value;
}

Result<fs::path> knownFolder(REFKNOWNFOLDERID id, DWORD flags, const wchar_t* envName) {
  PWSTR found = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, flags, nullptr, &found);
  // The buffer is the caller's to free even when the call failed.
  std::wstring path = SUCCEEDED(hr) && found ? found : L"";
  ::CoTaskMemFree(found);
  if (path.empty()) path = environment(envName);
  // Rejects a relative value from the environment.
  if (path.empty() || !fs::path(path).is_absolute()) {
    return errors::New("no " + Narrow(envName) + " folder");
  }
  return fs::path(path);
}

}  // namespace

Result<fs::path> RoamingAppData() { return knownFolder(FOLDERID_RoamingAppData, 0, L"APPDATA"); }

Result<fs::path> LocalAppData() { return knownFolder(FOLDERID_LocalAppData, KF_FLAG_CREATE, L"LOCALAPPDATA"); }

Result<fs::path> VaultDir() {
  Result<fs::path> local = LocalAppData();
  if (!local) return errors::Wrap(local.error(), "vault folder");
  return *local / "Veltrin" / "vault";
}

}  // namespace veltrin::platform::windows
