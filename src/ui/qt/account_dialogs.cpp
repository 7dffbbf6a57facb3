/*
 * Builds the two account dialogs on top of the app::App object. The device-limit dialog lists the
 * devices of a_.deviceLimit, each with a remove button that disables itself, asks the App to
 * delete that device, then closes the dialog and retries enrolment. The delete-account dialog
 * keeps its delete button enabled only while deleteEnabled holds, re-checking after every edit.
 * submit asks a second yes/no question, locks the inputs and calls deleteAccount. finished either
 * accepts or unlocks the form, moves focus to the field named by the server's error code and shows
 * the error text.
 */
#include "ui/qt/account_dialogs.h"

#include <QMessageBox>
#include <QPointer>

#include "api/errors.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "ui/qt/dialog_kit.h"

namespace veltrin::ui {

namespace {

QLineEdit* field(QVBoxLayout* into, const std::string& cue, const QFont& font) {
  auto* e = new QLineEdit();
  e->setFont(font);
  e->setPlaceholderText(qs(cue));
  e->setFixedHeight(30);
  into->addWidget(e);
  return e;
}

// Only '0' to '9' are counted, so a separator does not count: "123 456" gives 6.
int asciiDigits(const QString& s) {
  int n = 0;
  for (QChar c : s) n += c >= '0' && c <= '9';
  return n;
}

// Only API and session-ended errors carry a server code to match; any other kind never matches.
bool codeIs(const Error& err, std::string_view c) {
  std::optional<api::Error> e = api::AsError(err);
  return e && (e->Kind == api::KindAPI || e->Kind == api::KindSessionEnded) && e->Code == c;
}

}  // namespace

bool askYesNo(QWidget* owner, const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No, owner);
  // No is the default so that pressing Enter does not confirm a destructive question.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

DeviceLimitDialog::DeviceLimitDialog(QWidget* owner, app::App& a, const uiFonts& fonts) : QDialog(owner), a_(a) {
  frameDialog(this, i18n::T("limit.title"), 420, 360);
  auto* box = static_cast<QVBoxLayout*>(layout());
  box->addWidget(label(nullptr, i18n::T("limit.title"), fonts.title, colInk));
  // Without limit details the list stays empty, and the text uses a default-constructed
  // MaxDevices.
  const api::DeviceLimitInfo info = a_.deviceLimit.value_or(api::DeviceLimitInfo{});
  box->addWidget(textLabel(nullptr, i18n::N("limit.text", info.MaxDevices), fonts.body, colMuted));
  QVBoxLayout* list = vbox(box, colPanel, 12, 8, 12, 8, 4);
  for (const api::DeviceLimitEntry& d : info.Devices) {
    QHBoxLayout* row = hbox(list, colPanel, 0, 2, 0, 2, 8);
    row->addWidget(label(nullptr, d.Name, fonts.body, colInk));
    if (d.Platform && !d.Platform->empty()) {
      row->addWidget(label(nullptr, platformName(*d.Platform), fonts.small, colMuted));
    }
    row->addStretch(1);
    auto* b = new TextButton(i18n::T("common.remove"));
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, b, id = d.ID] { remove(id, b); });
    removeButtons[d.ID] = b;
  }
  fillerBG(box, colWhite);
  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(8);
  linkLabelC(bottom, i18n::T("settings.manage_web"), fonts.linkSmall, [this] { a_.openURL(a_.accountURL()); });
  bottom->addStretch(1);
  QPushButton* close = button(bottom, i18n::T("common.close"), [this] { reject(); });
  close->setDefault(true);
  box->addLayout(bottom);
}

void DeviceLimitDialog::remove(std::int64_t id, QPushButton* b) {
  b->setEnabled(false);
  // Whether the removal worked or not, the enrolment is tried again: it registers this computer
  // or, when the limit still holds, brings this dialog back with the current devices.
  a_.deleteDevice(id, [guard = QPointer<DeviceLimitDialog>(this), &a = a_] {
    if (guard) guard->accept();
    a.ensureDevice();
  });
}

DeleteAccountDialog::DeleteAccountDialog(QWidget* owner, app::App& a, const uiFonts& fonts, askFn ask)
    : QDialog(owner), a_(a), ask_(ask ? std::move(ask) : askFn(askYesNo)) {
  frameDialog(this, i18n::T("del.title"), 440, 480);
  auto* box = static_cast<QVBoxLayout*>(layout());
  box->addWidget(label(nullptr, i18n::T("del.title"), fonts.title, colRed));
  box->addWidget(textLabel(nullptr, i18n::DeleteAccountText(a_.email), fonts.body, colInk));
  box->addSpacing(4);
  password = field(box, i18n::T("del.password"), fonts.body);
  password->setEchoMode(QLineEdit::Password);
  code = field(box, i18n::T("del.totp"), fonts.body);
  // Seven characters leave room for one non-digit beside the six digits that deleteEnabled
  // requires.
  code->setMaxLength(7);
  // The code field shows only for two-factor accounts at first, but finished can reveal it later.
  code->setVisible(a_.twoFactor);
  understand = new QCheckBox(qs(i18n::T("del.understand")));
  understand->setFont(fonts.body);
  box->addWidget(understand);
  errorLine = textLabel(nullptr, "", fonts.small, colRed);
  box->addWidget(errorLine);
  fillerBG(box, colWhite);
  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(8);
  bottom->addStretch(1);
  cancel = button(bottom, i18n::T("common.cancel"), [this] { reject(); });
  del = new FlatButton(nullptr, fonts, i18n::T("del.button"), colRed, colWhite, Font::bold, 160, 32, [this] { submit(); });
  del->setAccessibleName(qs(i18n::T("del.button")));
  bottom->addWidget(del);
  box->addLayout(bottom);
  connect(password, &QLineEdit::textChanged, this, [this] { update(); });
  connect(code, &QLineEdit::textChanged, this, [this] { update(); });
  connect(understand, &QCheckBox::toggled, this, [this] { update(); });
  update();
  password->setFocus();
}

bool DeleteAccountDialog::deleteEnabled() const {
  // While the code field is hidden, no code is needed.
  return !running_ && !password->text().isEmpty() && understand->isChecked() &&
         (code->isHidden() || asciiDigits(code->text()) >= 6);
}

void DeleteAccountDialog::update() {
  bool on = deleteEnabled();
  if (on != del->buttonEnabled()) del->setButtonEnabled(on);
}

void DeleteAccountDialog::submit() {
  // submit is public and can be called directly, so the rule is checked again here.
  if (!deleteEnabled()) return;
  if (!ask_(this, i18n::T("del.confirm_title"), i18n::T("del.confirm_text"))) return;
  running_ = true;
  errorLine->clear();
  del->setText(i18n::T("del.busy"));
  for (QWidget* w : {static_cast<QWidget*>(password), static_cast<QWidget*>(code), static_cast<QWidget*>(understand),
                     static_cast<QWidget*>(cancel)}) {
    w->setEnabled(false);
  }
  // running_ is now true, so this disables the delete button until finished.
  update();
  // A hidden code field is sent as an empty code.
  std::string c = code->isHidden() ? "" : code->text().toStdString();
  // The guard drops the result when the dialog was destroyed before the reply arrived.
  a_.deleteAccount(password->text().toStdString(), c, [guard = QPointer<DeleteAccountDialog>(this)](Error err) {
    if (guard) guard->finished(err);
  });
}

void DeleteAccountDialog::finished(const Error& err) {
  if (!err) {
    accept();
    return;
  }
  running_ = false;
  for (QWidget* w : {static_cast<QWidget*>(password), static_cast<QWidget*>(code), static_cast<QWidget*>(understand),
                     static_cast<QWidget*>(cancel)}) {
    w->setEnabled(true);
  }
  del->setText(i18n::T("del.button"));
  // An authenticator error reveals the code field even for an account first shown without it. From
  // then on, deleteEnabled requires six digits there.
  if (codeIs(err, "totp_required") || codeIs(err, "totp_invalid")) {
    code->setVisible(true);
    code->clear();
    code->setFocus();
  } else if (codeIs(err, "invalid_password")) {
    password->clear();
    password->setFocus();
  }
  // The error text is shown for every failure, including those that move the focus.
  errorLine->setText(qs(i18n::DeleteAccountError(err)));
  update();
}

}  // namespace veltrin::ui
