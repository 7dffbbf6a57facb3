// One copy of the application per user session on Windows: the named mutex "Local\Veltrin-UI",
// and a message-only window of the first copy's own, to which a second copy sends its request
// (WM_COPYDATA, "show") before leaving. The window lives on a thread of the lock's own.
#pragma once

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

struct InstanceNames {
  std::wstring mutex = L"Local\\Veltrin-UI";
  std::wstring windowClass = L"Veltrin-UI-Instance";
};

class WindowsInstanceLock : public InstanceLock {
public:
  explicit WindowsInstanceLock(InstanceNames names = {});
  ~WindowsInstanceLock() override;

  // False exactly when the mutex already existed; a mutex that cannot be made counts as first.
  bool Acquire() override;
  void Release() override;
  // Finds the first copy's window (waiting up to 2 s for it to appear), lets it take the
  // foreground and asks it to show itself; gives up quietly.
  void ActivateOther() override;
  void OnActivate(std::function<void()> show) override;

private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void serve(std::promise<HWND>& ready);
  void request(std::string_view what);

  InstanceNames names_;
  Handle mutex_;
  HWND window_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::function<void()> show_;
};

}  // namespace veltrin::platform::windows
