// The transport table against the libcurl Doer (the Wine tier runs it against WinHTTP).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "api/curl_doer.h"
#include "api/transport_cases.h"

namespace veltrin::testing {
namespace {

// Starts the fixture script on a fresh folder under /tmp and reads the three ports it writes
// there; the destructor stops the script on the same folder, so the server lives exactly as long
// as this object.
class TransportServer {
public:
  TransportServer() {
    char tmpl[] = "/tmp/veltrin-transport-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // ok_ records only the script's exit status; the ports file is read either way, so a failed
    // start leaves every port at 0.
    ok_ = std::system(("sh " + script() + " start " + dir_).c_str()) == 0;
    std::ifstream(dir_ + "/ports") >> tls_ >> untrusted_ >> plain_;
  }
  ~TransportServer() { (void)std::system(("sh " + script() + " stop " + dir_).c_str()); }
  // A zero plain port means no ports were read, so the server counts as down even when the script
  // exited with 0.
  bool Ok() const { return ok_ && plain_ > 0; }
  TransportEnv Env() const { return TransportEnv::FromPorts(tls_, untrusted_, plain_); }
  std::string CA() const { return dir_ + "/ca.pem"; }

private:
  static std::string script() { return std::string(VELTRIN_TESTS_DIR) + "/api/transport_fixture.sh"; }
  std::string dir_;
  bool ok_ = false;
  int tls_ = 0, untrusted_ = 0, plain_ = 0;
};

TEST(Transport, CurlDoerKeepsTheRules) {
  TransportServer server;
  ASSERT_TRUE(server.Ok());
  api::CurlDoer doer(api::CurlOptions{.CAFile = server.CA()});
  for (const TransportCase& c : TransportCases()) {
    SCOPED_TRACE(c.name);
    // Each case returns an empty string when it passes and a reason otherwise, so a failure shows
    // that reason under the case's name.
    EXPECT_EQ(c.run(doer, server.Env()), "");
  }
}

}  // namespace
}  // namespace veltrin::testing
