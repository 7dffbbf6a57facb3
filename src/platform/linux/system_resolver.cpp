/*
 * Resolves host names to IPv4 addresses by running a blocking lookup on a detached worker thread,
 * while the caller waits on a condition variable for either the answer or the end of its context.
 * The mutex, condition variable, worker count and lookup function live in a shared_ptr that every
 * worker and context callback holds, so they outlive the resolver while any of them still run. A
 * slot is taken before a worker starts and given back only when its lookup returns, so a hung
 * lookup keeps its slot and at most maxInFlight workers run at once.
 */
#include "platform/linux/system_resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace veltrin::platform::linux {

// Held through shared_ptr by the resolver, each worker and each OnDone callback; inFlight counts
// started workers whose lookup has not returned, and cv is notified whenever inFlight falls or a
// job ends.
struct SystemResolver::Shared {
  std::mutex mu;
  std::condition_variable cv;
  size_t inFlight = 0;
  size_t maxInFlight = 0;
  LookupFunc lookup;
};

namespace {

// One lookup's state, guarded by Shared::mu.
struct Job {
  std::optional<Result<std::vector<policy::Addr>>> result;
  bool ended = false;  // the caller's context has ended
};

// ErrDeadlineExceeded is used when the clock has reached ctx's deadline but ctx.Err() is still
// empty.
Error contextError(const base::Context& ctx, const std::string& name) {
  Error e = ctx.Err();
  return errors::Wrap(e ? e : errors::ErrDeadlineExceeded, "lookup " + name);
}

struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

std::string gaiText(int rc, int savedErrno) {
  if (rc == EAI_NONAME || rc == EAI_NODATA) return "no such host";
  if (rc == EAI_SYSTEM) return std::strerror(savedErrno);
  return gai_strerror(rc);
}

}  // namespace

Result<std::vector<policy::Addr>> LookupIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address instead of one per socket type
  addrinfo* raw = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  // errno is saved at once: with EAI_SYSTEM it holds the real cause, and later calls could
  // overwrite it.
  int savedErrno = errno;
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  if (rc != 0) return errors::New("lookup " + host + ": " + gaiText(rc, savedErrno));
  std::vector<policy::Addr> out;
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    policy::Addr a = policy::Addr::From4(ntohl(sin->sin_addr.s_addr));
    // The linear search keeps the system's order and drops repeats; e.g. answers A, B, A give A,
    // B.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  if (out.empty()) return errors::New("lookup " + host + ": no such host");
  return out;
}

SystemResolver::SystemResolver(size_t maxInFlight, LookupFunc lookup) : shared_(std::make_shared<Shared>()) {
  // A cap of 0 becomes 1, so callers can still get a slot.
  shared_->maxInFlight = std::max<size_t>(maxInFlight, 1);
  shared_->lookup = lookup ? std::move(lookup) : LookupFunc(LookupIPv4);
}

Result<std::vector<policy::Addr>> SystemResolver::LookupNetIP(const base::Context& ctx, std::string_view network,
                                                              std::string_view host) {
  std::string name(host);
  if (network != "ip4") return errors::New("lookup " + name + ": unsupported network " + std::string(network));
  // A NUL would cut the name short inside getaddrinfo and look up a different host.
  if (name.empty() || name.find('\0') != std::string::npos) return errors::New("lookup: invalid host name");

  std::shared_ptr<Shared> shared = shared_;
  auto job = std::make_shared<Job>();
  // ctx is never queried under shared->mu: ending a context runs its callbacks on the querying
  // thread, and this callback takes shared->mu. Registered before the lock for the same reason.
  base::Registration wake = ctx.OnDone([shared, job] {
    std::lock_guard<std::mutex> lock(shared->mu);
    job->ended = true;
    shared->cv.notify_all();
  });
  std::optional<base::Clock::time_point> deadline = ctx.Deadline();
  // The clock is checked as well, because wait_until returns at the deadline even if ctx's
  // callback has not run yet.
  auto ended = [&] { return job->ended || (deadline && base::Clock::now() >= *deadline); };
  auto wait = [&](std::unique_lock<std::mutex>& lock, auto ready) {
    if (deadline)
      shared->cv.wait_until(lock, *deadline, [&] { return ended() || ready(); });
    else
      shared->cv.wait(lock, [&] { return ended() || ready(); });
  };

  std::unique_lock<std::mutex> lock(shared->mu);
  wait(lock, [&] { return shared->inFlight < shared->maxInFlight; });
  if (ended()) {
    lock.unlock();
    return contextError(ctx, name);
  }
  ++shared->inFlight;
  try {
    // The worker holds shared and job, not this object, and frees its slot only after the lookup
    // returns; its notify_all wakes both the caller waiting for this result and callers waiting
    // for a slot.
    std::thread([shared, job, name] {
      Result<std::vector<policy::Addr>> r = errors::New("lookup " + name + ": resolver failed");
      try {
        r = shared->lookup(name);
      } catch (const std::exception& e) {
        r = errors::New("lookup " + name + ": " + e.what());
      }
      std::lock_guard<std::mutex> guard(shared->mu);
      job->result.emplace(std::move(r));
      --shared->inFlight;
      shared->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // No worker started, so the slot is given back; the lock is released as it goes out of scope.
    --shared->inFlight;
    return errors::New("lookup " + name + ": " + e.what());
  }
  wait(lock, [&] { return job->result.has_value(); });
  // A result wins over an ended context when both hold at once.
  if (job->result) return std::move(*job->result);
  lock.unlock();
  return contextError(ctx, name);
}

}  // namespace veltrin::platform::linux
