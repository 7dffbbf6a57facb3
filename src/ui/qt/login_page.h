// The sign-in page: the shield badge, a title, the e-mail, password and (when the account asks
// for one) authenticator code fields, the sign-in button and two web links. It holds no account
// logic: the controller sets its state and receives the submitted fields.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <string>

#include "ui/qt/flat_button.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

// A one-line text link: hand cursor, lighter while the pointer is over it, activated by a left
// click released over it or by Enter or Space when it has the keyboard focus.
class LinkLabel : public QLabel {
public:
  LinkLabel(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA color, gfx::NRGBA hoverColor,
            std::function<void()> action);

protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  void paintAs(gfx::NRGBA c);
  gfx::NRGBA color_, hoverColor_;
  std::function<void()> action_;
};

struct LoginTexts {
  std::string title, subtitle;
  std::string email, password, totp;  // the fields' cue texts
  std::string button, busy;           // the button's label, and while signing in
  std::string createAccount, forgot;
};

// The page's texts from the catalogue, in the current language.
LoginTexts catalogueLoginTexts();

class LoginPage : public QWidget {
public:
  LoginPage(QWidget* parent, const uiFonts& fonts, LoginTexts texts);

  // needsTOTP shows the code field; busy disables the fields and relabels the button.
  void setState(bool needsTOTP, bool busy);
  // Whether the sign-in button reacts now (see loginEnabled of the window rules).
  bool canSubmit() const;

  // The raw field texts: e-mail, password, code.
  std::function<void(const std::string&, const std::string&, const std::string&)> onSubmit;
  std::function<void()> onCreateAccount, onForgot;

  QLineEdit* email;
  QLineEdit* password;
  QLineEdit* totp;
  FlatButton* button;

private:
  void submit();
  void updateEnabled();
  QLineEdit* field(const std::string& cue);

  LoginTexts texts_;
  bool needsTOTP_ = false;
  bool busy_ = false;
};

}  // namespace veltrin::ui
