// The settings dialog: the account with its devices, the connection preferences, the language,
// account deletion, updates and the about links. One exists at a time; its controls call the
// App at once (no OK or Cancel) and the App refreshes it while it is open.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <string>

#include "app/app.h"
#include "ui/qt/flat_button.h"
#include "ui/qt/theme.h"
#include "ui/qt/update_view.h"

namespace veltrin::ui {

class SettingsDialog : public QDialog {
public:
  SettingsDialog(QWidget* owner, app::App& a, const uiFonts& fonts);

  // Account values, the delete section, the preferences, the device rows and the update
  // section from the App.
  void refresh();
  // The update section from the update state.
  void refreshUpdate();

  // Opens the delete-account dialog over this one.
  std::function<void(QWidget* owner)> onDeleteAccount;

  QLabel *email, *plan, *daysLeft, *devicesUsed;
  QVBoxLayout* devBox;
  std::string devKey;
  QComboBox* langCombo;
  QWidget* langNote;
  QWidget* accountBox;
  QWidget* deleteBox;
  QCheckBox *startBox, *autoBox, *killBox;
  QLabel* updStatus;
  QPushButton* updCheckBtn;
  FlatButton* updNowBtn;
  // The remove button of each device row, by device id.
  std::map<std::int64_t, QPushButton*> removeButtons;

private:
  void build();
  void buildAccount(QVBoxLayout* into);
  void buildConnection(QVBoxLayout* into);
  void buildLanguage(QVBoxLayout* into);
  void buildDelete(QVBoxLayout* into);
  void buildUpdates(QVBoxLayout* into);
  void buildAbout(QVBoxLayout* into);
  void refreshDevices();
  void languageChosen(int index);

  app::App& a_;
  const uiFonts& fonts_;
};

}  // namespace veltrin::ui
