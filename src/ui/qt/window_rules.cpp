/*
 * Widget-free helpers for the main window: its height from the work area, the per-channel mix of
 * two colours, an elapsed-time label and the sign-in button's enabled state.
 */
#include "ui/qt/window_rules.h"

#include <algorithm>
#include <cstdio>

namespace veltrin::ui {

int mainWindowHeight(int workArea) {
  // E.g. a work area of 700 gives 676; 600 gives 576, raised to 640; 0 or 900 gives 760.
  if (workArea > 0 && workArea - 24 < kWindowMaxHeight) {
    return std::max(kWindowMinHeight, workArea - 24);
  }
  return kWindowMaxHeight;
}

gfx::NRGBA mixColor(gfx::NRGBA a, gfx::NRGBA b, double t) {
  // t = 0 gives a and t = 1 gives b; the result is always fully opaque.
  auto ch = [t](std::uint8_t x, std::uint8_t y) { return static_cast<std::uint8_t>(y * t + x * (1 - t) + 0.5); };
  return gfx::NRGBA{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

std::string connectedFor(std::int64_t since, std::int64_t now) {
  if (since <= 0) return "";
  // A clock behind since shows zero. E.g. 3661 s gives "1:01:01" and 125 s gives "02:05".
  const long long s = std::max<std::int64_t>(0, now - since);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 60 % 60, s % 60);
  }
  return buf;
}

bool loginEnabled(bool busy, std::string_view email, std::string_view password, bool needsTOTP, std::string_view code) {
  const bool blank = std::all_of(email.begin(), email.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
  const auto digits = std::count_if(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !busy && !blank && !password.empty() && (!needsTOTP || digits >= 6);
}

}  // namespace veltrin::ui
