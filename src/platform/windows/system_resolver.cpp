/*
 * Resolves a host name to its distinct IPv4 addresses for the allowlist resolver. A detached
 * worker thread calls getaddrinfo, while the caller waits on a shared slot in short slices, so
 * that the context's cancellation or deadline can end the wait before the lookup does.
 */
#include "platform/windows/system_resolver.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrin::platform::windows {

namespace {

Result<std::vector<policy::Addr>> lookupIPv4(const std::string& host) {
  // Winsock is started once per process, on the first lookup. Its result is kept, so a failed
  // start makes every later lookup fail with the same message.
  static const int started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return errors::New("lookup " + host + ": sockets unavailable");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return errors::New("lookup " + host + ": no such host");
  std::vector<policy::Addr> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&sin->sin_addr);
    policy::Addr addr = policy::Addr::From4(b[0], b[1], b[2], b[3]);
    bool seen = false;
    // A linear scan keeps the first occurrence of each address, in the order getaddrinfo returned
    // them.
    for (const auto& o : out) seen = seen || o == addr;
    if (!seen) out.push_back(addr);
  }
  ::freeaddrinfo(res);
  if (out.empty()) return errors::New("lookup " + host + ": no such host");
  return out;
}

}  // namespace

Result<std::vector<policy::Addr>> SystemResolver::LookupNetIP(const base::Context& ctx, std::string_view network,
                                                              std::string_view host) {
  std::string h(host);
  if (network != "ip4") return errors::New("lookup " + h + ": unsupported network " + std::string(network));
  // Both threads hold this state through a shared_ptr, so a caller that returns early on
  // cancellation still leaves the worker a live slot to write its answer into.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::vector<policy::Addr>>> answer;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, h] {
    auto r = lookupIPv4(h);
    std::lock_guard lock(shared->mu);
    shared->answer = std::move(r);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  while (!shared->answer) {
    if (Error e = ctx.Err()) return errors::Wrap(e, "lookup " + h);
    auto d = ctx.Deadline();
    // The wait wakes at least every 100 ms to recheck ctx.Err(), and sooner when the deadline is
    // nearer. For example, a deadline 30 ms away makes this wait 30 ms, and the next pass sees
    // whatever ctx.Err() reports then.
    auto until = base::Clock::now() + std::chrono::milliseconds(100);
    if (d && *d < until) until = *d;
    shared->cv.wait_until(lock, until);
  }
  return std::move(*shared->answer);
}

}  // namespace veltrin::platform::windows
