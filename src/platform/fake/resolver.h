// Name resolvers for tests of the allowlist and the manager.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "policy/resolver.h"

namespace veltrin::platform::fake {

// Answers from a table; records every call with the network and the deadline it was given. A
// host missing from the table is "no such host"; an ended context gives its error.
class TableResolver : public policy::Resolver {
public:
  void Answer(const std::string& host, std::vector<policy::Addr> addrs);
  void Fail(const std::string& host, const std::string& text);

  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context& ctx, std::string_view network,
                                                std::string_view host) override;

  std::vector<std::string> Calls;
  std::vector<std::string> Networks;
  std::vector<std::optional<base::Clock::time_point>> Deadlines;

private:
  std::map<std::string, Result<std::vector<policy::Addr>>> table_;
};

// Answers only the exact names it knows (any other spelling is "no such host") and records every
// name it was asked; lookups counts the calls (from any thread).
class FixedResolver : public policy::Resolver {
public:
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context&, std::string_view, std::string_view host) override;
  std::vector<std::string> Asked();

  std::mutex m;
  std::map<std::string, std::vector<policy::Addr>> hosts = {
      {"se1.vpn.veltrin.test", {*policy::ParseAddr("198.51.100.10")}},
      {"se2.vpn.veltrin.test", {*policy::ParseAddr("203.0.113.10")}},
  };
  std::vector<std::string> asked;
  std::atomic<int> lookups = 0;
};

}  // namespace veltrin::platform::fake
