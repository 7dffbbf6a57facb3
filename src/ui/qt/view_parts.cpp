/*
 * Binds the desktop view to its tray icon, its three dialogs and the two blocked-internet strips,
 * and answers the view's dialog calls. Attach builds a ViewParts and fills the view's callbacks
 * with lambdas that hold the raw object pointer; those callbacks reach render, renderBanner, open,
 * isOpen, refresh, close and removeTray. Dialogs are held through QPointer and count as open only
 * while visible, so each open either raises the visible dialog or makes a new one. Because the
 * lambdas hold a raw pointer, they stay usable only while the returned object lives.
 */
#include "ui/qt/view_parts.h"

#include <QSystemTrayIcon>

#include "i18n/i18n.h"
#include "ui/qt/update_view.h"

namespace veltrin::ui {

namespace {

// QPointer turns null once Qt destroys the dialog, so a deleted dialog also counts as gone, not
// only a hidden one.
template <class D>
bool live(const QPointer<D>& d) {
  // A dialog that was closed is hidden and waits for its deletion: it counts as gone.
  return d && d->isVisible();
}

// Raising alone can leave keyboard focus on another window; activating also gives the dialog the
// input focus.
void front(QWidget* w) {
  w->raise();
  w->activateWindow();
}

}  // namespace

ViewParts::ViewParts(QWidget* window, app::App& a, const uiFonts& fonts, std::function<void()> show)
    : window_(window), a_(a), fonts_(fonts), show_(std::move(show)) {}

ViewParts::~ViewParts() {
  // Children first: the delete dialog may sit over the settings dialog.
  for (QDialog* d : {static_cast<QDialog*>(deleteDlg.data()), static_cast<QDialog*>(limitDlg.data()),
                     static_cast<QDialog*>(settingsDlg.data())}) {
    // A QPointer whose dialog is already destroyed yields null here, and deleting null does
    // nothing, so those dialogs are skipped.
    delete d;
  }
}

// Each tray action that opens something first brings the main window forward through show_, so the
// settings dialog or the update progress appears over a visible window. On failure the error is
// returned and tray stays empty; on success render runs once so the icon reflects the App's state
// at once.
Error ViewParts::buildTray() {
  trayActions acts;
  acts.show = show_;
  acts.openSettings = [this] {
    show_();
    openSettings();
  };
  acts.startUpdate = [this] {
    show_();
    a_.startUpdate();
  };
  Result<std::unique_ptr<Tray>> t = Tray::Build(a_, acts);
  if (!t) return t.error();
  tray = std::move(*t);
  render();
  return {};
}

void ViewParts::attachHome(HomePage* home) {
  blocked = BlockedStrip::IntoHome(home, fonts_, [this] { a_.restoreInternet(); });
}

void ViewParts::attachLogin(LoginPage* login) {
  loginBlocked = BlockedStrip::IntoLogin(login, fonts_, [this] { a_.restoreInternet(); });
}

Result<std::unique_ptr<ViewParts>> ViewParts::Attach(DesktopView& view) {
  // The show callback captures the view by reference, so it is usable only while the view lives.
  auto p = std::make_unique<ViewParts>(view.mw.get(), view.a, view.fonts, [&view] { view.Show(); });
  // self is the raw pointer every callback below captures; the unique_ptr is moved out on return,
  // which keeps this address unchanged.
  ViewParts* self = p.get();
  // The strips are attached before the tray is built because buildTray ends in render, which shows
  // or hides them.
  if (view.home) p->attachHome(view.home);
  if (view.login) p->attachLogin(view.login);
  // Returning here drops p before any view callback has been set, so none is left pointing at the
  // freed object.
  if (Error e = p->buildTray()) return e;
  // The tray counts as present only when it was built and the desktop offers a system tray.
  view.trayPresent = [self] { return self->tray && QSystemTrayIcon::isSystemTrayAvailable(); };
  view.renderTray = [self] { self->render(); };
  view.renderUpdate = [self, &view] { self->renderBanner(view.updBanner); };
  view.dialogs.open = [self](app::Dialog d) { self->open(d); };
  view.dialogs.isOpen = [self](app::Dialog d) { return self->isOpen(d); };
  view.dialogs.refresh = [self](app::Dialog d) { self->refresh(d); };
  view.dialogs.close = [self](app::Dialog d) { self->close(d); };
  view.removeTray = [self] { self->removeTray(); };
  view.balloon = [self](std::string_view title, std::string_view text) {
    self->tray->balloon(std::string(title), std::string(text));
  };
  view.mw->onFirstHide = [self] {
    self->tray->balloon(i18n::T("tray.background_title"), i18n::T("tray.background_text"));
  };
  // A start in the tray leaves the window hidden once an icon can bring it back.
  if (view.a.opts.StartHidden && view.mw->trayAvailable()) view.mw->hide();
  // One full render with every callback wired, so the strips, tray and banner start in the App's
  // current state.
  view.Render();
  return p;
}

// A null banner is ignored, and a hidden banner gets no content or handlers. The handlers are
// assigned again on each visible render, replacing the earlier lambdas rather than adding to them.
void ViewParts::renderBanner(Banner* banner) {
  if (!banner) return;
  const app::UpdateBanner b = app::UpdateBannerFor(a_);
  banner->setVisible(b.visible);
  if (!b.visible) return;
  banner->Set(bannerColor(b.tone), b.message, b.action, b.closable, b.progress);
  banner->OnAction = [this] { a_.startUpdate(); };
  banner->OnClose = [this] { a_.dismissUpdate(); };
}

void ViewParts::render() {
  const bool trafficBlocked = a_.trafficBlocked();
  // Each strip shows only while the App is in its page's phase and traffic is blocked; e.g. the
  // home phase with traffic blocked shows the home strip and hides the login one. The busy look
  // follows a restore in progress, and a strip that was never attached is skipped.
  for (auto [strip, phase] : {std::pair{blocked, app::phaseHome}, std::pair{loginBlocked, app::phaseLogin}}) {
    if (!strip) continue;
    strip->setVisible(a_.phase == phase && trafficBlocked);
    strip->setBusy(a_.restoring);
  }
  if (tray) tray->renderTray();
}

void ViewParts::open(app::Dialog d) {
  switch (d) {
    case app::Dialog::Settings:
      return openSettings();
    case app::Dialog::DeviceLimit:
      return openDeviceLimit();
    case app::Dialog::DeleteAccount:
      // When settings is visible, the delete dialog is parented to it, so it stacks over settings
      // and close(Settings) can find it by parent; otherwise the main window owns it.
      return openDeleteAccount(live(settingsDlg) ? static_cast<QWidget*>(settingsDlg.data()) : window_);
  }
}

bool ViewParts::isOpen(app::Dialog d) const {
  switch (d) {
    case app::Dialog::Settings:
      return live(settingsDlg);
    case app::Dialog::DeviceLimit:
      return live(limitDlg);
    case app::Dialog::DeleteAccount:
      return live(deleteDlg);
  }
  // Reached only for a value outside the three enumerators.
  return false;
}

void ViewParts::refresh(app::Dialog d) {
  // Only the settings dialog can be refreshed; any other dialog, or a settings dialog that is not
  // visible, is ignored.
  if (d == app::Dialog::Settings && live(settingsDlg)) settingsDlg->refresh();
}

void ViewParts::close(app::Dialog d) {
  if (d == app::Dialog::Settings) {
    // A dialog over the settings goes first, so nothing is left on a window that is gone.
    if (live(deleteDlg) && deleteDlg->parentWidget() == settingsDlg.data()) deleteDlg->reject();
    if (live(settingsDlg)) settingsDlg->reject();
  } else if (d == app::Dialog::DeviceLimit) {
    if (live(limitDlg)) limitDlg->reject();
  } else if (live(deleteDlg)) {
    // Any value other than Settings and DeviceLimit lands here and closes the delete dialog.
    deleteDlg->reject();
  }
}

void ViewParts::removeTray() {
  if (tray) tray->remove();
}

void ViewParts::openSettings() {
  // A visible dialog is only brought forward, and the two refreshes below are skipped.
  if (live(settingsDlg)) return front(settingsDlg);
  settingsDlg = new SettingsDialog(window_, a_, fonts_);
  // The settings dialog names the owner widget of its delete request, and that widget becomes the
  // delete dialog's parent.
  settingsDlg->onDeleteAccount = [this](QWidget* owner) { openDeleteAccount(owner); };
  settingsDlg->show();
  front(settingsDlg);
  // What the dialog shows may be old: the controller asks again and refreshes it.
  a_.refreshDevices();
  a_.refreshSubscription();
}

void ViewParts::openDeleteAccount(QWidget* owner) {
  if (live(deleteDlg)) return front(deleteDlg);
  deleteDlg = new DeleteAccountDialog(owner, a_, fonts_, ask);
  deleteDlg->show();
  front(deleteDlg);
  // Focus starts in the password field so it can be typed into at once.
  deleteDlg->password->setFocus();
}

void ViewParts::openDeviceLimit() {
  // show_ is tested because a std::function may be empty; when set, the main window comes forward
  // before the dialog opens over it.
  if (show_) show_();
  // A new refusal brings the current list: the old dialog gives way to the new one.
  if (live(limitDlg)) limitDlg->reject();
  // A new dialog is made on every call, owned by the main window.
  limitDlg = new DeviceLimitDialog(window_, a_, fonts_);
  limitDlg->show();
  front(limitDlg);
}

}  // namespace veltrin::ui
