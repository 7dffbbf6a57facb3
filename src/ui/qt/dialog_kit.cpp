/*
 * Builds the parts shared by the program's dialogs. Each helper creates a widget or layout, adds
 * it to the given box so that the box's widget owns it, and returns the part the caller fills in.
 * vbox, hbox, section and keyValue each wrap their layout in a panel of their own colour.
 * clearChildren empties any such layout again, nested ones included.
 */
#include "ui/qt/dialog_kit.h"

#include <QLayoutItem>
#include <QSpacerItem>

#include <algorithm>

namespace veltrin::ui {

namespace {

// The widget has no parent until addWidget reparents it to the widget that holds into, which then
// owns it.
QWidget* panel(QBoxLayout* into, gfx::NRGBA bg) {
  auto* w = new QWidget();
  setBG(w, bg);
  into->addWidget(w);
  return w;
}

}  // namespace

void setBG(QWidget* w, gfx::NRGBA c) {
  QPalette pal = w->palette();
  // Only the Window role takes c. Base and the text roles are fixed to white and ink, so text on
  // any background c stays ink.
  pal.setColor(QPalette::Window, toQColor(c));
  pal.setColor(QPalette::Base, toQColor(colWhite));
  pal.setColor(QPalette::WindowText, toQColor(colInk));
  pal.setColor(QPalette::Text, toQColor(colInk));
  pal.setColor(QPalette::ButtonText, toQColor(colInk));
  w->setPalette(pal);
  // Without auto-fill the Window colour is not painted and the parent's background shows through.
  w->setAutoFillBackground(true);
}

QDialog* newDialog(QWidget* owner, const std::string& title, int width, int height) {
  auto* d = new QDialog(owner);
  frameDialog(d, title, width, height);
  return d;
}

void frameDialog(QDialog* d, const std::string& title, int width, int height) {
  // The dialog deletes itself when closed, so a caller must not use the pointer after closing it.
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowTitle(qs(title));
  d->setWindowModality(Qt::ApplicationModal);
  d->setSizeGripEnabled(true);
  setBG(d, colWhite);
  // Qt does not replace a layout that is already set, so this belongs on a dialog that has none
  // yet.
  auto* box = new QVBoxLayout(d);
  box->setContentsMargins(18, 16, 18, 14);
  box->setSpacing(8);
  d->setMinimumSize(width, height);
  d->resize(width, height);
}

QLabel* label(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA c) {
  auto* l = new QLabel(qs(text), parent);
  l->setFont(font);
  // Plain text keeps tags in translated or server-supplied text from being read as markup.
  l->setTextFormat(Qt::PlainText);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, toQColor(c));
  l->setPalette(pal);
  return l;
}

QLabel* textLabel(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA c) {
  QLabel* l = label(parent, text, font, c);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}

QVBoxLayout* vbox(QBoxLayout* into, gfx::NRGBA bg, int l, int t, int r, int b, int spacing) {
  auto* box = new QVBoxLayout(panel(into, bg));
  box->setContentsMargins(l, t, r, b);
  box->setSpacing(spacing);
  return box;
}

QHBoxLayout* hbox(QBoxLayout* into, gfx::NRGBA bg, int l, int t, int r, int b, int spacing) {
  auto* box = new QHBoxLayout(panel(into, bg));
  box->setContentsMargins(l, t, r, b);
  box->setSpacing(spacing);
  return box;
}

void fillerBG(QBoxLayout* into, gfx::NRGBA bg) {
  QWidget* w = panel(into, bg);
  w->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  // Expanding height plus stretch factor 1 makes this panel take whatever height the other rows
  // leave over.
  into->setStretchFactor(w, 1);
}

TextButton::TextButton(const std::string& text, QWidget* parent) : QPushButton(qs(text), parent) {
  // With auto-default off, Enter in a dialog does not press this button just because it has the
  // focus.
  setAutoDefault(false);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
  QSize s = QPushButton::sizeHint();
  // The text's advance plus 28 leaves 14 on each side. A 60-pixel text gives 88, unless the
  // style's own hint is wider.
  s.setWidth(std::max(s.width(), fontMetrics().horizontalAdvance(text()) + 28));
  return s;
}

QPushButton* button(QBoxLayout* into, const std::string& text, std::function<void()> onClick) {
  auto* b = new TextButton(text);
  QObject::connect(b, &QPushButton::clicked, [onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  into->addWidget(b);
  return b;
}

QVBoxLayout* section(QBoxLayout* into, const std::string& title, const QFont& font) {
  into->addSpacing(6);
  into->addWidget(label(nullptr, title, font, colInk));
  return vbox(into, colPanel, 12, 10, 12, 10, 6);
}

QLabel* keyValue(QBoxLayout* into, const std::string& key, const QFont& font) {
  QHBoxLayout* row = hbox(into, colPanel, 0, 0, 0, 0, 8);
  row->addWidget(label(nullptr, key, font, colMuted));
  row->addStretch(1);
  QLabel* value = label(nullptr, "", font, colInk);
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(value);
  return value;
}

LinkLabel* linkLabelC(QBoxLayout* into, const std::string& text, const QFont& font, std::function<void()> action) {
  auto* l = new LinkLabel(nullptr, text, font, colLink, colNavy, std::move(action));
  into->addWidget(l);
  return l;
}

void clearChildren(QLayout* box) {
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // The widget is hidden at once so it vanishes now. deleteLater puts off destruction to the
      // event loop, so a widget whose own signal led here is not destroyed in mid-call.
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearChildren(inner);
    // For a nested layout the item is the layout itself, which the recursion has emptied before it
    // is deleted. For a widget item only the wrapper is deleted here.
    delete item;
  }
}

std::string platformName(const std::string& platform) {
  static const std::pair<const char*, const char*> names[] = {
      {"ios", "iPhone/iPad"}, {"tvos", "Apple TV"},   {"linux", "Linux"},          {"macos", "Mac"},
      {"android", "Android"}, {"windows", "Windows"}, {"androidtv", "Android TV"},
  };
  for (const auto& [key, name] : names) {
    // The match is exact and case-sensitive, so "Linux" is not found and is returned as it is.
    if (platform == key) return name;
  }
  return platform;
}

}  // namespace veltrin::ui
