/*
 * Keeps a per-user autostart entry in the Run key under HKEY_CURRENT_USER. RunCommand checks the
 * executable path and builds the quoted command line, write stores it, and Command reads it back.
 * Enabled also consults the approved value that Task Manager writes. Set adds or removes the entry
 * and Refresh rewrites it, while RegKey closes each opened key when it leaves scope.
 */
#include "platform/windows/autostart_run_key.h"

#include <vector>

#include "platform/windows/win.h"

namespace veltrin::platform::windows {

const Error ErrBadAutostartPath = errors::New("invalid argument");

namespace {

class RegKey {
public:
  RegKey() = default;
  ~RegKey() {
    if (h_) ::RegCloseKey(h_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

private:
  HKEY h_ = nullptr;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

Result<std::string> RunCommand(std::string_view exe) {
  while (!exe.empty() && isSpace(exe.front())) exe.remove_prefix(1);
  while (!exe.empty() && isSpace(exe.back())) exe.remove_suffix(1);
  if (exe.empty()) return ErrBadAutostartPath;
  for (unsigned char c : exe) {
    // A quote would end the quoted path early, and control characters are refused along with it.
    // Example: "  C:\Apps\app.exe " trims to C:\Apps\app.exe and yields "C:\Apps\app.exe" --tray.
    if (c == '"' || c < 0x20 || c == 0x7f) return ErrBadAutostartPath;
  }
  return "\"" + std::string(exe) + "\" --tray";
}

RunKeyAutostart::RunKeyAutostart(RunKeyNames names) : names_(std::move(names)) {}

std::optional<std::string> RunKeyAutostart::Command() const {
  RegKey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, names_.run.c_str(), 0, KEY_QUERY_VALUE, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0, size = 0;
  // The first query only learns the type and byte size. Any type other than a string counts as no
  // command.
  if (::RegQueryValueExW(key.get(), names_.value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // One wchar_t more than the reported size leaves room for a terminator when the stored string
  // has none.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(key.get(), names_.value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A stored string need not end in a null character.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return Narrow(text);
}

// Task Manager's Startup tab writes a 12-byte value here when the user switches an entry off or
// on again. Its layout is not documented; an odd first byte has always meant "off".
bool RunKeyAutostart::Enabled() const {
  if (!Command()) return false;
  BYTE data[32] = {};
  DWORD size = sizeof data;
  DWORD type = 0;
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, names_.approved.c_str(), names_.value.c_str(), RRF_RT_REG_BINARY,
                              &type, data, &size);
  // With no command the entry is off. When the approved value is absent or cannot be read into 32
  // bytes, the entry counts as on.
  return !(rc == ERROR_SUCCESS && size >= 1 && (data[0] & 1) != 0);
}

Error RunKeyAutostart::write(std::string_view exe) const {
  Result<std::string> command = RunCommand(exe);
  if (!command) return command.error();
  RegKey key;
  LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, names_.run.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                 nullptr, key.out(), nullptr);
  if (rc != ERROR_SUCCESS) return Win32Error("autostart: open run key", static_cast<DWORD>(rc));
  std::wstring text = Wide(*command);
  // The byte count includes the terminating null: (size + 1) * sizeof(wchar_t).
  rc = ::RegSetValueExW(key.get(), names_.value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS) return Win32Error("autostart: write run value", static_cast<DWORD>(rc));
  return {};
}

Error RunKeyAutostart::Set(bool on, std::string_view exe) const {
  if (on) {
    if (Error e = write(exe)) return e;
    // Removing the approved value undoes an earlier switch-off from Task Manager. An already
    // missing value or key is not an error.
    LSTATUS rc = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, names_.approved.c_str(), names_.value.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND) {
      return Win32Error("autostart: clear switch-off", static_cast<DWORD>(rc));
    }
    return {};
  }
  // Switching off deletes only the run value and leaves the approved value alone. A missing key or
  // value counts as already off.
  RegKey key;
  LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, names_.run.c_str(), 0, KEY_SET_VALUE, key.out());
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return Win32Error("autostart: open run key", static_cast<DWORD>(rc));
  rc = ::RegDeleteValueW(key.get(), names_.value.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return Win32Error("autostart: remove run value", static_cast<DWORD>(rc));
  }
  return {};
}

// Refresh never touches the approved value, so a switch-off made in Task Manager survives
// rewriting the command.
Error RunKeyAutostart::Refresh(std::string_view exe) const { return write(exe); }

}  // namespace veltrin::platform::windows
