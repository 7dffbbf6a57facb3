// The system's name resolver for the allowlist: getaddrinfo (IPv4 only, so /etc/hosts, nsswitch
// and the configured DNS all apply) on a worker thread, while the caller waits no longer than its
// context allows. A hung lookup keeps only its worker; the number of workers is capped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "policy/resolver.h"

namespace veltrin::platform::linux {

class SystemResolver : public policy::Resolver {
public:
  // The blocking lookup a worker runs; getaddrinfo unless a test passes its own.
  using LookupFunc = std::function<Result<std::vector<policy::Addr>>(const std::string& host)>;

  static constexpr size_t kDefaultMaxInFlight = 8;

  explicit SystemResolver(size_t maxInFlight = kDefaultMaxInFlight, LookupFunc lookup = nullptr);

  // Only network "ip4" is served. Waits for a free worker slot and then for the answer, both no
  // longer than ctx allows ("lookup HOST: " + ctx's error, which stays testable). Workers still
  // running when the resolver is destroyed finish on their own.
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context& ctx, std::string_view network,
                                                std::string_view host) override;

private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// getaddrinfo with AF_INET: the answers in the system's order without repeats, or "lookup HOST:
// no such host" and the like.
Result<std::vector<policy::Addr>> LookupIPv4(const std::string& host);

}  // namespace veltrin::platform::linux
