/*
 * Builds the settings dialog once, as sections in a scroll area, and lets refresh rewrite its
 * values from the App. Each checkbox, the language combo and each button call the App directly.
 * refresh sets the checkboxes with their signals blocked, so rewriting them does not call the App
 * back. Device rows are rebuilt only when a key made from the own device id and each device's name
 * and public key changes. Remove buttons are tracked by device id.
 */
#include "ui/qt/settings_dialog.h"

#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>

#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "ui/qt/components.h"
#include "ui/qt/dialog_kit.h"

namespace veltrin::ui {

namespace {

// Creates a checkbox whose toggled signal passes the new state to changed, and adds it to the
// layout.
QCheckBox* checkBox(QVBoxLayout* into, const std::string& text, const QFont& font, std::function<void(bool)> changed) {
  auto* c = new QCheckBox(qs(text));
  c->setFont(font);
  QObject::connect(c, &QCheckBox::toggled, [changed = std::move(changed)](bool on) { changed(on); });
  into->addWidget(c);
  return c;
}

// Blocks the box's signals while setting it, so a value coming from the App is not sent back to
// the App as a user change.
void setChecked(QCheckBox* c, bool on) {
  const QSignalBlocker quiet(c);
  c->setChecked(on);
}

// Colours only the label's WindowText palette role, which is the role a QLabel draws its text
// with.
void setColor(QLabel* l, gfx::NRGBA c) {
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, toQColor(c));
  l->setPalette(pal);
}

}  // namespace

// build must run before refresh, because refresh writes through the widget pointers that build
// sets.
SettingsDialog::SettingsDialog(QWidget* owner, app::App& a, const uiFonts& fonts)
    : QDialog(owner), a_(a), fonts_(fonts) {
  build();
  refresh();
}

void SettingsDialog::build() {
  frameDialog(this, i18n::T("settings.title"), 470, 640);
  // The cast assumes frameDialog has given the dialog a vertical layout.
  auto* box = static_cast<QVBoxLayout*>(layout());

  box->addWidget(new DialogHeader(this, fonts_, i18n::T("settings.title"), a_.email));
  auto* scroll = new QScrollArea(this);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget();
  setBG(inner, colWhite);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 6, 0);
  col->setSpacing(6);
  scroll->setWidget(inner);
  setBG(scroll->viewport(), colWhite);
  // The large stretch factor gives the scroll area nearly all spare height, so the header and the
  // bottom row keep their natural size.
  box->addWidget(scroll, 1000);

  buildAccount(col);
  buildConnection(col);
  buildLanguage(col);
  buildDelete(col);
  buildUpdates(col);
  buildAbout(col);
  fillerBG(col, colWhite);

  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(8);
  bottom->addStretch(1);
  QPushButton* close = button(bottom, i18n::T("common.close"), [this] { accept(); });
  close->setDefault(true);
  box->addLayout(bottom);
}

void SettingsDialog::buildAccount(QVBoxLayout* into) {
  QVBoxLayout* s = section(into, i18n::T("settings.account"), fonts_.bold);
  accountBox = s->parentWidget();
  email = keyValue(s, i18n::T("settings.email"), fonts_.body);
  plan = keyValue(s, i18n::T("settings.plan"), fonts_.body);
  daysLeft = keyValue(s, i18n::T("settings.days_left"), fonts_.body);
  devicesUsed = keyValue(s, i18n::T("settings.devices_count"), fonts_.body);
  QHBoxLayout* row = hbox(s, colPanel, 0, 4, 0, 0, 8);
  linkLabelC(row, i18n::T("settings.manage_web"), fonts_.linkSmall, [this] { a_.openURL(a_.accountURL()); });
  row->addStretch(1);
  button(row, i18n::T("home.sign_out"), [this] {
    reject();
    // After this dialog is gone: the question is a window of its own.
    QTimer::singleShot(0, [&a = a_] { a.confirmAndSignOut(); });
  });

  into->addWidget(label(nullptr, i18n::T("settings.devices"), fonts_.bold, colInk));
  devBox = vbox(into, colPanel, 12, 8, 12, 8, 4);
}

void SettingsDialog::buildConnection(QVBoxLayout* into) {
  QVBoxLayout* s = section(into, i18n::T("settings.connection"), fonts_.bold);
  startBox = checkBox(s, i18n::T("settings.start_at_login"), fonts_.body, [this](bool on) { a_.setStartAtLogin(on); });
  autoBox = checkBox(s, i18n::T("settings.auto_connect"), fonts_.body,
                     [this](bool on) { a_.setServicePref(on, std::nullopt); });
  killBox = checkBox(s, i18n::T("settings.kill_switch"), fonts_.body,
                     [this](bool on) { a_.setServicePref(std::nullopt, on); });
  QLabel* hint = textLabel(nullptr, i18n::T("settings.kill_switch_hint"), fonts_.small, colMuted);
  setBG(hint, colPanel);
  s->addWidget(hint);
}

void SettingsDialog::buildLanguage(QVBoxLayout* into) {
  QVBoxLayout* s = section(into, i18n::T("settings.language"), fonts_.bold);
  langCombo = new QComboBox();
  langCombo->setEditable(false);
  langCombo->addItem(qs(i18n::T("settings.language_system")));
  // Index 0 is the system-language entry and the listed languages start at 1. For example, a
  // stored code equal to the second listed language gives current = 2. No match, an empty code
  // included, keeps 0.
  int current = 0, i = 1;
  for (const i18n::Language& l : i18n::Languages()) {
    langCombo->addItem(qs(std::string(l.name)));
    if (a_.settings->Language == l.code) current = i;
    ++i;
  }
  langCombo->setCurrentIndex(current);
  s->addWidget(langCombo);
  QHBoxLayout* note = hbox(s, colPanel, 0, 0, 0, 0, 8);
  langNote = note->parentWidget();
  QLabel* restartText = textLabel(nullptr, i18n::T("settings.language_restart"), fonts_.small, colMuted);
  note->addWidget(restartText, 1);
  button(note, i18n::T("settings.restart_now"), [this] { a_.restart(); });
  langNote->setVisible(false);
  // Connected only after setCurrentIndex, so the initial selection does not count as a user
  // choice.
  connect(langCombo, &QComboBox::currentIndexChanged, this, [this](int index) { languageChosen(index); });
}

// Index 0, or any index past the list, gives an empty code, the same value index 0 stands for.
// Choosing the language already stored returns early, so nothing is saved, the restart note stays
// hidden and nothing is synced. A failed Store is ignored; the setting in memory and the account
// sync still change.
void SettingsDialog::languageChosen(int index) {
  std::string code;
  if (index > 0 && static_cast<size_t>(index) <= i18n::Languages().size()) {
    code = std::string(i18n::Languages()[index - 1].code);
  }
  if (code == a_.settings->Language) return;
  a_.settings->Language = code;
  (void)a_.settings->Store(app::kFieldLanguage);
  langNote->setVisible(true);
  a_.syncAccountLanguage(code);
}

void SettingsDialog::buildDelete(QVBoxLayout* into) {
  QVBoxLayout* s = section(into, i18n::T("del.section"), fonts_.bold);
  deleteBox = s->parentWidget();
  QLabel* hint = textLabel(nullptr, i18n::T("del.section_hint"), fonts_.small, colMuted);
  setBG(hint, colPanel);
  s->addWidget(hint);
  QHBoxLayout* row = hbox(s, colPanel, 0, 0, 0, 0, 8);
  LinkLabel* link = linkLabelC(row, i18n::T("del.web_link"), fonts_.linkSmall,
                               [this] { a_.openURL(a_.legalURL("radera-konto", "delete-account")); });
  // A long translation wraps beside the button instead of pushing it out.
  link->setWordWrap(true);
  // Stretch factor 1 makes the link take all spare width beside the fixed-size button.
  row->setStretchFactor(link, 1);
  auto* del = new FlatButton(nullptr, fonts_, i18n::T("del.section") + "…", colRed, colPanel, Font::bold, 150, 30, [this] {
    // With no handler set, the button does nothing.
    if (onDeleteAccount) onDeleteAccount(this);
  });
  del->setAccessibleName(qs(i18n::T("del.section")));
  row->addWidget(del);
}

void SettingsDialog::buildUpdates(QVBoxLayout* into) {
  QVBoxLayout* s = section(into, i18n::T("update.section"), fonts_.bold);
  QHBoxLayout* top = hbox(s, colPanel, 0, 0, 0, 0, 8);
  top->addWidget(label(nullptr, std::string("Veltrin ") + app::kVersion, fonts_.bold, colInk));
  top->addStretch(1);
  updCheckBtn = button(top, i18n::T("update.check"), [this] { a_.checkUpdate(true); });
  QHBoxLayout* bottom = hbox(s, colPanel, 0, 0, 0, 0, 8);
  updStatus = textLabel(nullptr, "", fonts_.small, colMuted);
  bottom->addWidget(updStatus, 1);
  updNowBtn = new FlatButton(nullptr, fonts_, i18n::T("update.action"), colNavy, colPanel, Font::bold, 130, 30,
                             [this] { a_.startUpdate(); });
  bottom->addWidget(updNowBtn);
}

void SettingsDialog::buildAbout(QVBoxLayout* into) {
  QVBoxLayout* s = section(into, i18n::T("settings.about"), fonts_.bold);
  QHBoxLayout* row = hbox(s, colPanel, 0, 0, 0, 0, 8);
  linkLabelC(row, i18n::T("settings.help"), fonts_.linkSmall, [this] { a_.openURL(app::Base().String()); });
  row->addStretch(1);
  button(row, i18n::T("settings.copy_diagnostics"), [this] { a_.copyDiagnostics(); });
  QHBoxLayout* privacy = hbox(s, colPanel, 0, 0, 0, 0, 8);
  linkLabelC(privacy, i18n::T("settings.privacy"), fonts_.linkSmall,
             [this] { a_.openURL(a_.legalURL("integritet", "privacy-policy")); });
  privacy->addStretch(1);
}

void SettingsDialog::refresh() {
  const bool home = a_.phase == app::phaseHome;
  // Account deletion is offered only in the home phase.
  deleteBox->setVisible(home);
  if (home) {
    email->setText(qs(a_.email));
    if (const auto& sub = a_.subscription) {
      // Prefers a non-empty PlanName, then a non-empty Plan, then the translated "none".
      std::string p = sub->PlanName && !sub->PlanName->empty() ? *sub->PlanName
                      : sub->Plan && !sub->Plan->empty()       ? *sub->Plan
                                                               : i18n::T("settings.none");
      plan->setText(qs(p));
      i18n::SubscriptionCard card = i18n::Subscription(*sub);
      daysLeft->setText(qs(card.title));
      // Severity 0 is ink and 1 is amber; any other value is red.
      setColor(daysLeft, card.severity == 0 ? colInk : card.severity == 1 ? colAmber : colRed);
      int n = static_cast<int>(a_.devices.size());
      // Without a usable maximum (below 1), both numbers come from the local device list. For
      // example, 3 listed devices show as 3 of 3.
      devicesUsed->setText(qs(sub->MaxDevices >= 1 ? i18n::T("settings.devices_of", sub->DevicesUsed, sub->MaxDevices)
                                                   : i18n::T("settings.devices_of", n, n)));
    }
  } else {
    email->setText(qs(i18n::T("settings.not_logged_in")));
    // Outside the home phase, the account values read as dashes.
    for (QLabel* l : {plan, daysLeft, devicesUsed}) l->setText("–");
  }
  setChecked(startBox, a_.settings->StartAtLogin);
  setChecked(autoBox, a_.settings->AutoConnect);
  setChecked(killBox, a_.settings->KillSwitch);
  refreshDevices();
  refreshUpdate();
}

void SettingsDialog::refreshDevices() {
  // For example, own id 7 with one device "Laptop" and key "k1" gives "7|Laptop;k1". A change in
  // another device field, such as Platform, leaves the key equal and the rows as they are.
  std::string key = std::to_string(a_.ownDeviceID);
  for (const api::Device& d : a_.devices) key += "|" + d.Name + ";" + d.PublicKey;
  if (key == devKey) return;
  devKey = key;
  // Turning off painting on the parent while rows are removed and added keeps the partial list
  // from being drawn.
  QWidget* box = devBox->parentWidget();
  box->setUpdatesEnabled(false);
  clearChildren(devBox);
  // Cleared together with the rows, so the map never points at buttons from an earlier list.
  removeButtons.clear();
  if (a_.devices.empty()) devBox->addWidget(label(nullptr, "–", fonts_.body, colMuted));
  for (const api::Device& d : a_.devices) {
    QHBoxLayout* row = hbox(devBox, colPanel, 0, 2, 0, 2, 8);
    auto* names = new QVBoxLayout();
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    std::string name = d.Name;
    if (d.ID == a_.ownDeviceID) name += " " + i18n::T("settings.this_pc");
    names->addWidget(label(nullptr, name, fonts_.body, colInk));
    if (d.Platform && !d.Platform->empty()) {
      names->addWidget(label(nullptr, platformName(*d.Platform), fonts_.small, colMuted));
    }
    row->addLayout(names, 1);
    auto* remove = new TextButton(i18n::T("common.remove"));
    row->addWidget(remove);
    connect(remove, &QPushButton::clicked, this, [this, remove, id = d.ID] {
      // Disabling the button at once prevents a second request for the same device.
      remove->setEnabled(false);
      // A refused removal leaves the row where it is: its button reacts again.
      a_.deleteDevice(id, [this, guard = QPointer<QPushButton>(remove)] {
        if (guard && !a_.errorMsg.empty()) guard->setEnabled(true);
      });
    });
    removeButtons[d.ID] = remove;
  }
  box->setUpdatesEnabled(true);
}

void SettingsDialog::refreshUpdate() {
  // Returns early, doing nothing, while either update widget pointer is null.
  if (!updStatus || !updNowBtn) return;
  statusView st = updateStatus(a_);
  updStatus->setText(qs(st.text));
  setColor(updStatus, st.color);
  updCheckBtn->setEnabled(updateCheckEnabled(a_));
  updNowBtn->setVisible(updateNowVisible(a_));
}

}  // namespace veltrin::ui
