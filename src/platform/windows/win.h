// Small helpers shared by the Windows platform parts: UTF-8 and UTF-16 conversion, Win32 error
// texts, owned handles and the text form of security identifiers.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::platform::windows {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// "op: <system message> (code N)"; code defaults to the thread's last error.
Error Win32Error(std::string_view op, DWORD code = ::GetLastError());

// A kernel handle closed on destruction; both null and INVALID_HANDLE_VALUE mean none.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

private:
  HANDLE h_ = nullptr;
};

// The text form ("S-1-5-18") of sid.
Result<std::string> SidText(PSID sid);
// The user SID of token, as text.
Result<std::string> TokenUserSID(HANDLE token);
// The user SID of the running process, as text.
Result<std::string> ProcessUserSID();
// The user SID of the process pid, as text.
Result<std::string> ProcessUserSIDOf(DWORD pid);
// The full Win32 path of the executable of process pid.
Result<std::string> ProcessImagePath(DWORD pid);
// The full path of the running executable; empty when it cannot be read.
std::string ExePath();

inline constexpr const char* kLocalSystemSID = "S-1-5-18";

}  // namespace veltrin::platform::windows
