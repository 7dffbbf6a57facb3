// The system's name resolver on Windows for the allowlist: getaddrinfo (IPv4 only) on a worker
// thread, while the caller waits no longer than its context allows.
#pragma once

#include "policy/resolver.h"

namespace veltrin::platform::windows {

class SystemResolver : public policy::Resolver {
public:
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context& ctx, std::string_view network,
                                                std::string_view host) override;
};

}  // namespace veltrin::platform::windows
