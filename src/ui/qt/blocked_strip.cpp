/*
 * Builds a strip tinted toward red that holds a title, a short text and a restore button aligned
 * to the right, and places it hidden in the home page or the sign-in page. The constructor wraps
 * the caller's callback, so an empty one does nothing. The two factories only add the placement.
 * setBusy locks the button while a request runs.
 */
#include "ui/qt/blocked_strip.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "i18n/i18n.h"
#include "ui/qt/dialog_kit.h"
#include "ui/qt/window_rules.h"

namespace veltrin::ui {

BlockedStrip::BlockedStrip(QWidget* parent, const uiFonts& fonts, std::function<void()> onRestore) : QWidget(parent) {
  // The button is given this same surface as its background, so it sits flush on the strip.
  const gfx::NRGBA surface = mixColor(darkBg, darkRed, 0.22);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(surface));
  setPalette(pal);
  setAutoFillBackground(true);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(18, 10, 18, 10);
  box->setSpacing(4);
  title = label(this, i18n::T("restore.title"), fonts.bold, darkText);
  text = textLabel(this, i18n::T("restore.text"), fonts.small, darkMuted);
  box->addWidget(title);
  box->addWidget(text);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 4, 0, 0);
  row->addStretch(1);
  restore = new FlatButton(this, fonts, i18n::T("restore.button"), darkBlue, surface, Font::bold, 150, 30,
                           [onRestore = std::move(onRestore)] {
                             if (onRestore) onRestore();
                           });
  row->addWidget(restore);
  box->addLayout(row);
}

BlockedStrip* BlockedStrip::IntoHome(HomePage* home, const uiFonts& fonts, std::function<void()> onRestore) {
  auto* strip = new BlockedStrip(home, fonts, std::move(onRestore));
  // The strip goes right after the service banner. If the banner is not in this layout, indexOf
  // returns -1 and the strip goes first. If the layout is not a box layout, the strip stays
  // parented but is never placed.
  if (auto* box = qobject_cast<QBoxLayout*>(home->layout()))
    box->insertWidget(box->indexOf(home->svcBanner) + 1, strip);
  strip->setVisible(false);
  return strip;
}

BlockedStrip* BlockedStrip::IntoLogin(LoginPage* login, const uiFonts& fonts, std::function<void()> onRestore) {
  auto* strip = new BlockedStrip(login, fonts, std::move(onRestore));
  if (auto* box = qobject_cast<QBoxLayout*>(login->layout())) {
    box->insertWidget(0, strip);
    box->insertSpacing(1, 4);
  }
  strip->setVisible(false);
  return strip;
}

void BlockedStrip::setBusy(bool busy) { restore->setButtonEnabled(!busy); }

}  // namespace veltrin::ui
