// The small builders every dialog of the program shares: the resizable dialog frame, labels,
// boxes, titled sections, key-value rows, push buttons, links and the removal of a container's
// children. Sizes are in device-independent pixels; colours are the brand palette's.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <string>

#include "ui/qt/login_page.h"
#include "ui/qt/theme.h"

namespace veltrin::ui {

// A modal dialog over owner: resizable, titled, a vertical box (margins 18, 16, 18, 14, spacing
// 8), minimum and initial size width × height, white. It deletes itself when closed.
QDialog* newDialog(QWidget* owner, const std::string& title, int width, int height);
// Gives a dialog of a class of its own what newDialog gives a plain one.
void frameDialog(QDialog* d, const std::string& title, int width, int height);

// Paints w's background in c (its children inherit the colour).
void setBG(QWidget* w, gfx::NRGBA c);
// A one-line label in font and colour.
QLabel* label(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA c);
// A label that wraps to its width, aligned top-left.
QLabel* textLabel(QWidget* parent, const std::string& text, const QFont& font, gfx::NRGBA c);
// A widget with a vertical or horizontal box on background bg; the box is returned.
QVBoxLayout* vbox(QBoxLayout* into, gfx::NRGBA bg, int l, int t, int r, int b, int spacing);
QHBoxLayout* hbox(QBoxLayout* into, gfx::NRGBA bg, int l, int t, int r, int b, int spacing);
// A stretch that also paints the background behind the last rows.
void fillerBG(QBoxLayout* into, gfx::NRGBA bg);
// A push button sized to its text with room on both sides, whatever the widget style pads (a
// longer translation widens it; the text never touches the frame).
class TextButton : public QPushButton {
public:
  explicit TextButton(const std::string& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
};
// A TextButton whose click calls onClick.
QPushButton* button(QBoxLayout* into, const std::string& text, std::function<void()> onClick);
// A spacer 6 high, the title in font and colInk, then a panel box (margins 12, 10, 12, 10,
// spacing 6) on colPanel, which is returned for the section's content.
QVBoxLayout* section(QBoxLayout* into, const std::string& title, const QFont& font);
// A row: the key in colMuted, a stretch, an empty value label in colInk, all on colPanel. The
// value label is returned.
QLabel* keyValue(QBoxLayout* into, const std::string& key, const QFont& font);
// A text link in colLink that turns colNavy under the pointer.
LinkLabel* linkLabelC(QBoxLayout* into, const std::string& text, const QFont& font, std::function<void()> action);
// Removes and disposes every item of the box, widgets and nested boxes alike.
void clearChildren(QLayout* box);

// The name shown for a device platform ("androidtv" → "Android TV"); unknown values as they are.
std::string platformName(const std::string& platform);

// Text of a Qt string as UTF-8.
inline std::string utf8(const QString& s) { return s.toStdString(); }
inline QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace veltrin::ui
