// The policy speaks of addresses and prefixes in the shared vocabulary of base/netaddr.h.
#pragma once

#include "base/netaddr.h"

namespace veltrin::policy {

using base::Addr;
using base::ParseAddr;
using base::ParsePrefix;
using base::Prefix;

}  // namespace veltrin::policy
