// The look shared by every Qt view: the palettes as toolkit colours, the twelve interface fonts
// with their face fallbacks, the screen's work area, and the brand images as toolkit images.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>

#include <string_view>

#include "gfx/color.h"
#include "gfx/image.h"
#include "ui/palette.h"
#include "ui/surface.h"

namespace veltrin::ui {

inline QColor toQColor(gfx::NRGBA c) { return QColor(c.r, c.g, c.b, c.a); }

// The interface fonts, sized in points; created once and shared by all views.
struct uiFonts {
  QFont body, small, smallBold, bold, title, headline, hero, button, caption, link, linkBold, linkSmall;
  // The font of a role of the portable screens.
  const QFont& of(Font role) const;
};

// Picks the first installed face of the text, semibold and display lists (the Windows faces
// first, then free faces common on Linux) and creates the twelve fonts. A list with no installed
// face falls back to the system's default family, in bold for the semibold and display lists.
// Needs the application object.
uiFonts newUIFonts();

// Whether the font family is installed (case-insensitive); answers are cached per name.
bool fontInstalled(std::string_view family);

// The height of the primary screen's work area in DIPs, or 0 when there is no screen.
int workAreaHeight();

// A copy of the image as a toolkit image (straight alpha).
QImage toQImage(const gfx::NRGBAImage& img);

}  // namespace veltrin::ui
