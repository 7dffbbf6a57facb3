// One copy of the application per user session on Linux: an exclusive lock on a file in
// $XDG_RUNTIME_DIR, and beside it a socket on which the first copy listens, so that a second
// copy can ask it to show its window before leaving.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/desktop.h"

namespace veltrin::platform::linux {

class LinuxInstanceLock : public InstanceLock {
public:
  // dir: the folder for the lock and the socket; empty: $XDG_RUNTIME_DIR (no lock without it).
  explicit LinuxInstanceLock(std::filesystem::path dir = {});
  ~LinuxInstanceLock() override;

  bool Acquire() override;
  void Release() override;
  void ActivateOther() override;
  void OnActivate(std::function<void()> show) override;

private:
  void serve(int listenFd);
  std::filesystem::path dir_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::thread server_;
  std::mutex mu_;
  std::function<void()> show_;
};

}  // namespace veltrin::platform::linux
