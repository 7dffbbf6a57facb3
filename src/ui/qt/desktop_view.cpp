/*
 * Builds and refreshes the Qt desktop window from the app's state. buildView registers this view
 * with the app, makes the fonts, and stacks the header, update banner, loading page, sign-in page,
 * home page and message bar in one column. It wires their callbacks to app actions, starts a
 * one-second ticker and shows the window. Render is the full redraw: it chooses the page from the
 * phase and pushes sign-in, subscription, service, hero, server and message state into the
 * widgets. Dialogs, tray and the update offer are reached through optional callbacks that do
 * nothing until they are set.
 */
#include "ui/qt/desktop_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "ui/qt/window_rules.h"

namespace veltrin::ui {
namespace {

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Warning maps to amber and OK to green. Every other value, unknown ones included, maps to red.
gfx::NRGBA severityColor(int severity) {
  switch (severity) {
    case i18n::SeverityWarning:
      return darkAmber;
    case i18n::SeverityOK:
      return darkGreen;
    default:
      return darkRed;
  }
}

// A widget that paints nothing on the window's colour and takes the free height of a page.
QWidget* fillerBG(QWidget* parent, QBoxLayout* box) {
  auto* w = new QWidget(parent);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, toQColor(darkBg));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  // A stretch of 1000 lets it take the free height. The two fillers around the loading text centre
  // that text vertically.
  box->addWidget(w, 1000);
  return w;
}

}  // namespace

std::string trafficText(const app::App& a) {
  // Empty unless connected with a status. Otherwise it gives received bytes, then sent bytes.
  if (a.conn != app::connConnected || !a.status) return {};
  return "↓ " + i18n::Bytes(a.status->RxBytes) + "    ↑ " + i18n::Bytes(a.status->TxBytes);
}

std::string connectedFor(const app::App& a, std::chrono::system_clock::time_point now) {
  // Also empty when the connection start is not positive. The current time is passed as whole
  // seconds since the epoch.
  if (a.conn != app::connConnected || !a.status || a.status->ConnectedSince <= 0) return {};
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return ui::connectedFor(a.status->ConnectedSince, secs);
}

DesktopView::DesktopView(app::App& app) : a(app) {}

DesktopView::~DesktopView() {
  // Unregisters only if the app still points at this view, so a newer view stays registered.
  ticker_.stop();
  if (a.v == this) a.SetView(nullptr);
}

Error DesktopView::buildView() {
  a.SetView(this);
  fonts = newUIFonts();
  mw = std::make_unique<MainWindow>();
  mw->setFont(fonts.body);
  // Without a trayPresent callback the tray counts as absent.
  mw->trayAvailable = [this] { return trayPresent && trayPresent(); };

  QVBoxLayout* col = mw->column();
  header = new HeaderBar(mw.get(), fonts);
  header->setAccessibleName("Veltrin");
  col->addWidget(header);

  updBanner = new Banner(mw.get(), fonts, colAccent, bannerIconUpdate);
  updBanner->setVisible(false);
  col->addWidget(updBanner);

  pageLoading = buildLoading();
  col->addWidget(pageLoading);

  login = new LoginPage(mw.get(), fonts, catalogueLoginTexts());
  login->onSubmit = [this](const std::string& email, const std::string& password, const std::string& code) {
    a.login(email, password, code);
  };
  login->onCreateAccount = [this] { a.openURL(app::Link(app::Base(), "registrera")); };
  login->onForgot = [this] { a.openURL(app::Link(app::Base(), "glomt-losenord")); };
  col->addWidget(login);

  buildHome();
  col->addWidget(home);

  msgBar = new MessageBar(mw.get(), fonts, i18n::T("common.close"));
  // Closing the bar clears both the error and the info message, then redraws.
  msgBar->onClose = [this] {
    a.errorMsg.clear();
    a.infoMsg.clear();
    Render();
  };
  col->addWidget(msgBar);

  // While connected the hero's duration advances every second; nothing happens otherwise.
  ticker_.setInterval(1000);
  // The window is the connection's context, so the tick ends with it. The hero is redrawn only
  // while connected and visible.
  QObject::connect(&ticker_, &QTimer::timeout, mw.get(), [this] {
    if (a.conn == app::connConnected && mw->isVisible()) renderHero();
  });
  ticker_.start();

  Render();
  // A hidden start is honoured only when a tray can bring the window back.
  if (!a.opts.StartHidden) {
    mw->show();
  } else if (!mw->trayAvailable()) {
    // Nothing else could bring a hidden window back: start minimised instead.
    mw->showMinimized();
  }
  return {};
}

QWidget* DesktopView::buildLoading() {
  auto* page = new QWidget(mw.get());
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  fillerBG(page, box);
  auto* text = new QLabel(q(i18n::T("app.loading")), page);
  text->setFont(fonts.body);
  text->setAlignment(Qt::AlignCenter);
  QPalette pal = text->palette();
  pal.setColor(QPalette::WindowText, toQColor(darkMuted));
  text->setPalette(pal);
  box->addWidget(text);
  fillerBG(page, box);
  return page;
}

void DesktopView::buildHome() {
  home = new HomePage(mw.get(), fonts,
                      {.locations = i18n::T("home.locations"),
                       .refresh = i18n::T("common.refresh"),
                       .settings = i18n::T("home.settings"),
                       .signOut = i18n::T("home.sign_out"),
                       .serviceDown = i18n::T("svc.not_running")});
  home->subBanner->OnAction = [this] { a.openURL(a.renewURL()); };
  home->subCard->OnAction = [this] { a.openURL(a.renewURL()); };
  home->hero->OnToggle = [this] { a.toggle(); };
  home->section->OnRefresh = [this] { a.refreshServers(); };
  home->serverList->OnSelect = [this](int id) { a.selectServer(id); };
  home->bottom->OnSettings = [this] { OpenDialog(app::Dialog::Settings); };
  home->bottom->OnSignOut = [this] { a.confirmAndSignOut(); };
}

// The current page gets a stretch of 1000 against 1, so it takes the free height.
void DesktopView::showPage(QWidget* page, bool current) {
  page->setVisible(current);
  mw->column()->setStretchFactor(page, current ? 1000 : 1);
}

void DesktopView::Render() {
  if (!mw) return;
  // Pages.
  showPage(pageLoading, a.phase != app::phaseLogin && a.phase != app::phaseHome);
  showPage(login, a.phase == app::phaseLogin);
  showPage(home, a.phase == app::phaseHome);
  // Header: the account only on the home page.
  header->setEmail(a.phase == app::phaseHome ? a.email : std::string());
  // The update offer.
  if (renderUpdate) renderUpdate();
  // Login form.
  login->setState(a.needsTOTP, a.busy);
  // Subscription.
  if (a.subscription) {
    // The banner shows only when its text is not empty. The card shows whenever a subscription
    // exists.
    i18n::SubscriptionBanner b = i18n::Banner(*a.subscription);
    home->subBanner->setVisible(!b.text.empty());
    if (!b.text.empty()) home->subBanner->Set(severityColor(b.severity), b.text, b.action, false, -1);
    i18n::SubscriptionCard c = i18n::Subscription(*a.subscription);
    const gfx::NRGBA dot = severityColor(c.severity);
    home->subCard->setVisible(true);
    // The card title takes the severity colour unless the severity is OK, in which case it uses
    // normal text colour.
    home->subCard->Set(dot, c.severity != i18n::SeverityOK ? dot : darkText, c.title, c.detail, c.action);
  } else {
    home->subBanner->setVisible(false);
    home->subCard->setVisible(false);
  }
  home->svcBanner->setVisible(a.serviceDown && a.phase == app::phaseHome);
  renderHero();
  // Sign-out is disabled while the app is busy.
  home->bottom->setSignOutEnabled(!a.busy);
  renderServers();
  msgBar->Set(a.errorMsg, a.infoMsg);
  if (renderTray) renderTray();
}

void DesktopView::renderHero() {
  heroState st;
  // During a transition the button shows the headline and is disabled. When connected, the kind
  // depends on whether a health note exists.
  switch (a.conn) {
    case app::connConnecting:
    case app::connDisconnecting:
      st.kind = heroTransition;
      st.button = a.headline();
      st.enabled = false;
      break;
    case app::connConnected:
      st.kind = a.healthNote().empty() ? heroProtected : heroDegraded;
      st.button = i18n::T("home.disconnect");
      st.buttonOn = true;
      break;
    case app::connDisconnected:
      st.kind = heroUnprotected;
      st.button = i18n::T("home.connect");
      break;
  }
  st.headline = a.headline();
  if (std::optional<api::Server> s = a.currentServer()) {
    st.city = s->DisplayCity();
    st.country = s->CountryCode;
  }
  // A health note, in amber, takes the place of the encrypted note. When disconnected with no
  // health note, there is no note at all.
  const std::string note = a.healthNote();
  if (!note.empty()) {
    st.note = note;
    st.noteColor = darkAmber;
  } else if (a.conn == app::connConnected) {
    st.note = i18n::T("status.encrypted");
    st.noteColor = darkMuted;
  }
  // Stats appear only when the traffic text is not empty, that is while connected with a status.
  if (std::string traffic = trafficText(a); !traffic.empty()) {
    st.stats = traffic + "    ·    " + connectedFor(a, std::chrono::system_clock::now());
  }
  home->hero->Set(st);
}

void DesktopView::renderServers() {
  std::vector<serverItem> items;
  items.reserve(a.servers.size());
  for (const api::Server& s : a.servers) {
    items.push_back({.id = static_cast<int>(s.ID),
                     .city = s.DisplayCity(),
                     .name = s.Name,
                     .code = s.CountryCode,
                     .load = s.LoadPeers.value_or(-1),
                     .online = s.Online});
  }
  // The list is reset only when the key of its items changes. The selection is reapplied on every
  // call.
  if (std::string key = serverItemsKey(items); key != serverKey_) {
    serverKey_ = key;
    home->serverList->SetItems(std::move(items));
  }
  if (std::optional<api::Server> s = a.currentServer()) home->serverList->SetSelected(static_cast<int>(s->ID));
}

bool DesktopView::visibleStatusChanged() {
  // The signature joins connection, health note and traffic. It always contains "|", so the first
  // call against the empty last signature returns true.
  std::string sig = std::to_string(a.conn) + "|" + a.healthNote() + "|" + trafficText(a);
  if (sig == lastSig_) return false;
  lastSig_ = std::move(sig);
  return true;
}

bool DesktopView::Ask(std::string_view title, std::string_view text, app::Buttons buttons, app::Icon icon) {
  // The box has the window as its owner only when the window is visible and not minimised.
  // Otherwise it has no parent.
  QWidget* owner = mw && mw->isVisible() && !mw->isMinimized() ? mw.get() : nullptr;
  QMessageBox box(owner);
  box.setWindowTitle(q(title));
  box.setText(q(text));
  box.setTextFormat(Qt::PlainText);
  switch (icon) {
    case app::Icon::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case app::Icon::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case app::Icon::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case app::Icon::Question:
      box.setIcon(QMessageBox::Question);
      break;
  }
  QAbstractButton* yes = nullptr;
  QAbstractButton* no = nullptr;
  switch (buttons) {
    case app::Buttons::OK:
      yes = box.addButton(QMessageBox::Ok);
      break;
    case app::Buttons::OKCancel:
      yes = box.addButton(QMessageBox::Ok);
      no = box.addButton(QMessageBox::Cancel);
      no->setText(q(i18n::T("common.cancel")));
      break;
    case app::Buttons::YesNo:
      yes = box.addButton(QMessageBox::Yes);
      no = box.addButton(QMessageBox::No);
      break;
  }
  // Escape answers no (or closes a plain notice); the safe answer is never the default.
  box.setEscapeButton(no ? no : yes);
  box.setDefaultButton(qobject_cast<QPushButton*>(no ? no : yes));
  // openBox points at this stack box only while exec runs.
  openBox = &box;
  box.exec();
  openBox = nullptr;
  // True only when the yes button was clicked. With OK alone, Escape also triggers it, because OK
  // is then the escape button.
  return box.clickedButton() == yes;
}

bool DesktopView::SetClipboard(std::string_view text) {
  QClipboard* cb = QGuiApplication::clipboard();
  if (!cb) return false;
  cb->setText(q(text));
  // Success is judged by reading the clipboard back.
  return cb->text() == q(text);
}

void DesktopView::Show() {
  if (!mw) return;
  mw->bringToFront();
  // Showing the home page also refreshes the subscription.
  if (a.phase == app::phaseHome) a.refreshSubscription();
}

void DesktopView::OpenDialog(app::Dialog d) {
  // Each dialog call does nothing while its callback is unset, and DialogOpen then reports false.
  if (dialogs.open) dialogs.open(d);
}

bool DesktopView::DialogOpen(app::Dialog d) { return dialogs.isOpen && dialogs.isOpen(d); }

void DesktopView::RefreshDialog(app::Dialog d) {
  if (dialogs.refresh) dialogs.refresh(d);
}

void DesktopView::CloseDialog(app::Dialog d) {
  if (dialogs.close) dialogs.close(d);
}

void DesktopView::RemoveTray() {
  if (removeTray) removeTray();
}

// Counts as visible only when shown and not minimised.
bool DesktopView::WindowVisible() { return mw && mw->isVisible() && !mw->isMinimized(); }

}  // namespace veltrin::ui
