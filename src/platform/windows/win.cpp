/*
 * Win32 helpers shared by the Windows code. They convert between UTF-8 and UTF-16, turn an error
 * code into an Error carrying the system's message text, read the user SID from this or another
 * process's token, and find process image paths.
 */
#include "platform/windows/win.h"

#include <sddl.h>

#include <vector>

namespace veltrin::platform::windows {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call, with a null buffer, only measures the result. A failed measure gives n of 0
  // and an empty result rather than an error.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

Error Win32Error(std::string_view op, DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = Narrow(std::wstring_view(buf, n));
  if (buf) ::LocalFree(buf);
  // System messages end in a period and a CRLF. These are trimmed so the text reads well inside
  // the composed message, e.g. "load wireguard.dll: Access is denied (code 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // A code with no system message still yields an error, e.g. "op: system error (code N)".
  if (text.empty()) text = "system error";
  return errors::New(std::string(op) + ": " + text + " (code " + std::to_string(code) + ")");
}

Result<std::string> SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return Win32Error("convert SID");
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

Result<std::string> TokenUserSID(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return Win32Error("token user");
  std::vector<std::uint8_t> buf(size);
  if (!::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return Win32Error("token user");
  // The TOKEN_USER record and the SID it points to both live in buf, which stays alive until
  // SidText has converted the SID.
  return SidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

Result<std::string> ProcessUserSID() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return Win32Error("open process token");
  Handle token(raw);
  return TokenUserSID(token.get());
}

Result<std::string> ProcessUserSIDOf(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return Win32Error("open process " + std::to_string(pid));
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return Win32Error("open process token");
  Handle token(raw);
  return TokenUserSID(token.get());
}

Result<std::string> ProcessImagePath(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return Win32Error("open process " + std::to_string(pid));
  // 32768 wide characters covers the longest extended-length path. On return, size holds the
  // characters written, without the terminator.
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) return Win32Error("process image");
  buf.resize(size);
  return Narrow(buf);
}

std::string ExePath() {
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // An n equal to the buffer size means the path was cut short; that gives an empty string, just
  // as a failure does.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return Narrow(buf);
}

}  // namespace veltrin::platform::windows
