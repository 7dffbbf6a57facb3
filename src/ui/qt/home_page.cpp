/*
 * Builds the signed-in page as a single zero-margin column, in which the order of the addWidget
 * calls is the order on screen. The subscription banner, the service strip and the subscription
 * card start hidden; whoever feeds the page shows them.
 */
#include "ui/qt/home_page.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/qt/window_rules.h"

namespace veltrin::ui {
namespace {

QWidget* serviceStrip(QWidget* parent, const uiFonts& fonts, const std::string& text) {
  auto* strip = new QWidget(parent);
  QPalette pal = strip->palette();
  pal.setColor(QPalette::Window, toQColor(mixColor(darkBg, darkAmber, 0.28)));
  pal.setColor(QPalette::WindowText, toQColor(darkText));
  strip->setPalette(pal);
  strip->setAutoFillBackground(true);
  auto* box = new QHBoxLayout(strip);
  box->setContentsMargins(18, 9, 18, 9);
  box->setSpacing(8);
  // Wrapping lets a long translation add height rather than width, and plain text keeps the text
  // from being read as markup.
  auto* label = new QLabel(QString::fromUtf8(text), strip);
  label->setFont(fonts.small);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setPalette(pal);
  box->addWidget(label);
  return strip;
}

}  // namespace

HomePage::HomePage(QWidget* parent, const uiFonts& fonts, const HomeTexts& texts) : QWidget(parent) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  subBanner = new Banner(this, fonts, darkRed, bannerIconAlert);
  svcBanner = serviceStrip(this, fonts, texts.serviceDown);
  hero = new Hero(this, fonts, nullptr);
  subCard = new SubCard(this, fonts);
  section = new SectionHeader(this, fonts, texts.locations, texts.refresh);
  serverList = new ServerList(this, fonts);
  serverList->setAccessibleName(QString::fromUtf8(texts.locations));
  bottom = new BottomBar(this, fonts, texts.settings, texts.signOut);
  for (QWidget* w : {static_cast<QWidget*>(subBanner), svcBanner, static_cast<QWidget*>(hero),
                     static_cast<QWidget*>(subCard), static_cast<QWidget*>(section)}) {
    box->addWidget(w);
  }
  // The other parts have stretch 0, so a stretch of 1000 gives the server list all the spare
  // height.
  box->addWidget(serverList, 1000);
  box->addWidget(bottom);
  // These stay hidden until the controller has something to show in them.
  subBanner->setVisible(false);
  svcBanner->setVisible(false);
  subCard->setVisible(false);
}

}  // namespace veltrin::ui
