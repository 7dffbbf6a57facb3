// COM for the calling thread while a shell call runs: the shell may carry out a verb through
// COM objects, and a thread must have initialised COM before it calls them.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on
#include <objbase.h>

namespace veltrin::platform::windows {

class ComScope {
public:
  // A thread that already chose another apartment keeps it (and is not uninitialised here).
  ComScope() : ok_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (ok_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

private:
  bool ok_;
};

}  // namespace veltrin::platform::windows
