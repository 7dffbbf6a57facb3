// The two dialogs of the account: the device-limit dialog, which lets the user remove one of the
// plan's devices so that this computer can be registered, and the delete-account dialog, which
// deletes the account after the password, the authenticator code when the account has one, an
// acknowledgement and a second confirmation.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <map>
#include <string>

#include "app/app.h"
#include "ui/qt/flat_button.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

class DeviceLimitDialog : public QDialog {
public:
  // Lists the devices of the App's device-limit details.
  DeviceLimitDialog(QWidget* owner, app::App& a, const uiFonts& fonts);

  // The remove button of each listed device, by device id.
  std::map<std::int64_t, QPushButton*> removeButtons;

private:
  void remove(std::int64_t id, QPushButton* b);
  app::App& a_;
};

// A yes/no question owned by a window; true for yes.
using askFn = std::function<bool(QWidget* owner, const std::string& title, const std::string& text)>;

class DeleteAccountDialog : public QDialog {
public:
  DeleteAccountDialog(QWidget* owner, app::App& a, const uiFonts& fonts, askFn ask);

  // Whether the delete button reacts: nothing running, a password, the box ticked, and six
  // digits in the code when the code field shows.
  bool deleteEnabled() const;
  void submit();
  bool running() const { return running_; }

  QLineEdit* password;
  QLineEdit* code;
  QCheckBox* understand;
  QLabel* errorLine;
  QPushButton* cancel;
  FlatButton* del;

private:
  void update();
  void finished(const Error& err);

  app::App& a_;
  askFn ask_;
  bool running_ = false;
};

// The question box the dialogs use: warning icon, Yes and No, No as the default.
bool askYesNo(QWidget* owner, const std::string& title, const std::string& text);

}  // namespace veltrin::ui
