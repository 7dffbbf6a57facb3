// The settings file: atomic saves, unknown members kept, damaged files, and the base URL rules.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_fakes.h"
#include "base/files.h"
#include "service/temp_dir.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;

// dir is declared after tmp, so it is built from an existing temp folder. The settings path sits
// two folders below it, so Load and Save both face missing parent folders.
class SettingsTest : public ::testing::Test {
protected:
  fs::path path() const { return dir / "veltrin" / "settings.json"; }
  TempDir tmp;
  const fs::path dir = tmp.path() / "config";
};

TEST_F(SettingsTest, RoundTripLeavesDefaultsOutAndKeepsUnknownMembers) {
  fs::create_directories(path().parent_path());
  // "theme" is a member Settings does not know; it must survive the save.
  std::ofstream(path()) << R"({"kill_switch": true, "theme": {"dark": true}, "selected_server_id": 4})";
  app::Settings s = app::Load(path());
  EXPECT_TRUE(s.intact);
  EXPECT_TRUE(s.KillSwitch);
  EXPECT_EQ(s.SelectedServerID, std::optional<std::int64_t>(4));
  s.AutoConnect = true;
  ASSERT_FALSE(s.Save());
  EXPECT_FALSE(fs::exists(path().string() + ".tmp"));
  std::string text = base::ReadFile(path()).value();
  // The save writes known members in the encoder's own order, not the file's order
  // (selected_server_id comes before auto_connect and kill_switch). Defaults are left out, unknown
  // members come after, indentation is two spaces, and there is no trailing newline.
  EXPECT_EQ(text,
            "{\n  \"selected_server_id\": 4,\n  \"auto_connect\": true,\n  \"kill_switch\": true,\n"
            "  \"theme\": {\n    \"dark\": true\n  }\n}");
  // Only the owner may read or write the saved file (0600).
  EXPECT_EQ((fs::status(path()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, MissingEmptyAndDamagedFiles) {
  struct Case {
    const char* text;  // null: no file
    bool intact;
  };
  // Only "{}" counts as intact. No file, a wrong type, an array and truncated JSON are all not
  // intact.
  for (Case c : {Case{nullptr, false}, Case{"{}", true}, Case{"{\"kill_switch\": \"yes\"}", false}, Case{"[1]", false},
                 Case{"{\"kill_switch\": true", false}}) {
    SCOPED_TRACE(c.text ? c.text : "(none)");
    // Each case starts with no folder, so a file from the previous case cannot leak in.
    fs::remove_all(dir);
    if (c.text) {
      fs::create_directories(path().parent_path());
      std::ofstream(path()) << c.text;
    }
    app::Settings s = app::Load(path());
    EXPECT_EQ(s.intact, c.intact);
    // Whatever the file held, a file that is damaged or missing yields the default kill switch.
    // The path is kept so that a later Save writes to the same place.
    EXPECT_FALSE(s.KillSwitch);
    EXPECT_EQ(s.path, path());
  }
  app::Settings defaults;
  EXPECT_EQ(app::Encode(defaults), "{}");
}

// Earlier versions kept the start-at-login choice under "start_with_windows": it is still read,
// the new key wins when both are there, and a save writes only the new key.
TEST_F(SettingsTest, StartAtLoginKeepsTheChoiceMadeUnderTheOldKey) {
  struct Case {
    const char* text;
    bool on;
  };
  // The rows cover the old key alone, the new key alone, both keys in either order with the new
  // key winning, and the old key set to false next to an unrelated member.
  for (Case c : {Case{R"({"start_with_windows": true})", true}, Case{R"({"start_at_login": true})", true},
                 Case{R"({"start_with_windows": true, "start_at_login": false})", false},
                 Case{R"({"start_at_login": true, "start_with_windows": false})", true},
                 Case{R"({"start_with_windows": false, "kill_switch": true})", false}}) {
    SCOPED_TRACE(c.text);
    fs::create_directories(path().parent_path());
    std::ofstream(path()) << c.text;
    app::Settings s = app::Load(path());
    EXPECT_TRUE(s.intact);
    EXPECT_EQ(s.StartAtLogin, c.on);
    ASSERT_FALSE(s.Save());
    std::string text = base::ReadFile(path()).value();
    EXPECT_EQ(text.find("start_with_windows"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"start_at_login\": true") != std::string::npos, c.on) << text;
    // Reloading the file just written gives the same choice, now read from the new key only.
    EXPECT_EQ(app::Load(path()).StartAtLogin, c.on);
  }
}

// The file lives in the user's own settings folder or nowhere: never in a folder that other
// users of the machine can write, such as a shared temporary folder.
TEST_F(SettingsTest, DefaultPathIsTheUsersOwnOrAnError) {
  FakeDesktop desktop;
  Result<fs::path> none = app::DefaultPath(desktop);
  // With no config home, DefaultPath returns an error and never falls back to some other folder.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "settings: no home in tests");
  desktop.configHome = dir;
  EXPECT_EQ(app::DefaultPath(desktop).value(), path());

  // An App made without settings and without a home keeps its settings in memory.
  desktop.configHome.reset();
  app::EventLoop loop{true};
  app::App a(app::Options{}, app::Parts{&loop, &desktop, nullptr});
  // An empty path means the App keeps its settings in memory only.
  EXPECT_TRUE(a.settings->path.empty());
}

TEST(SettingsURL, Validate) {
  struct Case {
    const char* text;
    const char* want;  // null: refused
  };
  // Validate trims spaces and collapses trailing slashes ("/base///" becomes "/base"). An empty
  // path becomes "/". Plain http is accepted only for localhost and 127.0.0.1. A query, a
  // fragment, user info, other schemes, opaque forms and an empty string are all refused.
  for (Case c :
       {Case{"https://www.veltrin.net/", "https://www.veltrin.net/"},
        Case{"  https://example.test/base///  ", "https://example.test/base"},
        Case{"http://localhost:8080", "http://localhost:8080/"}, Case{"http://127.0.0.1:9", "http://127.0.0.1:9/"},
        Case{"http://example.test", nullptr}, Case{"https://example.test/?q=1", nullptr},
        Case{"https://example.test/#f", nullptr}, Case{"https://user:pw@example.test/", nullptr},
        Case{"ftp://example.test/", nullptr}, Case{"https:opaque", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.text);
    std::optional<api::URL> u = app::Validate(c.text);
    if (!c.want) {
      EXPECT_FALSE(u.has_value());
      continue;
    }
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->String(), c.want);
  }
  EXPECT_EQ(app::Base().String(), "https://www.veltrin.net/");
}

TEST(SettingsURL, LinkJoinsWithOneSlash) {
  api::URL root{"https", "www.veltrin.net", ""};
  api::URL slash{"https", "www.veltrin.net", "/"};
  api::URL sub{"https", "www.veltrin.net", "/app/"};
  // Link puts exactly one slash between the base path and the link: "" plus "konto" gives
  // "/konto", "/" plus "/priser" gives "/priser", and "/app/" plus "/priser" gives "/app/priser".
  EXPECT_EQ(app::Link(root, "konto"), "https://www.veltrin.net/konto");
  EXPECT_EQ(app::Link(slash, "/priser"), "https://www.veltrin.net/priser");
  EXPECT_EQ(app::Link(sub, "/priser"), "https://www.veltrin.net/app/priser");
}

}  // namespace
}  // namespace veltrin::testing
