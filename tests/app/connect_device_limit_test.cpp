// Connecting from a computer the account has no room for: the backend refuses to register it,
// and the user gets the device-limit dialog, never a tunnel or a message bar.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace veltrin::testing {
namespace {

TEST_F(AppFixture, DeviceLimitWhileConnectingOpensTheDialogAndStartsNoTunnel) {
  for (bool killSwitch : {false, true}) {
    SCOPED_TRACE(killSwitch ? "kill switch on" : "kill switch off");
    svc = std::make_shared<FakeService>();
    http = std::make_shared<FakeHTTP>();
    view.opened.clear();
    int registrations = 0;
    http->on("POST devices", [&registrations](const api::Request&) {
      ++registrations;
      return FakeHTTP::json(403, {{"detail",
                                   {{"error", "device_limit_reached"},
                                    {"message", "limit"},
                                    {"max_devices", 2},
                                    {"devices",
                                     {{{"id", 8}, {"name", "phone"}, {"platform", "ios"}},
                                      {{"id", 9}, {"name", ""}, {"platform", "linux"}}}}}}});
    });
    app::Settings s;
    s.KillSwitch = killSwitch;
    make(s);
    ASSERT_FALSE(a->vault->Device()) << "this computer has no device record yet";
    // With the kill switch on the computer is blocked while disconnected, before and after alike.
    const bool blocked = a->trafficBlocked();
    EXPECT_EQ(blocked, killSwitch);
    a->connect();
    ASSERT_TRUE(settle());

    EXPECT_EQ(registrations, 1);
    EXPECT_EQ(view.opened, std::vector<app::Dialog>{app::Dialog::DeviceLimit});
    ASSERT_TRUE(a->deviceLimit);
    EXPECT_EQ(a->deviceLimit->MaxDevices, 2);
    ASSERT_EQ(a->deviceLimit->Devices.size(), 2u);
    EXPECT_EQ(a->deviceLimit->Devices[1].Name, i18n::T("device.unnamed"));
    // The dialog is the whole answer: no message bar beside it, and nothing left half done.
    EXPECT_EQ(a->conn, app::connDisconnected);
    EXPECT_EQ(a->errorMsg, "");
    EXPECT_TRUE(svc->connects.empty());
    EXPECT_EQ(svc->state, "disconnected");
    EXPECT_EQ(a->trafficBlocked(), blocked);
    EXPECT_TRUE(svc->prefs.empty() || svc->prefs.back().KillSwitch == std::optional<bool>(killSwitch));
    EXPECT_FALSE(a->vault->Device());
    a.reset();
  }
}

}  // namespace
}  // namespace veltrin::testing
