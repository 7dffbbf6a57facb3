// A program that is not one of the installed ones: asks the service at argv[1] for its status and
// prints "served" or the refusal. Exit 0 when served, 1 when refused with "unauthorized", 2 else.
#include <cstdio>

#include "ipc/client.h"
#include "platform/linux/unix_socket.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  if (argc != 2) return 2;
  // Not the product's client: it does not insist on a root-owned server (in a user namespace the
  // service's uid shows as the overflow uid).
  ipc::Client c(platform::linux::DialPipe(argv[1], std::nullopt));
  Result<std::optional<ipc::Status>> st = c.Status(base::Context::Background());
  if (st) {
    std::printf("served\n");
    return 0;
  }
  std::printf("%s\n", st.error().Text().c_str());
  auto se = errors::As<ipc::ServiceError>(st.error());
  return se && se->Code == "unauthorized" ? 1 : 2;
}
