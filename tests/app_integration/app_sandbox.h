// The App test fixture of the sandbox world: an App inside the client namespace on the real
// service and backend, a view that records and answers every question with yes, and the steps
// every test takes (sign in, wait for the tasks, poll the service like the status timer).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "world.h"
#include "world_user.h"

namespace veltrin::testing {

using namespace std::chrono_literals;

inline const std::string& kPassword = kWorldPassword;

class SandboxView : public app::View {
public:
  void Render() override {}
  bool Ask(std::string_view title, std::string_view, app::Buttons, app::Icon) override {
    asked.emplace_back(title);
    return true;
  }
  bool SetClipboard(std::string_view text) override {
    clipboard = std::string(text);
    return true;
  }
  void Show() override {}
  void OpenDialog(app::Dialog d) override { opened.push_back(d); }
  bool DialogOpen(app::Dialog) override { return false; }
  void RefreshDialog(app::Dialog) override {}
  void CloseDialog(app::Dialog) override {}
  void RemoveTray() override {}
  std::vector<std::string> asked;
  std::vector<app::Dialog> opened;
  std::string clipboard;
};

class AppSandbox : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    user = std::make_unique<WorldUser>("vt-apphome-");
    desktop = std::make_unique<platform::linux::LinuxDesktop>(WorldUser::Desktop());
    app::Options o = user->Options();
    a = std::make_unique<app::App>(o, app::Parts{&loop, desktop.get(), nullptr});
    a->SetView(&view);
    a->applyLocale("en");
    a->makeServices();
    a->start();
    ASSERT_TRUE(settle());
    ASSERT_FALSE(a->serviceDown) << a->helloError.Text();
  }
  void TearDown() override {
    if (a && a->phase == app::phaseHome) {
      a->signOut();
      settle();
    }
    a.reset();
    user.reset();
  }
  bool settle() {
    return loop.RunUntil([this] { return a->Idle(); }, 90s);
  }
  void login(const std::string& email, const std::string& code = "") {
    a->login(email, kPassword, code);
    ASSERT_TRUE(settle());
  }
  // Polls the service the way the App's 2-second status timer does (here every 250 ms) until
  // pred holds; false when limit passed first.
  bool pollUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
    app::Loop::TimerID t = loop.Timer(250ms, true, [this] { a->pollStatus(); });
    bool held = loop.RunUntil(pred, limit);
    loop.CancelTimer(t);
    return held && settle();
  }

  app::EventLoop loop;
  std::unique_ptr<WorldUser> user;
  std::unique_ptr<platform::linux::LinuxDesktop> desktop;
  SandboxView view;
  std::unique_ptr<app::App> a;
};

}  // namespace veltrin::testing
