// Renders the desktop interface's components with sample data into PNG files, one sheet per
// screen state, in English and Swedish unless other languages are named:
//   ui-gallery --out DIR [--scale S] [--langs all|en,sv,...]   → DIR/<lang>-x<S>-<sheet>.png
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "ui/qt/components.h"
#include "ui/qt/flat_button.h"
#include "ui/qt/home_page.h"
#include "ui/qt/login_page.h"
#include "ui/qt/message_bar.h"
#include "ui/qt/server_list.h"

namespace {

using namespace veltrin::ui;
using veltrin::i18n::N;
using veltrin::i18n::T;

// A day in the current language's date format.
std::string day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return veltrin::i18n::Date(sys_seconds(sys_days(year(y) / month(m) / d)), veltrin::i18n::Zone::UTC());
}

// A sheet on the window's background colour. (A style sheet would also repaint every child's
// background and hide the tinted strips.)
QWidget* darkPage() {
  // The caller takes ownership of the returned page, and save deletes it once the image has been
  // taken.
  auto* page = new QWidget;
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, toQColor(darkBg));
  page->setPalette(pal);
  // Without auto-fill the palette's Window colour is never painted, and the sheet would show
  // whatever lies behind it.
  page->setAutoFillBackground(true);
  return page;
}

// The entries cover a negative load, an offline server, an ampersand and non-ASCII letters in city
// names, and the code XX. Every sheet can then show how the list draws these cases side by side.
std::vector<serverItem> sampleServers() {
  return {
      {.id = 1, .city = "Stockholm", .name = "se-sto-01", .code = "SE", .load = 4, .online = true},
      {.id = 2, .city = "Göteborg", .name = "se-got-02", .code = "SE", .load = 11, .online = true},
      {.id = 3, .city = "Oslo", .name = "no-osl-01", .code = "NO", .load = 19, .online = true},
      {.id = 4, .city = "Helsinki", .name = "fi-hel-01", .code = "FI", .load = -1, .online = true},
      {.id = 5, .city = "København", .name = "dk-cph-01", .code = "DK", .load = 3, .online = false},
      {.id = 6, .city = "Amsterdam & Rotterdam", .name = "nl-ams-01", .code = "NL", .load = 9, .online = true},
      {.id = 7, .city = "Testland", .name = "xx-lab-01", .code = "XX", .load = 2, .online = true},
  };
}

// The texts come from T, so they follow whatever locale was last given to SetLocale. Call this
// only after the language is set, or the headings come out in the previous language.
heroState hero(heroKind kind) {
  heroState st;
  st.kind = kind;
  st.city = "Stockholm";
  st.country = "SE";
  switch (kind) {
    case heroUnprotected:
      st.headline = T("status.not_protected");
      st.button = T("home.connect");
      break;
    case heroTransition:
      st.headline = T("status.connecting");
      // While connecting, the button repeats the headline and is disabled, so it reads as a status
      // rather than an action.
      st.button = st.headline;
      st.enabled = false;
      break;
    case heroProtected:
      st.headline = T("status.protected");
      st.note = T("status.encrypted");
      st.stats = "↓ 12.4 MB    ↑ 1.9 MB    ·    1:02:05";
      st.button = T("home.disconnect");
      st.buttonOn = true;
      break;
    case heroDegraded:
      st.headline = T("status.protected");
      st.note = T("health.stale");
      st.noteColor = darkAmber;
      st.stats = "↓ 12.4 MB    ↑ 1.9 MB    ·    59:59";
      st.button = T("home.disconnect");
      st.buttonOn = true;
      break;
  }
  return st;
}

// The home page under the header bar as the window stacks them, for one hero state; with
// trouble, the service strip and an error in the message bar too.
QWidget* homeSheet(const uiFonts& fonts, heroKind kind, bool warn, bool trouble = false) {
  auto* page = darkPage();
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* header = new HeaderBar(page, fonts);
  header->setEmail("anna.lindqvist@example.se");
  box->addWidget(header);
  auto* home = new HomePage(page, fonts,
                            {.locations = T("home.locations"),
                             .refresh = T("common.refresh"),
                             .settings = T("home.settings"),
                             .signOut = T("home.sign_out"),
                             .serviceDown = T("svc.not_running")});
  // A warning shows both the amber banner and an amber card counting three days. Otherwise a green
  // Premium card with an empty action text is shown.
  if (warn) {
    home->subBanner->Set(darkAmber, T("sub.days_left.other", 3), T("sub.renew"), false, -1);
    home->subBanner->show();
    home->subCard->Set(darkAmber, darkAmber, N("sub.days_left", 3), T("sub.valid_until", day(2026, 12, 17)),
                       T("sub.extend"));
  } else {
    home->subCard->Set(darkGreen, darkText, "Premium", T("sub.valid_until", day(2027, 3, 1)), "");
  }
  home->subCard->show();
  // The service strip is hidden unless trouble is asked for, so it only ever appears on the error
  // sheet.
  home->svcBanner->setVisible(trouble);
  home->hero->Set(hero(kind));
  home->serverList->SetItems(sampleServers());
  home->serverList->SetSelected(1);
  // With trouble the home page gets 760 - 58 - 60 = 642 pixels instead of 702, leaving room for
  // the message bar added below it.
  home->setFixedHeight(trouble ? 760 - 58 - 60 : 760 - 58);
  box->addWidget(home);
  if (trouble) {
    // The bar is only created in the trouble case. All other home sheets end with the home page.
    auto* bar = new MessageBar(page, fonts, T("common.close"));
    bar->Set(T("svc.tunnel_gave_up"), "");
    box->addWidget(bar);
  }
  return page;
}

// The remaining components: banners, the close button, the badge and the dialog header.
QWidget* partsSheet(const uiFonts& fonts) {
  auto* page = darkPage();
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(0, 0, 0, 0);
  // The 6-pixel spacing keeps each component apart from the next on a sheet that otherwise has no
  // margins.
  box->setSpacing(6);
  auto* upd = new Banner(page, fonts, colAccent, bannerIconUpdate);
  upd->Set(colAccent, T("update.available", "1.4.0"), T("update.action"), true, -1);
  box->addWidget(upd);
  auto* dl = new Banner(page, fonts, colAccent, bannerIconUpdate);
  // The same progress is given twice: 42 as a number for the text, and 0.42 as the fraction the
  // banner draws. The first banner passes -1 where this one passes a fraction.
  dl->Set(colAccent, T("update.downloading", "1.4.0", 42), "", false, 0.42);
  box->addWidget(dl);
  auto* err = new Banner(page, fonts, darkRed, bannerIconAlert);
  // Two catalogue strings are joined with a space to give the banner a long message that must
  // wrap.
  err->Set(darkRed, T("svc.tunnel_gave_up") + " " + T("svc.not_running"), T("sub.renew_now"), true, -1);
  box->addWidget(err);
  auto* expired = new SubCard(page, fonts);
  expired->Set(darkRed, darkRed, T("sub.expired_title"), T("sub.expired_on", day(2026, 3, 1)), T("sub.renew_now"));
  box->addWidget(expired);
  // The message bar's close button, idle and hovered, on the error tint of the bar.
  auto* row = new QWidget(page);
  QPalette tint = row->palette();
  // This colour and the RGB(0x502A3E) given to each close button are the same value in two forms.
  // Change them together or the button will not match the strip.
  tint.setColor(QPalette::Window, QColor(0x50, 0x2A, 0x3E));
  row->setPalette(tint);
  row->setAutoFillBackground(true);
  auto* rowBox = new QHBoxLayout(row);
  rowBox->setContentsMargins(16, 10, 12, 10);
  rowBox->addStretch();
  // One button is idle (hover 0) and one is hovered (hover 1), so both looks appear in a single
  // image.
  for (int hover : {0, 1}) {
    auto* close = new IconButton(row, veltrin::gfx::RGB(0x502A3E), T("common.close"), nullptr);
    close->setHover(hover);
    rowBox->addWidget(close);
  }
  box->addWidget(row);
  box->addWidget(new GlowBadge(page, 116));
  // The sign-in button, ready and busy (faded), centred as on the sign-in page.
  for (bool busy : {false, true}) {
    auto* line = new QWidget(page);
    auto* lineBox = new QHBoxLayout(line);
    lineBox->setContentsMargins(0, 0, 0, 0);
    // The button is fixed at 320 by 44 and is centred by the stretches on both sides of it.
    auto* btn = new FlatButton(line, fonts, T(busy ? "login.busy" : "login.button"), colAccent, darkBg, Font::button, 320, 44,
                               nullptr);
    btn->setButtonEnabled(!busy);
    lineBox->addStretch();
    lineBox->addWidget(btn);
    lineBox->addStretch();
    box->addWidget(line);
  }
  box->addWidget(new DialogHeader(page, fonts, T("settings.title"), "anna.lindqvist@example.se"));
  // A hero for the unknown code XX, shown hovered, checks how the hero draws a country it may have
  // no artwork for.
  auto* unknown = new Hero(page, fonts, nullptr);
  heroState st = hero(heroUnprotected);
  st.country = "XX";
  st.city = "Testland";
  unknown->Set(st);
  unknown->setHover(1);
  box->addWidget(unknown);
  return page;
}

// The sign-in page, filled in, asking for the authenticator code.
QWidget* loginSheet(const uiFonts& fonts, bool busy) {
  auto* page = darkPage();
  auto* box = new QVBoxLayout(page);
  box->setContentsMargins(0, 0, 0, 0);
  auto* header = new HeaderBar(page, fonts);
  box->addWidget(header);
  auto* login = new LoginPage(page, fonts, catalogueLoginTexts());
  login->email->setText("anna.lindqvist@example.se");
  login->password->setText("correct horse");
  login->setState(true, busy);
  // The sign-in page gets 640 - 58 = 582 pixels below the header bar.
  login->setFixedHeight(640 - 58);
  box->addWidget(login);
  return page;
}

bool save(QWidget* sheet, const QString& path) {
  // Every sheet is 440 pixels wide in device-independent units, and the PNG is scaled from that.
  sheet->setFixedWidth(440);
  sheet->show();
  // Showing the sheet and running the event loop once lets layouts and styles settle before the
  // sheet is grabbed. Without this the grab could capture a sheet that is not laid out yet.
  QApplication::processEvents();
  const QPixmap shot = sheet->grab();
  // The sheet is deleted whether or not the write succeeds. Its children go with it because each
  // was created with the page as its parent.
  delete sheet;
  if (!shot.save(path)) {
    std::fprintf(stderr, "ui-gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s (%dx%d)\n", qPrintable(path), shot.width(), shot.height());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QString out, scale = "1", langs = "en,sv";
  // Arguments are read in flag/value pairs. An unknown flag is skipped with its value, a trailing
  // lone argument is ignored, and a repeated flag keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--out") out = argv[i + 1];
    if (flag == "--scale") scale = argv[i + 1];
    if (flag == "--langs") langs = argv[i + 1];
  }
  if (out.isEmpty()) {
    std::fprintf(stderr, "usage: ui-gallery --out DIR [--scale S] [--langs all|en,sv,...]\n");
    return 2;
  }
  // The scale factor must be in the environment before QApplication is constructed, because Qt
  // reads it at start-up. With --scale 2 every PNG has twice the pixel dimensions.
  qputenv("QT_SCALE_FACTOR", scale.toUtf8());
  QApplication app(argc, argv);
  if (veltrin::Error err = veltrin::i18n::Load()) {
    std::fprintf(stderr, "ui-gallery: %s\n", err.Text().c_str());
    return 1;
  }
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "ui-gallery: cannot create %s\n", qPrintable(out));
    return 1;
  }
  const uiFonts fonts = newUIFonts();
  bool ok = true;
  std::vector<std::string> codes;
  for (const veltrin::i18n::Language& l : veltrin::i18n::Languages()) {
    // Output follows the order of Languages(), not the order given in --langs. Unknown codes are
    // dropped silently, and it only fails if none match; for example, "en,zz" renders English
    // alone.
    if (langs == "all" || langs.split(',').contains(QString::fromUtf8(l.code.data(), l.code.size()))) {
      codes.emplace_back(l.code);
    }
  }
  if (codes.empty()) {
    std::fprintf(stderr, "ui-gallery: no language matches %s\n", qPrintable(langs));
    return 2;
  }
  for (const std::string& lang : codes) {
    veltrin::i18n::SetLocale(lang);
    // For example, --out shots with lang sv and scale 2 gives names like shots/sv-x2-parts.png.
    const QString prefix = out + "/" + QString::fromStdString(lang) + "-x" + scale + "-";
    // Using &= records a failure but carries on, so one unwritable file does not stop the other
    // sheets from being rendered.
    ok &= save(homeSheet(fonts, heroUnprotected, true), prefix + "home-disconnected.png");
    ok &= save(homeSheet(fonts, heroTransition, false), prefix + "home-connecting.png");
    ok &= save(homeSheet(fonts, heroProtected, false), prefix + "home-connected.png");
    ok &= save(homeSheet(fonts, heroDegraded, false), prefix + "home-degraded.png");
    ok &= save(homeSheet(fonts, heroUnprotected, false, true), prefix + "home-error.png");
    ok &= save(partsSheet(fonts), prefix + "parts.png");
    ok &= save(loginSheet(fonts, false), prefix + "login.png");
    ok &= save(loginSheet(fonts, true), prefix + "login-busy.png");
  }
  // Exit codes are 0 when every image was written, 1 for load, directory or write failures, and 2
  // for usage errors or no matching language.
  return ok ? 0 : 1;
}
