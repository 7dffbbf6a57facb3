// The two colour palettes of the interface: the brand's (dialogs, light surfaces, the shared
// accent) and the dark main window's.
#pragma once

#include "gfx/color.h"

namespace veltrin::ui {

// Brand palette: dialogs, light surfaces and the shared accent.
inline constexpr gfx::NRGBA colNavy = gfx::RGB(0x0C2544);
inline constexpr gfx::NRGBA colAccent = gfx::RGB(0x07AFEF);
inline constexpr gfx::NRGBA colGreen = gfx::RGB(0x12A26B);
inline constexpr gfx::NRGBA colAmber = gfx::RGB(0xD98B00);
inline constexpr gfx::NRGBA colRed = gfx::RGB(0xD33A4C);
inline constexpr gfx::NRGBA colInk = gfx::RGB(0x1B1F24);
inline constexpr gfx::NRGBA colMuted = gfx::RGB(0x5F6B7A);
inline constexpr gfx::NRGBA colWhite = gfx::RGB(0xFFFFFF);
inline constexpr gfx::NRGBA colPanel = gfx::RGB(0xF4F5F9);
inline constexpr gfx::NRGBA colLink = gfx::RGB(0x057CB0);

// Window palette: the dark main window.
inline constexpr gfx::NRGBA darkBg = gfx::RGB(0x0A172B);
inline constexpr gfx::NRGBA darkHeader = gfx::RGB(0x102A4C);
inline constexpr gfx::NRGBA darkSurface = gfx::RGB(0x122542);
inline constexpr gfx::NRGBA darkHover = gfx::RGB(0x193155);
inline constexpr gfx::NRGBA darkBorder = gfx::RGB(0x233B61);
inline constexpr gfx::NRGBA darkText = gfx::RGB(0xFFFFFF);
inline constexpr gfx::NRGBA darkMuted = gfx::RGB(0x9CB0CB);
inline constexpr gfx::NRGBA darkCyan = gfx::RGB(0x5CD0F8);
inline constexpr gfx::NRGBA darkCyanLight = gfx::RGB(0xA6E6FC);
inline constexpr gfx::NRGBA darkGreen = gfx::RGB(0x2ED18A);
inline constexpr gfx::NRGBA darkRed = gfx::RGB(0xF2556A);
inline constexpr gfx::NRGBA darkAmber = gfx::RGB(0xF6B03C);
inline constexpr gfx::NRGBA darkBlue = gfx::RGB(0x0A7CD8);

}  // namespace veltrin::ui
