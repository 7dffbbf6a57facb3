// A /run/wireguard of the calling process's own: wireguard-go's control sockets (the tunnel's
// "Veltrin.sock" above all) are then this test program's alone, so that its sandbox world can
// run next to other programs' tunnels. Call it before any thread or child exists; children
// inherit it. Only the folder's mount is private: network namespaces stay visible to the
// machine.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <system_error>

namespace veltrin::testing {

inline bool PrivateWireguardDir() {
  if (::unshare(CLONE_NEWNS) != 0) return false;
  // The mount that takes the new one must not pass it on to the machine's namespace.
  if (::mount(nullptr, "/run", nullptr, MS_SLAVE, nullptr) != 0 &&
      ::mount(nullptr, "/", nullptr, MS_SLAVE, nullptr) != 0) {
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories("/run/wireguard", ec);
  return ::mount("tmpfs", "/run/wireguard", "tmpfs", 0, "mode=0755,size=1m") == 0;
}

}  // namespace veltrin::testing
