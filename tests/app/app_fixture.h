// An App on a manual-time loop with fake collaborators, signed in or not.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "app_fakes.h"
#include "i18n/i18n.h"
#include "vault/vault.h"

namespace veltrin::testing {

class AppFixture : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(i18n::Load()); }
  void TearDown() override {
    // Let held calls finish so the App's destruction can join its tasks.
    svc->connectGate.Open();
    svc->disconnectGate.Open();
    svc->statusGate.Open();
    svc->prefsGate.Open();
    a.reset();
  }

  void make(app::Settings s = {}, bool signedIn = true, bool settled = true) {
    if (signedIn) {
      vault::CredentialVault v(store.get(), app::Base().Host);
      api::Tokens t;
      t.Access = "access";
      t.AccessExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now() + std::chrono::hours(1));
      t.Refresh = "refresh";
      t.RefreshExpiresAt = t.AccessExpiresAt;
      t.SessionID = 1;
      ASSERT_FALSE(v.SaveTokens(t));
    }
    // The service holds what the settings say unless a test has set up a machine of its own.
    if (machineFromSettings) svc->machine = ipc::Prefs{s.AutoConnect, s.KillSwitch};
    app::Options o;
    o.HTTP = http;
    o.Service = svc;
    o.SecretStore = store;
    o.Settings = s;
    if (!updateKey.empty()) {
      o.UpdateKey = updateKey;
      o.UpdateHTTP = http;  // a check never leaves the test
    }
    a = std::make_unique<app::App>(o, app::Parts{&loop, &desktop, &lock});
    a->SetView(&view);
    a->applyLocale("en");
    a->makeServices();
    a->start();
    if (settled) {
      ASSERT_TRUE(settle());
    }
  }
  bool settle() {
    return loop.RunUntil([this] { return a->Idle(); }, std::chrono::seconds(10));
  }
  // Runs the loop until cond holds (work from tasks arrives in real time).
  bool until(const std::function<bool()>& cond) { return loop.RunUntil(cond, std::chrono::seconds(10)); }

  app::EventLoop loop{true};
  FakeDesktop desktop;
  FakeLock lock;
  std::shared_ptr<FakeService> svc = std::make_shared<FakeService>();
  std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  RecordingView view;
  std::unique_ptr<app::App> a;
  bool machineFromSettings = true;
  base::Bytes updateKey;  // the release key the App is built with (empty: none, like a keyless build)
};

}  // namespace veltrin::testing
