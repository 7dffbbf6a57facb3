// The transport table against the WinHTTP Doer, run under Wine against transport_server.py:
//   winhttp_check.exe DIR   (DIR: the fixture's folder as a Windows path, holding "ports")
// The test authority reaches Wine's root store through transport_fixture.sh's "trusting" (Wine
// takes no root certificates at run time). Prints one line per case; exit 1 when any fails.
#include <cstdio>
#include <fstream>

#include "api/transport_cases.h"
#include "api/winhttp_doer.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  if (argc != 2) {
    std::fprintf(stderr, "usage: winhttp_check DIR\n");
    return 2;
  }
  int tls = 0, untrusted = 0, plain = 0;
  std::ifstream(std::string(argv[1]) + "\\ports") >> tls >> untrusted >> plain;
  if (!plain) {
    std::printf("FAIL no test server ports in %s\n", argv[1]);
    return 1;
  }
  api::WinHttpDoer doer;
  testing::TransportEnv env = testing::TransportEnv::FromPorts(tls, untrusted, plain);
  int failed = 0;
  for (const testing::TransportCase& c : testing::TransportCases()) {
    std::string why = c.run(doer, env);
    std::printf("%s %s%s%s\n", why.empty() ? "ok  " : "FAIL", c.name.c_str(), why.empty() ? "" : ": ", why.c_str());
    failed += why.empty() ? 0 : 1;
  }
  std::fflush(stdout);
  return failed ? 1 : 0;
}
