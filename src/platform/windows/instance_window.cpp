/*
 * Keeps one running copy per user session with a named mutex and a message-only window. The copy
 * that creates the mutex starts a thread running serve, which creates the window, points it back
 * at this lock and pumps its messages; Acquire waits on a promise for the handle. A later copy
 * calls ActivateOther, which finds the window by class and sends a tagged WM_COPYDATA. windowProc
 * passes the bytes to request, which runs the callback set through OnActivate. Release stops the
 * thread before closing the mutex.
 */
#include "platform/windows/instance_window.h"

#include <chrono>

namespace veltrin::platform::windows {

namespace {

// Marks our requests among WM_COPYDATA messages ("VLTR").
constexpr ULONG_PTR kRequestTag = 0x564c5452;

}  // namespace

WindowsInstanceLock::WindowsInstanceLock(InstanceNames names) : names_(std::move(names)) {}

WindowsInstanceLock::~WindowsInstanceLock() { Release(); }

bool WindowsInstanceLock::Acquire() {
  // Repeated calls while holding the mutex succeed without a second thread or window.
  if (mutex_.valid()) return true;
  Handle m(::CreateMutexW(nullptr, FALSE, names_.mutex.c_str()));
  if (!m.valid()) return true;
  // The handle returned alongside ERROR_ALREADY_EXISTS is not kept in mutex_, so this copy holds
  // nothing to release.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return false;
  mutex_ = std::move(m);
  std::promise<HWND> ready;
  std::future<HWND> window = ready.get_future();
  // The thread owns the promise: it may still be inside set_value when get returns here.
  thread_ = std::thread([this, ready = std::move(ready)]() mutable { serve(ready); });
  // Blocks until serve hands over the window handle or nullptr.
  window_ = window.get();
  // With no window, serve has already returned, so this join ends at once and Release finds
  // nothing to join.
  if (!window_) thread_.join();
  return true;
}

void WindowsInstanceLock::serve(std::promise<HWND>& ready) {
  HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = module;
  wc.lpszClassName = names_.windowClass.c_str();
  // A second lock in the same process (a restart) finds the class registered already.
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    ready.set_value(nullptr);
    return;
  }
  HWND hwnd =
      ::CreateWindowExW(0, names_.windowClass.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  // Until this runs, windowProc sees a null self, so messages sent during creation get default
  // handling.
  if (hwnd) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ready.set_value(hwnd);
  if (!hwnd) return;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
}

LRESULT CALLBACK WindowsInstanceLock::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<WindowsInstanceLock*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (!self || !data || data->dwData != kRequestTag) return FALSE;
      // cbData carries no terminator: the sender's four bytes make the view exactly "show".
      self->request(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      return TRUE;
    }
    case WM_CLOSE:
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void WindowsInstanceLock::request(std::string_view what) {
  if (what != "show") return;
  std::lock_guard lk(mu_);
  // show_ runs on the window thread with mu_ held, so OnActivate waits for a call in progress.
  if (show_) show_();
}

void WindowsInstanceLock::Release() {
  if (window_) {
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
    window_ = nullptr;
  }
  if (thread_.joinable()) thread_.join();
  mutex_.reset();
}

void WindowsInstanceLock::ActivateOther() {
  HWND other = nullptr;
  // The first copy takes the mutex a moment before its window exists.
  for (int i = 0; i < 20 && !other; ++i) {
    // No wait before the first try, so at most 19 waits of 100 ms.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    other = ::FindWindowExW(HWND_MESSAGE, nullptr, names_.windowClass.c_str(), nullptr);
  }
  if (!other) return;
  // Windows lets a process raise its window only when the foreground process allows it.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(other, &pid);
  if (pid) ::AllowSetForegroundWindow(pid);
  static const char kShow[] = "show";
  COPYDATASTRUCT data{kRequestTag, sizeof kShow - 1, const_cast<char*>(kShow)};
  DWORD_PTR answer = 0;
  ::SendMessageTimeoutW(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000,
                        &answer);
}

void WindowsInstanceLock::OnActivate(std::function<void()> show) {
  std::lock_guard lk(mu_);
  show_ = std::move(show);
}

}  // namespace veltrin::platform::windows
