/*
 * Builds the message strip: a wrapping label and a close button in one row, hidden at first. Set
 * picks a single message, tints the bar and the button to match, and shows the bar.
 */
#include "ui/qt/message_bar.h"

#include <QHBoxLayout>

#include "ui/qt/window_rules.h"

namespace veltrin::ui {

MessageBar::MessageBar(QWidget* parent, const uiFonts& fonts, const std::string& closeTooltip)
    : QWidget(parent), text_(new QLabel(this)) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(16, 10, 12, 10);
  box->setSpacing(8);
  text_->setFont(fonts.small);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text_->setMinimumWidth(240);
  text_->setTextFormat(Qt::PlainText);
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, toQColor(darkText));
  text_->setPalette(pal);
  box->addWidget(text_, 1);
  close_ = new IconButton(this, darkBg, closeTooltip, [this] {
    if (onClose) onClose();
  });
  box->addWidget(close_);
  setAutoFillBackground(true);
  setVisible(false);
}

void MessageBar::Set(const std::string& error, const std::string& info) {
  const std::string& msg = error.empty() ? info : error;
  setVisible(!msg.empty());
  // With nothing to show, the bar hides and keeps its previous text and tint.
  if (msg.empty()) return;
  tint_ = mixColor(darkBg, error.empty() ? colAccent : darkRed, 0.3);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, toQColor(tint_));
  setPalette(pal);
  // The close button's surface follows the tint so that it blends into the new background.
  close_->setSurface(tint_);
  text_->setText(QString::fromUtf8(msg));
}

}  // namespace veltrin::ui
