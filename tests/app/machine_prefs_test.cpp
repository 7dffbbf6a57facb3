// Auto-connect and the kill switch belong to the machine and live in the service; the settings
// file is one user's. Nothing a user's file holds, stale or not, changes the machine's choice,
// and a save by one process keeps what another process saved.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "base/files.h"
#include "service/temp_dir.h"

namespace veltrin::testing {
namespace {

base::Json fileAt(const std::filesystem::path& p) { return base::ParseJSON(base::ReadFile(p).value()).value(); }

void write(const std::filesystem::path& p, const std::string& text) {
  ASSERT_FALSE(base::WriteFileAtomic(p, text));
}

// The backend lists two locations.
void twoServers(FakeHTTP& http) {
  base::OrderedJson list = base::OrderedJson::array();
  for (int id : {1, 2}) {
    list.push_back({{"id", id},
                    {"name", "se" + std::to_string(id)},
                    {"country_code", "SE"},
                    {"city", "Stockholm"},
                    {"endpoint", "se" + std::to_string(id) + ".vpn.veltrin.test:51820"},
                    {"public_key", "S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U="},
                    {"online", true}});
  }
  http.on("GET servers", [list](const api::Request&) { return FakeHTTP::json(200, list); });
}

// Start-up reads the machine's preferences and pushes none: a file written before an
// administrator's killswitch-off, another user's file, or an older service.
TEST_F(AppFixture, StartupTakesTheMachinesPreferencesAndPushesNone) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* file;
    ipc::Prefs machine;
    bool olderService;
    bool wantKill, wantAuto;
  } cases[] = {
      {"file says on, killswitch-off since", R"({"selected_server_id": 1, "kill_switch": true, "auto_connect": true})",
       {false, false}, false, false, false},
      {"another user's file, machine on", R"({"selected_server_id": 1})", {true, true}, false, true, true},
      {"older service: the file stands in", R"({"selected_server_id": 1, "kill_switch": true})", {false, false}, true,
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc = std::make_shared<FakeService>();
    machineFromSettings = false;
    svc->machine = c.machine;
    if (c.olderService) svc->getPrefsErr = ipc::NewServiceError(ipc::code::kUnknownCommand, "get_prefs");
    std::filesystem::path path = dir / "settings.json";
    write(path, c.file);
    make(app::Load(path));
    EXPECT_TRUE(svc->prefs.empty()) << "start-up sent set_prefs";
    EXPECT_EQ(a->settings->KillSwitch, c.wantKill);
    EXPECT_EQ(a->settings->AutoConnect, c.wantAuto);
    EXPECT_EQ(fileAt(path), base::ParseJSON(c.file).value()) << "start-up rewrote the file";
    a.reset();
  }
}

// The desktop app and the command-line client on one settings file and one service.
TEST_F(AppFixture, TwoProgramsOnOneFileKeepEachOthersChoices) {
  TempDir dir;
  std::filesystem::path path = dir / "settings.json";
  write(path, R"({"selected_server_id": 1, "language": "de", "future_member": [1, 2]})");
  make(app::Load(path));  // the desktop app, running
  ASSERT_EQ(*a->settings->SelectedServerID, 1);

  app::Options o;
  o.HTTP = http;
  o.Service = svc;
  o.SecretStore = store;
  o.Settings = app::Load(path);
  o.CommandLine = true;
  auto cli = std::make_unique<app::App>(o, app::Parts{&loop, &desktop, &lock});
  cli->applyLocale("en");
  cli->makeServices();
  cli->start();
  ASSERT_TRUE(loop.RunUntil([&] { return cli->Idle(); }, std::chrono::seconds(10)));
  cli->setServicePref(std::nullopt, true);
  ASSERT_TRUE(loop.RunUntil([&] { return cli->Idle(); }, std::chrono::seconds(10)));
  cli.reset();
  EXPECT_TRUE(svc->machine.KillSwitch.value());

  // The desktop app's copy still says off; choosing a location must not write that back.
  a->selectServer(2);
  a->setStartAtLogin(true);
  base::Json f = fileAt(path);
  EXPECT_EQ(f.value("kill_switch", false), true) << f.dump();
  EXPECT_EQ(f.value("selected_server_id", 0), 2);
  EXPECT_EQ(f.value("language", ""), "de");
  EXPECT_EQ(f.value("start_at_login", false), true);
  EXPECT_EQ(f["future_member"], base::ParseJSON("[1, 2]").value()) << "a member this version does not know";

  // The next poll shows the machine's kill switch in the desktop app.
  a->pollStatus();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(a->settings->KillSwitch);
  EXPECT_TRUE(svc->prefs.size() == 1) << "only the command-line client's change was sent";

  // Another process changes the language meanwhile: the desktop app's next save keeps it.
  write(path, R"({"selected_server_id": 2, "language": "fi", "kill_switch": true, "start_at_login": true})");
  a->selectServer(1);
  f = fileAt(path);
  EXPECT_EQ(f.value("language", ""), "fi");
  EXPECT_EQ(f.value("selected_server_id", 0), 1);
  EXPECT_EQ(a->settings->Language, "fi") << "the record shows what the file holds";
}

// What a user chose survives a restart, read back from the file and from the service.
TEST_F(AppFixture, ChoicesSurviveARestart) {
  TempDir dir;
  std::filesystem::path path = dir / "settings.json";
  twoServers(*http);
  make(app::Load(path));  // no file yet
  a->setServicePref(true, true);
  a->setStartAtLogin(true);
  a->selectServer(2);
  a->settings->Language = "nb";
  ASSERT_FALSE(a->settings->Store(app::kFieldLanguage));
  ASSERT_TRUE(settle());
  EXPECT_EQ(desktop.autostart, std::optional<bool>(true));
  a.reset();

  machineFromSettings = false;  // the service keeps what it was told
  int refreshes = desktop.autostartRefreshes;
  make(app::Load(path));
  EXPECT_TRUE(a->settings->KillSwitch);
  EXPECT_TRUE(a->settings->AutoConnect);
  EXPECT_TRUE(a->settings->StartAtLogin);
  EXPECT_EQ(a->settings->Language, "nb");
  EXPECT_EQ(*a->settings->SelectedServerID, 2);
  EXPECT_EQ(desktop.autostartRefreshes, refreshes + 1) << "start at login is renewed at every start";
  base::Json f = fileAt(path);
  EXPECT_EQ(f.value("kill_switch", false), true);
  EXPECT_EQ(f.value("auto_connect", false), true);
}

// A change the service refused is not shown as made.
TEST_F(AppFixture, ARefusedChangeIsNotShownAsMade) {
  make();
  svc->prefsErr = ipc::NewServiceError(ipc::code::kTunnelFailed, "");
  a->setServicePref(std::nullopt, true);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(a->settings->KillSwitch);
  EXPECT_FALSE(a->errorMsg.empty());
}

}  // namespace
}  // namespace veltrin::testing
