/*
 * Locates and prepares the service's data directory. DataDir builds the path under the
 * machine-wide program-data folder. EnsureDataDirAt creates the directory and opens the entry
 * itself, not what it points to. It checks that the entry is a plain directory resolving to the
 * path asked for, then stamps owner, group and a protected access list through that same handle.
 * ExeDir gives the folder of the running program.
 */
#include "platform/windows/data_dir.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>

#include "base/text.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

const Error ErrDataDirNotPlain = errors::New("data directory is not a plain directory");
const Error ErrDataDirMoved = errors::New("data directory jumped to an unexpected location");

Result<std::string> DataDir() {
  wchar_t* path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  if (FAILED(hr)) {
    // The shell's returned buffer must be freed even when the call fails.
    if (path) ::CoTaskMemFree(path);
    return Win32Error("program data folder", static_cast<DWORD>(hr));
  }
  std::wstring dir = path;
  ::CoTaskMemFree(path);
  return (std::filesystem::path(dir) / L"Veltrin").string();
}

Result<std::string> EnsureDataDir() {
  Result<std::string> dir = DataDir();
  if (!dir) return dir.error();
  return EnsureDataDirAt(*dir);
}

Result<std::string> EnsureDataDirAt(const std::string& dir, const std::string& sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return Win32Error("data directory access list");
  }
  struct Free {
    PSECURITY_DESCRIPTOR p;
    ~Free() { ::LocalFree(p); }
  } freeSD{sd};
  const std::wstring wdir = Wide(dir);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // The access list applies only to a newly created directory; an existing one keeps its old list
  // until it is overwritten further down.
  if (!::CreateDirectoryW(wdir.c_str(), &sa) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Win32Error("create " + dir);
  }
  // The directory itself, never what a reparse point names.
  Handle h(::CreateFileW(wdir.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return Win32Error("open " + dir);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return Win32Error("stat " + dir);
  // With FILE_FLAG_OPEN_REPARSE_POINT the handle is the junction or link itself, so its reparse
  // attribute shows here instead of its target's attributes.
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return ErrDataDirNotPlain;
  }
  wchar_t final[264];
  DWORD n = ::GetFinalPathNameByHandleW(h.get(), final, 264, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // Zero is a failure and 264 or more is the length the name would need, so in both cases the
  // location cannot be confirmed.
  if (n == 0 || n >= 264) return ErrDataDirMoved;
  std::wstring expected = L"\\\\?\\" + std::filesystem::path(wdir).lexically_normal().wstring();
  while (expected.size() > 7 && (expected.back() == L'\\' || expected.back() == L'/')) expected.pop_back();
  if (!base::EqualFoldASCII(Narrow(std::wstring_view(final, n)), Narrow(expected))) return ErrDataDirMoved;

  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr, group = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  ::GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  ::GetSecurityDescriptorGroup(sd, &group, &defaulted);
  // PROTECTED stops the parent's inheritable entries from flowing in, and owner and group are
  // written only when the SDDL names them. Writing through the handle just checked secures that
  // very object.
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  if (owner) what |= OWNER_SECURITY_INFORMATION;
  if (group) what |= GROUP_SECURITY_INFORMATION;
  DWORD rc = ::SetSecurityInfo(h.get(), SE_FILE_OBJECT, what, owner, group, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return Win32Error("secure " + dir, rc);
  return dir;
}

std::string ExeDir() {
  std::string exe = ExePath();
  if (exe.empty()) return ".";
  return std::filesystem::path(exe).parent_path().string();
}

}  // namespace veltrin::platform::windows
