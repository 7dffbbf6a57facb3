// Name lookups for the allowlist. The service passes the system resolver; tests pass a fake.
#pragma once

#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "policy/netaddr.h"

namespace veltrin::policy {

class Resolver {
public:
  virtual ~Resolver() = default;
  // Looks host up for network ("ip4": IPv4 A records only) and returns the answers in the
  // resolver's order, at least one. Returns no later than shortly after ctx ends, then with an
  // error that wraps ctx.Err(). Safe to call from several threads at once.
  virtual Result<std::vector<Addr>> LookupNetIP(const base::Context& ctx, std::string_view network,
                                                std::string_view host) = 0;
};

}  // namespace veltrin::policy
