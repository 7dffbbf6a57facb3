/*
 * Builds the sign-in page and its text links. LinkLabel switches between two colours on pointer
 * enter and leave, and runs its action on a click or a key. LoginPage stacks the badge, the
 * titles, the three fields, the button and the links in one column. Every text change and every
 * setState re-evaluates canSubmit to enable the button. The Return key and the button both go
 * through submit, so onSubmit is reached only when loginEnabled allows it.
 */
#include "ui/qt/login_page.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "i18n/i18n.h"
#include "ui/qt/components.h"
#include "ui/qt/window_rules.h"

namespace veltrin::ui {
namespace {

QLabel* centredLabel(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA c) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setFont(font);
  l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Long translations wrap instead of widening the window.
  l->setWordWrap(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, toQColor(c));
  l->setPalette(pal);
  return l;
}

// Gives a field's text as a UTF-8 std::string, the form that canSubmit and onSubmit take.
std::string utf8(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

LinkLabel::LinkLabel(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA color,
                     gfx::NRGBA hoverColor, std::function<void()> action)
    : QLabel(QString::fromUtf8(text), parent), color_(color), hoverColor_(hoverColor), action_(std::move(action)) {
  setFont(font);
  setCursor(Qt::PointingHandCursor);
  // Tab focus only: keyboard users can reach the link, but a click does not take the focus away
  // from the fields.
  setFocusPolicy(Qt::TabFocus);
  setAccessibleName(QString::fromUtf8(text));
  paintAs(color_);
}

void LinkLabel::paintAs(gfx::NRGBA c) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, toQColor(c));
  setPalette(pal);
}

void LinkLabel::enterEvent(QEnterEvent* e) {
  paintAs(hoverColor_);
  QLabel::enterEvent(e);
}

void LinkLabel::leaveEvent(QEvent* e) {
  paintAs(color_);
  QLabel::leaveEvent(e);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* e) {
  // The action runs only when the left button is released inside the label, so pressing and then
  // dragging off cancels it. The base handler is not called.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action_) action_();
}

void LinkLabel::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && action_) {
    action_();
    return;
  }
  // Other keys, and these keys when there is no action, go on to QLabel.
  QLabel::keyPressEvent(e);
}

QLineEdit* LoginPage::field(const std::string& cue) {
  auto* e = new QLineEdit(this);
  e->setPlaceholderText(QString::fromUtf8(cue));
  e->setAccessibleName(QString::fromUtf8(cue));
  e->setFixedHeight(34);
  // Return in any field tries to sign in, and submit checks canSubmit before anything is sent.
  QObject::connect(e, &QLineEdit::returnPressed, this, [this] { submit(); });
  QObject::connect(e, &QLineEdit::textChanged, this, [this] { updateEnabled(); });
  return e;
}

LoginTexts catalogueLoginTexts() {
  // Designated initializers must follow the order in which LoginTexts declares its members.
  return {.title = i18n::T("login.title"),
          .subtitle = i18n::T("login.subtitle"),
          .email = i18n::T("login.email"),
          .password = i18n::T("login.password"),
          .totp = i18n::T("login.totp"),
          .button = i18n::T("login.button"),
          .busy = i18n::T("login.busy"),
          .createAccount = i18n::T("login.create_account"),
          .forgot = i18n::T("login.forgot")};
}

LoginPage::LoginPage(QWidget* parent, const uiFonts& fonts, LoginTexts texts)
    : QWidget(parent), texts_(std::move(texts)) {
  // The style sheet reaches every QLineEdit on the page, because style sheets cascade to child
  // widgets.
  setStyleSheet(
      "QLineEdit { background: #122542; color: #FFFFFF; border: 1px solid #233B61;"
      " border-radius: 8px; padding: 0 10px; selection-background-color: #07AFEF; }"
      "QLineEdit:focus { border-color: #07AFEF; }"
      "QLineEdit:disabled { color: #9CB0CB; }");
  QPalette pal = palette();
  pal.setColor(QPalette::PlaceholderText, toQColor(darkMuted));
  setPalette(pal);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(40, 14, 40, 12);
  box->setSpacing(10);
  box->addWidget(new GlowBadge(this, 116));
  box->addWidget(centredLabel(this, texts_.title, fonts.title, darkText));
  box->addWidget(centredLabel(this, texts_.subtitle, fonts.body, darkMuted));
  box->addSpacing(6);
  email = field(texts_.email);
  password = field(texts_.password);
  password->setEchoMode(QLineEdit::Password);
  totp = field(texts_.totp);
  // The code field holds at most 7 characters, and it stays hidden until setState asks for a code.
  totp->setMaxLength(7);
  totp->setVisible(false);
  for (QLineEdit* e : {email, password, totp}) {
    e->setFont(fonts.body);
    box->addWidget(e);
  }
  box->addSpacing(4);

  auto* buttonRow = new QHBoxLayout;
  button = new FlatButton(this, fonts, texts_.button, colAccent, darkBg, Font::button, 320, 44, [this] { submit(); });
  buttonRow->addStretch();
  buttonRow->addWidget(button);
  buttonRow->addStretch();
  box->addLayout(buttonRow);

  auto* links = new QHBoxLayout;
  auto* create = new LinkLabel(this, texts_.createAccount, fonts.link, darkCyan, darkCyanLight, [this] {
    if (onCreateAccount) onCreateAccount();
  });
  auto* forgot = new LinkLabel(this, texts_.forgot, fonts.link, darkCyan, darkCyanLight, [this] {
    if (onForgot) onForgot();
  });
  links->addStretch();
  links->addWidget(create);
  links->addSpacing(24);
  links->addWidget(forgot);
  links->addStretch();
  box->addLayout(links);
  box->addStretch(1000);

  // Tab moves from the e-mail field to the password, the code, the button, then the create and
  // forgot links. A hidden code field is skipped.
  setTabOrder(email, password);
  setTabOrder(password, totp);
  setTabOrder(totp, button);
  setTabOrder(button, create);
  setTabOrder(create, forgot);
  // Sets the button's starting state from the fields, which are still empty.
  updateEnabled();
}

void LoginPage::setState(bool needsTOTP, bool busy) {
  // The comma operator assigns both flags; canSubmit reads them later.
  needsTOTP_ = needsTOTP, busy_ = busy;
  totp->setVisible(needsTOTP);
  // The code field is disabled along with the others even while it is hidden, so it is already in
  // the right state when it appears.
  for (QLineEdit* e : {email, password, totp}) e->setEnabled(!busy);
  button->setText(busy ? texts_.busy : texts_.button);
  updateEnabled();
}

// Reads the fields on every call, so the answer always follows the current text.
bool LoginPage::canSubmit() const { return loginEnabled(busy_, utf8(email), utf8(password), needsTOTP_, utf8(totp)); }

void LoginPage::updateEnabled() { button->setButtonEnabled(canSubmit()); }

void LoginPage::submit() {
  // The check is repeated here because Return in a field reaches submit whether or not the button
  // is enabled.
  if (canSubmit() && onSubmit) onSubmit(utf8(email), utf8(password), utf8(totp));
}

}  // namespace veltrin::ui
