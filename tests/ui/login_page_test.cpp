/*
 * Drives a LoginPage inside a shown, active top-level widget and records each submission that its
 * onSubmit callback reports. The Shown fixture builds the page with fixed labels, joins email,
 * password and code into one string per submission, and waits until the window is exposed and
 * active before any test types into it. The tests check the tab order and Enter handling, the
 * six-digit rule for the code field when setState asks for it, and how the busy state disables the
 * fields and swaps the button label.
 */
#include "ui/qt/login_page.h"

#include <QTest>
#include <gtest/gtest.h>

namespace veltrin::ui {
namespace {

struct Shown {
  // Declared before top and page, so it is initialised before the page constructor receives it and
  // is destroyed only after top.
  uiFonts fonts = newUIFonts();
  QWidget top;
  LoginPage* page;
  std::vector<std::string> submitted;
  Shown()
      : page(new LoginPage(&top, fonts,
                           {.title = "Welcome",
                            .subtitle = "Log in",
                            .email = "Email",
                            .password = "Password",
                            .totp = "Code",
                            .button = "Log in",
                            .busy = "Logging in…",
                            .createAccount = "Create account",
                            .forgot = "Forgot password?"})) {
    page->onSubmit = [this](const std::string& e, const std::string& p, const std::string& c) {
      submitted.push_back(e + "/" + p + "/" + c);
    };
    top.resize(440, 700);
    page->resize(440, 700);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    // The tab-order checks read QApplication::focusWidget, so the window is made active before any
    // test runs.
    top.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
  }
};

TEST(LoginPage, TabWalksTheFormAndEnterSubmits) {
  Shown s;
  s.page->email->setFocus();
  QTest::keyClicks(s.page->email, " anna@example.se");
  QTest::keyClick(s.page->email, Qt::Key_Return);
  // Return in the email field while the password is still empty does not submit.
  EXPECT_TRUE(s.submitted.empty()) << "no password yet";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), s.page->password);
  QTest::keyClicks(s.page->password, "secret");
  // The hidden code field is skipped.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), s.page->button);
  // Return on the focused button and Return in the password field each submit once, which gives
  // the two identical entries below.
  QTest::keyClick(s.page->button, Qt::Key_Return);
  QTest::keyClick(s.page->password, Qt::Key_Return);
  // The fields go out as typed.
  EXPECT_EQ(s.submitted, (std::vector<std::string>{" anna@example.se/secret/", " anna@example.se/secret/"}));
}

TEST(LoginPage, ACodeNeedsSixDigitsWhenAsked) {
  Shown s;
  s.page->email->setText("anna@example.se");
  s.page->password->setText("secret");
  // The first flag shows the code field; the second, as the busy test shows, marks the form busy.
  s.page->setState(true, false);
  EXPECT_TRUE(s.page->totp->isVisible());
  EXPECT_FALSE(s.page->button->buttonEnabled());
  s.page->totp->setText("12345");
  EXPECT_FALSE(s.page->button->buttonEnabled());
  // With five digits the button stays disabled, and Enter in the field is ignored as well.
  QTest::keyClick(s.page->totp, Qt::Key_Return);
  EXPECT_TRUE(s.submitted.empty());
  s.page->totp->setText("123 4567");  // cut at seven characters
  EXPECT_EQ(s.page->totp->text(), "123 456");
  EXPECT_TRUE(s.page->button->buttonEnabled());
  QTest::keyClick(s.page->totp, Qt::Key_Return);
  EXPECT_EQ(s.submitted, std::vector<std::string>{"anna@example.se/secret/123 456"});

  // Turning the code request off hides the field, and once it is hidden its empty text no longer
  // disables the button.
  s.page->setState(false, false);
  s.page->totp->setText("");
  EXPECT_FALSE(s.page->totp->isVisible());
  EXPECT_TRUE(s.page->button->buttonEnabled()) << "a hidden code field is not consulted";
}

TEST(LoginPage, BusyDisablesTheFormAndRelabelsTheButton) {
  Shown s;
  s.page->email->setText("anna@example.se");
  s.page->password->setText("secret");
  s.page->setState(false, true);
  EXPECT_FALSE(s.page->email->isEnabled());
  EXPECT_FALSE(s.page->password->isEnabled());
  EXPECT_FALSE(s.page->button->buttonEnabled());
  EXPECT_EQ(s.page->button->text(), "Logging in…");
  // Leaving the busy state restores both the button and its original label.
  s.page->setState(false, false);
  EXPECT_TRUE(s.page->button->buttonEnabled());
  EXPECT_EQ(s.page->button->text(), "Log in");
}

}  // namespace
}  // namespace veltrin::ui
