#include "service/diagnostics.h"

#include <gtest/gtest.h>

namespace veltrin::service {
namespace {

TEST(Diagnostics, HeadLinesAndTail) {
  ipc::Status connected;
  connected.State = "connected";
  connected.Endpoint = "198.51.100.7:51820";
  ipc::Status failed;
  failed.State = "error";
  struct Case {
    const char* name;
    bool want, autoConnect, killSwitch;
    std::optional<ipc::Status> status;
    std::string tail, text;
  } cases[] = {
      {"disconnected, no tail", false, false, false, std::nullopt, "",
       "Veltrin 0.3.2\nwant_connected=no auto_connect=no kill_switch=no\nstate=disconnected\n"},
      {"connected with endpoint", true, true, true, connected, "a: [SVC] up\n",
       "Veltrin 0.3.2\nwant_connected=yes auto_connect=yes kill_switch=yes\nstate=connected endpoint=198.51.100.7:51820\n"
       "a: [SVC] up\n"},
      {"no endpoint, tail without a final line feed", true, false, true, failed, "x\ny",
       "Veltrin 0.3.2\nwant_connected=yes auto_connect=no kill_switch=yes\nstate=error\nx\ny\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiagnosticsText("0.3.2", c.want, c.autoConnect, c.killSwitch, c.status, c.tail), c.text) << c.name;
  }
}

TEST(Diagnostics, LongTextKeepsItsEnd) {
  std::string tail;
  for (int i = 0; tail.size() < 60000; ++i) tail += "2024-05-01 12:00:03.000001: [TUN] line " + std::to_string(i) + "\n";
  tail.resize(60000);
  tail.back() = '\n';
  std::string full = DiagnosticsText("0.3.2", false, false, false, std::nullopt, "");
  std::string text = DiagnosticsText("0.3.2", false, false, false, std::nullopt, tail);
  ASSERT_EQ(text.size(), kDiagnosticsLimit);
  EXPECT_EQ(kDiagnosticsLimit, 49152u);
  EXPECT_EQ(text, tail.substr(tail.size() - kDiagnosticsLimit));
  EXPECT_EQ(text.find("Veltrin 0.3.2"), std::string::npos);
  EXPECT_LT(full.size(), kDiagnosticsLimit);
}

}  // namespace
}  // namespace veltrin::service
