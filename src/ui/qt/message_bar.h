// The strip under the pages that shows the latest error or, without one, the latest notice,
// tinted red or blue, with a close button. Hidden while there is nothing to say.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

#include "ui/qt/components.h"

namespace veltrin::ui {

class MessageBar : public QWidget {
public:
  MessageBar(QWidget* parent, const uiFonts& fonts, const std::string& closeTooltip);
  // An error takes precedence over a notice; with neither the bar hides.
  void Set(const std::string& error, const std::string& info);
  QString text() const { return text_->text(); }
  gfx::NRGBA tint() const { return tint_; }
  IconButton* closeButton() const { return close_; }
  // The close button: the controller clears both messages and renders again.
  std::function<void()> onClose;

private:
  QLabel* text_;
  IconButton* close_;
  gfx::NRGBA tint_{};
};

}  // namespace veltrin::ui
