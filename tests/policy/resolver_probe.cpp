// Resolves each argument through the system resolver and prints "name address..." per line, or
// "name error: text". Run inside a network namespace by the resolver integration test.
#include <iostream>

#include "platform/linux/system_resolver.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  platform::linux::SystemResolver r;
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(5));
    Result<std::vector<policy::Addr>> a = r.LookupNetIP(ctx, "ip4", argv[i]);
    std::cout << argv[i];
    if (!a) {
      std::cout << " error: " << a.error().Text() << "\n";
      rc = 1;
      continue;
    }
    for (const policy::Addr& ip : *a) std::cout << " " << ip.String();
    std::cout << "\n";
  }
  return rc;
}
