// The main window's small decisions that need no widget: its height for a work area, the tint
// of a surface, the connection duration text and when the sign-in button is enabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gfx/color.h"

namespace veltrin::ui {

inline constexpr int kWindowWidth = 440;  // DIPs
inline constexpr int kWindowMinHeight = 640;
inline constexpr int kWindowMaxHeight = 760;

// The window's height in DIPs for a work area of workArea DIPs (0 when unknown): the work area
// less 24, between the minimum and the preferred 760.
int mainWindowHeight(int workArea);

// Per channel the integer part of b·t + a·(1 − t) + 0.5.
gfx::NRGBA mixColor(gfx::NRGBA a, gfx::NRGBA b, double t);

// "h:mm:ss" from an hour on, else "mm:ss", of now − since (at least 0); empty when since ≤ 0.
std::string connectedFor(std::int64_t since, std::int64_t now);

// The sign-in button reacts when nothing is in progress, the e-mail is not blank, a password
// is given, and — when a second factor is asked for — the code holds at least six digits
// (other characters such as a blank are ignored).
bool loginEnabled(bool busy, std::string_view email, std::string_view password, bool needsTOTP, std::string_view code);

}  // namespace veltrin::ui
