// The settings dialog and the two account dialogs over an App on fakes: what they show per
// phase, the device rows and their remove buttons, the language choice, the delete dialog's
// enable rule and error focus, the device-limit dialog handing over to enrolment, and the
// update presentation's table.
#include <QTest>
#include <gtest/gtest.h>

#include <QDateTime>

#include "i18n/i18n.h"
#include "parts_fixture.h"
#include "ui/qt/update_view.h"
#include "update/launch.h"
#include "update/semver.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

// Turns a UTF-8 std::string into a QString for comparing with widget texts.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Four devices for the settings list: two with platforms the UI names, one with a platform it has
// no name for, and one with no platform field at all.
api::Response deviceList() {
  return FakeHTTP::json(200, base::OrderedJson::array({
                                 {{"id", 7}, {"name", "laptop"}, {"public_key", "k7"}, {"platform", "linux"}},
                                 {{"id", 8}, {"name", "telly"}, {"public_key", "k8"}, {"platform", "androidtv"}},
                                 {{"id", 9}, {"name", "toaster"}, {"public_key", "k9"}, {"platform", "toasteros"}},
                                 {{"id", 10}, {"name", "bare"}, {"public_key", "k10"}},
                             }));
}

// An error body with the code nested under detail; the code also serves as the message.
api::Response apiError(int status, const std::string& code) {
  return FakeHTTP::json(status, {{"detail", {{"error", code}, {"message", code}}}});
}

// The texts of the labels directly under a device row, in order.
std::vector<std::string> rowTexts(QWidget* row) {
  std::vector<std::string> out;
  for (QLabel* l : row->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
  return out;
}

// Signed out, each account field shows a dash and the device box holds one dash label instead of
// rows. The dialog has one instance, so a second open keeps the same pointer.
TEST_F(PartsFixture, SettingsSignedOutShowsDashesAndNoDeleteSection) {
  makeUI({}, false);
  pview.OpenDialog(app::Dialog::Settings);
  ui::SettingsDialog* d = parts->settingsDlg;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->email->text(), q(i18n::T("settings.not_logged_in")));
  for (QLabel* l : {d->plan, d->daysLeft, d->devicesUsed}) EXPECT_EQ(l->text(), q("–"));
  EXPECT_TRUE(d->deleteBox->isHidden());
  ASSERT_EQ(d->devBox->count(), 1);
  EXPECT_EQ(static_cast<QLabel*>(d->devBox->itemAt(0)->widget())->text(), q("–"));

  pview.OpenDialog(app::Dialog::Settings);
  EXPECT_EQ(parts->settingsDlg.data(), d) << "a second opening brings the same dialog forward";
}

TEST_F(PartsFixture, SettingsListsDevicesAndARefusedRemovalReactsAgain) {
  http->on("GET devices", [](const api::Request&) { return deviceList(); });
  http->on("DELETE devices/8", [](const api::Request&) { return apiError(500, "internal"); });
  makeUI();
  // Device 7 becomes this machine's own, so its row gets the this-PC suffix.
  a->ownDeviceID = 7;
  pview.OpenDialog(app::Dialog::Settings);
  ASSERT_TRUE(settleUI());
  ui::SettingsDialog* d = parts->settingsDlg;
  ASSERT_TRUE(d);
  EXPECT_EQ(d->email->text(), q("user@example.test"));
  EXPECT_FALSE(d->deleteBox->isHidden());
  EXPECT_EQ(d->devicesUsed->text(), q(i18n::T("settings.devices_of", 4, 4))) << "no plan limit: the list's size";
  ASSERT_EQ(d->devBox->count(), 4);
  // Known platforms get a display name and an unknown one is shown as sent. A device without a
  // platform gets no second label.
  EXPECT_EQ(rowTexts(d->devBox->itemAt(0)->widget()),
            (std::vector<std::string>{"laptop " + i18n::T("settings.this_pc"), "Linux"}));
  EXPECT_EQ(rowTexts(d->devBox->itemAt(1)->widget()), (std::vector<std::string>{"telly", "Android TV"}));
  EXPECT_EQ(rowTexts(d->devBox->itemAt(2)->widget()), (std::vector<std::string>{"toaster", "toasteros"}));
  EXPECT_EQ(rowTexts(d->devBox->itemAt(3)->widget()), (std::vector<std::string>{"bare"}));

  // Removing device 8 meets a 500. The button is disabled on click and enabled again once the
  // failure arrives, and the App then holds an error message.
  QPushButton* remove = d->removeButtons.at(8);
  remove->click();
  EXPECT_FALSE(remove->isEnabled()) << "disabled at once";
  ASSERT_TRUE(settleUI());
  EXPECT_TRUE(remove->isEnabled()) << "the removal failed: the row stays and reacts again";
  EXPECT_FALSE(a->errorMsg.empty());
}

TEST_F(PartsFixture, SettingsLanguageNoteAppearsOnlyForAnotherLanguage) {
  app::Settings s;
  s.Language = "de";
  makeUI(s);
  pview.OpenDialog(app::Dialog::Settings);
  ui::SettingsDialog* d = parts->settingsDlg;
  ASSERT_TRUE(d);
  // Combo index 0 is the entry before the language list, so list entry i sits at combo index i +
  // 1. The starting language therefore has an index above 0.
  int de = d->langCombo->currentIndex();
  ASSERT_GT(de, 0);
  EXPECT_EQ(std::string(i18n::Languages()[de - 1].code), "de");
  d->langCombo->setCurrentIndex(0);
  EXPECT_FALSE(d->langNote->isHidden());
  EXPECT_EQ(a->settings->Language, "");
  d->langCombo->setCurrentIndex(de);
  d->langCombo->setCurrentIndex(0);
  EXPECT_FALSE(d->langNote->isHidden()) << "stays for the dialog's life";
}

TEST_F(PartsFixture, SettingsKillSwitchGoesToTheService) {
  makeUI();
  pview.OpenDialog(app::Dialog::Settings);
  ui::SettingsDialog* d = parts->settingsDlg;
  // Preferences sent during start-up are dropped first, so the count below covers only the click.
  svc->prefs.clear();
  d->killBox->click();
  ASSERT_TRUE(settleUI());
  ASSERT_EQ(svc->prefs.size(), 1u);
  // Only the kill switch is set in the request: AutoConnect stays unset, and the App's own
  // settings follow.
  EXPECT_EQ(svc->prefs[0].KillSwitch, std::optional<bool>(true));
  EXPECT_FALSE(svc->prefs[0].AutoConnect);
  EXPECT_TRUE(a->settings->KillSwitch);
}

TEST_F(PartsFixture, SessionEndClosesTheDeleteDialogWithTheSettings) {
  makeUI();
  pview.OpenDialog(app::Dialog::Settings);
  parts->settingsDlg->onDeleteAccount(parts->settingsDlg);
  ASSERT_TRUE(pview.DialogOpen(app::Dialog::DeleteAccount));
  a->sessionEnded("");
  EXPECT_FALSE(pview.DialogOpen(app::Dialog::DeleteAccount));
  EXPECT_FALSE(pview.DialogOpen(app::Dialog::Settings));
  ASSERT_TRUE(settleUI());
  // Both dialogs leave the view at once, but the pointer held in the parts turns null only after
  // the queued events have run.
  EXPECT_FALSE(parts->settingsDlg) << "deleted once the events ran";
}

TEST_F(PartsFixture, DeleteButtonRule) {
  struct Case {
    bool twoFactor;
    const char* password;
    bool ticked;
    const char* code;
    bool enabled;
  };
  // With two-factor on, the code needs six digits: spaces are skipped ("123 456" passes), while
  // five digits or a letter keep the button off. Without two-factor the code plays no part, but
  // both the tick and a password are needed.
  const Case cases[] = {
      {false, "pw", true, "", true},          {false, "", true, "", false},        {false, "pw", false, "", false},
      {true, "pw", true, "1 2 3 4 5", false}, {true, "pw", true, "123 456", true}, {true, "pw", true, "12345a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.password) + "/" + c.code);
    // Each case answers the account query with its own two-factor flag, and that flag decides
    // whether the code field shows.
    http->on("GET me", [tf = c.twoFactor](const api::Request&) {
      return FakeHTTP::json(200, {{"email", "user@example.test"},
                                  {"two_factor", tf},
                                  {"subscription", {{"active", true}, {"state", "active"}, {"days_left", 30}}}});
    });
    makeUI();
    pview.OpenDialog(app::Dialog::DeleteAccount);
    ui::DeleteAccountDialog* d = parts->deleteDlg;
    ASSERT_TRUE(d);
    EXPECT_EQ(d->code->isVisible(), c.twoFactor);
    EXPECT_FALSE(d->del->buttonEnabled());
    d->password->setText(c.password);
    d->code->setText(c.code);
    d->understand->setChecked(c.ticked);
    EXPECT_EQ(d->deleteEnabled(), c.enabled);
    EXPECT_EQ(d->del->buttonEnabled(), c.enabled);
    // The view's pointer is cleared before the parts are freed, so nothing reaches freed parts
    // through it. The next makeUI builds the App and the parts again.
    pview.parts = nullptr;
    parts.reset();
    a.reset();
  }
}

TEST_F(PartsFixture, DeleteErrorsClearAndFocusTheFieldConcerned) {
  std::atomic<int> calls{0};
  // The handler answers by the body's content: without a totp field it asks for a code, and with
  // one it refuses the password. Each of the two real submits below therefore meets one error.
  http->on("DELETE account", [&calls](const api::Request& req) {
    ++calls;
    base::Json body = base::ParseJSON(req.Body).value();
    if (!body.contains("totp")) {
      return apiError(403, "totp_required");
    }
    return apiError(403, "invalid_password");
  });
  makeUI();
  pview.OpenDialog(app::Dialog::DeleteAccount);
  ui::DeleteAccountDialog* d = parts->deleteDlg;
  d->activateWindow();
  EXPECT_TRUE(d->code->isHidden());
  d->password->setText("secret");
  d->understand->setChecked(true);

  // Declining the confirmation records the asked title, sends nothing and leaves the dialog idle.
  confirm = false;
  d->submit();
  EXPECT_EQ(asked, std::vector<std::string>{i18n::T("del.confirm_title")});
  EXPECT_EQ(d->password->text(), q("secret")) << "No leaves everything as it was";
  EXPECT_FALSE(d->running());
  ASSERT_TRUE(settleUI());
  EXPECT_EQ(calls, 0);

  confirm = true;
  d->submit();
  // While the request runs, the delete button shows its busy text and the password field and
  // cancel are disabled.
  EXPECT_TRUE(d->running());
  EXPECT_EQ(d->del->text(), i18n::T("del.busy"));
  EXPECT_FALSE(d->password->isEnabled());
  EXPECT_FALSE(d->cancel->isEnabled());
  ASSERT_TRUE(settleUI());
  EXPECT_FALSE(d->running());
  EXPECT_TRUE(d->code->isVisible()) << "an account asking for a code shows the field";
  EXPECT_TRUE(d->code->text().isEmpty());
  // A code refusal reveals, empties and focuses the code field, and the delete button stays off
  // until a code is typed.
  EXPECT_EQ(d->focusWidget(), d->code);
  EXPECT_EQ(d->errorLine->text(), q(i18n::T("del.err.totp_required")));
  EXPECT_FALSE(d->del->buttonEnabled()) << "no code yet";

  d->code->setText("123456");
  d->submit();
  ASSERT_TRUE(settleUI());
  // A password refusal empties and focuses the password field and restores the button text and
  // cancel.
  EXPECT_TRUE(d->password->text().isEmpty());
  EXPECT_EQ(d->focusWidget(), d->password);
  EXPECT_EQ(d->errorLine->text(), q(i18n::T("del.err.invalid_password")));
  EXPECT_EQ(d->del->text(), i18n::T("del.button"));
  EXPECT_TRUE(d->cancel->isEnabled());
  // Two requests in all, since the declined submit sent none; the account stays signed in.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(a->phase, app::phaseHome);
}

TEST_F(PartsFixture, DeviceLimitRemovalHandsOverToEnrolment) {
  std::atomic<int> registrations{0};
  http->on("POST devices", [&registrations](const api::Request&) {
    ++registrations;
    // Every enrolment attempt is refused at a limit of two, listing the same two devices, so the
    // limit still holds after a removal.
    return FakeHTTP::json(403, {{"detail",
                                 {{"error", "device_limit_reached"},
                                  {"message", "limit"},
                                  {"max_devices", 2},
                                  {"devices_used", 2},
                                  {"devices",
                                   {{{"id", 8}, {"name", "telly"}, {"platform", "androidtv"}},
                                    {{"id", 9}, {"name", "pad"}, {"platform", "ios"}}}}}}});
  });
  http->on("DELETE devices/8", [](const api::Request&) { return api::Response{204, {}, ""}; });
  makeUI();
  a->ensureDevice();
  ASSERT_TRUE(settleUI());
  ui::DeviceLimitDialog* d = parts->limitDlg;
  ASSERT_TRUE(d);
  EXPECT_EQ(pview.shown, 1) << "the main window comes forward";
  QStringList texts;
  for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
  // The dialog states the limit as the plural text for 2 and names both devices' platforms.
  EXPECT_TRUE(texts.contains(q(i18n::N("limit.text", 2))));
  EXPECT_TRUE(texts.contains("Android TV"));
  EXPECT_TRUE(texts.contains("iPhone/iPad"));
  ASSERT_EQ(d->removeButtons.size(), 2u);

  // The clicked button is disabled while the removal runs. Afterwards enrolment runs again, is
  // refused again and opens a fresh dialog.
  d->removeButtons.at(8)->click();
  EXPECT_FALSE(d->removeButtons.at(8)->isEnabled());
  ASSERT_TRUE(settleUI());
  EXPECT_EQ(registrations, 2) << "enrolment is tried again after the removal";
  EXPECT_TRUE(pview.DialogOpen(app::Dialog::DeviceLimit)) << "the limit still held here: a new dialog";
  EXPECT_NE(parts->limitDlg.data(), d);
}

TEST_F(PartsFixture, WithoutAReleaseKeyTheUpdateSectionSaysUpdatesAreOff) {
  makeUI();
  pview.OpenDialog(app::Dialog::Settings);
  ui::SettingsDialog* d = parts->settingsDlg;
  // Here updateKey is left as the fixture sets it, so a manual check checks nothing and the
  // section reports updates as off.
  a->checkUpdate(true);
  d->refresh();
  EXPECT_EQ(d->updStatus->text().toStdString(), i18n::T("update.disabled"));
  EXPECT_FALSE(d->updCheckBtn->isEnabled());
  EXPECT_FALSE(a->updLastCheck) << "nothing was checked";
}

TEST_F(PartsFixture, UpdateSectionTrayEntryAndBannerFollowTheUpdateState) {
  updateKey = base::Bytes(32, 7);
  makeUI();
  pview.OpenDialog(app::Dialog::Settings);
  ui::SettingsDialog* d = parts->settingsDlg;
  ui::Banner banner(window.get(), *fonts, ui::colAccent, ui::bannerIconUpdate);
  // Refreshes the dialog, then checks the status text and its colour, whether a check may start
  // and whether the update-now button shows.
  auto check = [&](const std::string& status, gfx::NRGBA color, bool checkOn, bool nowShown) {
    d->refresh();
    EXPECT_EQ(d->updStatus->text().toStdString(), status);
    EXPECT_EQ(d->updStatus->palette().color(QPalette::WindowText), ui::toQColor(color));
    EXPECT_EQ(d->updCheckBtn->isEnabled(), checkOn);
    EXPECT_EQ(d->updNowBtn->isVisible(), nowShown);
  };
  check("", ui::colMuted, true, false);
  a->updLastCheck = std::chrono::system_clock::now();
  d->refresh();
  EXPECT_EQ(d->updStatus->text().toStdString().rfind(i18n::T("update.uptodate") + " ", 0), 0u);
  // A failed check says so, and when the last good one was: quietly when it ran by itself.
  a->updCheckFailed = true;
  a->updCheckManual = false;
  const std::string lastGood = i18n::T("update.last_success", QDateTime::currentDateTime().toString("HH:mm").toStdString());
  check(i18n::T("update.check_failed") + " " + lastGood, ui::colMuted, true, false);
  a->updCheckManual = true;
  a->updLastCheck.reset();
  // A manual failure with no earlier good check turns red and drops the last-success part.
  check(i18n::T("update.check_failed"), ui::colRed, true, false);

  update::Result r;
  r.Version = update::ParseVersion("0.4.0").value();
  r.Available = true;
  a->upd = r;
  // An available release turns the status navy and shows update now. After a render, the tray
  // entry shows the version and the banner is unhidden.
  check(i18n::T("update.available", "0.4.0"), ui::colNavy, true, true);
  parts->render();
  EXPECT_TRUE(parts->tray->trayUpdate->isVisible());
  EXPECT_EQ(parts->tray->trayUpdate->text(), q(i18n::T("update.tray_menu", "0.4.0")));
  parts->renderBanner(&banner);
  EXPECT_FALSE(banner.isHidden());

  a->updPhase = app::updDownloading;
  a->updProgress = 0.427;
  // Progress 0.427 shows as 42, cut rather than rounded to 43, and no new check may start during
  // the download.
  check(i18n::T("update.downloading", "0.4.0", 42), ui::colMuted, false, false);
  a->updPhase = app::updFailed;
  a->updTrust = update::ErrInstallerNotSigned;
  // A failure from an unsigned installer reads as untrusted, and any other error, here one built
  // from plain text, reads as a general failure. Both are red and offer update now again.
  check(i18n::T("update.untrusted"), ui::colRed, true, true);
  a->updTrust = errors::New("disk full");
  check(i18n::T("update.failed"), ui::colRed, true, true);

  // Clearing the result and going back to idle hides the tray entry and the banner again.
  a->upd.reset();
  a->updPhase = app::updIdle;
  parts->render();
  parts->renderBanner(&banner);
  EXPECT_FALSE(parts->tray->trayUpdate->isVisible());
  EXPECT_TRUE(banner.isHidden());
}

}  // namespace
}  // namespace veltrin::testing
