/*
 * Creates and updates the tray icon and its menu. Build makes the two icons, plain at index 0 and
 * connected at index 1, and adds the menu actions. Those actions and the icon's signals call the
 * App or the window's actions through a plain pointer to the Tray. renderTray builds a signature
 * string from everything it shows and touches the icon and menu only when that string differs from
 * the last one.
 */
#include "ui/qt/tray.h"

#include <QPixmap>

#include "gfx/brand.h"
#include "i18n/i18n.h"
#include "ui/qt/dialog_kit.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

Tray::Tray(app::App& a, trayActions actions) : a_(a), actions_(std::move(actions)) {}

Result<std::unique_ptr<Tray>> Tray::Build(app::App& a, trayActions actions) {
  std::unique_ptr<Tray> t(new Tray(a, std::move(actions)));
  // i == 1 asks for the connected variant, which renderTray shows while connected.
  for (int i = 0; i < 2; ++i) {
    QImage img = toQImage(gfx::trayImage(32, i == 1));
    if (img.isNull()) return errors::New("tray icon: image conversion failed");
    t->trayIcons[i] = QIcon(QPixmap::fromImage(img));
  }
  t->icon.setIcon(t->trayIcons[0]);
  t->icon.setToolTip("Veltrin");
  // A null handler yields an action with no connection, used for the status line.
  auto add = [&](const std::string& text, std::function<void()> f) {
    QAction* act = t->menu.addAction(qs(text));
    if (f) QObject::connect(act, &QAction::triggered, [f = std::move(f)] { f(); });
    return act;
  };
  // The menu and the icon are members, so the actions and connections that capture self are
  // destroyed with the Tray.
  Tray* self = t.get();
  t->trayStatus = add("", nullptr);
  t->trayStatus->setEnabled(false);
  t->trayToggle = add(i18n::T("home.connect"), [self] { self->a_.toggle(); });
  t->trayRestore = add(i18n::T("restore.button"), [self] { self->a_.restoreInternet(); });
  t->trayRestore->setVisible(false);
  t->menu.addSeparator();
  t->trayOpen = add(i18n::T("tray.open"), [self] { self->actions_.show(); });
  t->menu.setDefaultAction(t->trayOpen);
  t->traySettings = add(i18n::T("tray.settings"), [self] { self->actions_.openSettings(); });
  t->trayRenew = add(i18n::T("tray.renew"), [self] { self->a_.openURL(self->a_.renewURL()); });
  t->trayUpdate = add(i18n::T("update.action"), [self] {
    // startUpdate may be unset; the entry then does nothing.
    if (self->actions_.startUpdate) self->actions_.startUpdate();
  });
  t->trayUpdate->setVisible(false);
  t->traySignOut = add(i18n::T("tray.sign_out"), [self] { self->a_.confirmAndSignOut(); });
  t->menu.addSeparator();
  t->trayQuit = add(i18n::T("tray.quit"), [self] { self->a_.quit(); });
  t->icon.setContextMenu(&t->menu);
  QObject::connect(&t->icon, &QSystemTrayIcon::activated, [self](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) self->actions_.show();
  });
  QObject::connect(&t->icon, &QSystemTrayIcon::messageClicked, [self] { self->actions_.show(); });
  t->icon.show();
  return t;
}

std::string Tray::stateText() const {
  std::string text = a_.headline();
  // The city is added only while connected and when a current server is known.
  if (a_.conn == app::connConnected) {
    if (std::optional<api::Server> s = a_.currentServer()) text += " – " + s->DisplayCity();
  }
  return text;
}

QString Tray::tooltip(const std::string& stateText) {
  // Cutting UCS-4 code points rather than UTF-16 units never splits a surrogate pair. For example,
  // 130 code points keep the first 120.
  QList<uint> cps = qs("Veltrin: " + stateText).toUcs4();
  if (cps.size() > kTrayTipLimit) cps.resize(kTrayTipLimit);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), cps.size());
}

void Tray::renderTray() {
  const std::string text = stateText();
  const bool blocked = a_.trafficBlocked();
  const std::string updText = app::UpdateMenuText(a_);
  std::string sig = text + "|" + a_.email + "|" + std::to_string(a_.phase) + "|" + std::to_string(a_.conn) + "|" +
                    std::to_string(blocked) + std::to_string(a_.restoring) + "|" + updText;
  if (sig == lastTray) return;
  lastTray = sig;
  ++updates;
  icon.setIcon(trayIcons[a_.conn == app::connConnected ? 1 : 0]);
  icon.setToolTip(tooltip(text));
  trayStatus->setText(qs(text));
  const bool home = a_.phase == app::phaseHome;
  // Connect, sign-out and renew are offered only in the home phase.
  for (QAction* act : {trayToggle, traySignOut, trayRenew}) act->setVisible(home);
  if (a_.conn == app::connDisconnected) {
    trayToggle->setText(qs(i18n::T("home.connect")));
    trayToggle->setEnabled(true);
  } else if (a_.conn == app::connConnected) {
    trayToggle->setText(qs(i18n::T("home.disconnect")));
    trayToggle->setEnabled(true);
  } else {
    // In any other connection state, the toggle keeps its last text but cannot be clicked.
    trayToggle->setEnabled(false);
  }
  // Offered in every phase: a blocked computer cannot even sign in.
  trayRestore->setVisible(blocked);
  // The entry stays visible but cannot be clicked while a restore is running.
  trayRestore->setEnabled(!a_.restoring);
  trayUpdate->setVisible(!updText.empty());
  if (!updText.empty()) trayUpdate->setText(qs(updText));
}

void Tray::balloon(const std::string& title, const std::string& text) {
  icon.showMessage(qs(title), qs(text), QSystemTrayIcon::Information);
}

void Tray::remove() { icon.hide(); }

}  // namespace veltrin::ui
