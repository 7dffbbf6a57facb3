/*
 * Implements the test resolvers: one answers from a per-host table of results or errors and logs
 * each call, the other answers a fixed host map under a mutex and counts lookups.
 */
#include "platform/fake/resolver.h"

namespace veltrin::platform::fake {

void TableResolver::Answer(const std::string& host, std::vector<policy::Addr> addrs) {
  // insert_or_assign lets a later Answer or Fail replace an earlier one for the same host.
  table_.insert_or_assign(host, std::move(addrs));
}

void TableResolver::Fail(const std::string& host, const std::string& text) {
  table_.insert_or_assign(host, errors::New(text));
}

Result<std::vector<policy::Addr>> TableResolver::LookupNetIP(const base::Context& ctx, std::string_view network,
                                                             std::string_view host) {
  // Recorded before the context check, so calls refused for an ended context still appear in all
  // three logs.
  Calls.emplace_back(host);
  Networks.emplace_back(network);
  Deadlines.push_back(ctx.Deadline());
  if (Error e = ctx.Err()) return errors::Wrap(e, "lookup " + std::string(host));
  auto it = table_.find(std::string(host));
  if (it == table_.end()) return errors::New("lookup " + std::string(host) + ": no such host");
  return it->second;
}

Result<std::vector<policy::Addr>> FixedResolver::LookupNetIP(const base::Context&, std::string_view,
                                                             std::string_view host) {
  // The lock guards asked and hosts, since lookups may arrive from several threads.
  std::lock_guard lk(m);
  ++lookups;
  asked.emplace_back(host);
  auto it = hosts.find(std::string(host));
  if (it == hosts.end()) return errors::New("no such host");
  return it->second;
}

std::vector<std::string> FixedResolver::Asked() {
  std::lock_guard lk(m);
  // Returns a copy taken under the lock, so the caller can read it while lookups continue.
  return asked;
}

}  // namespace veltrin::platform::fake
