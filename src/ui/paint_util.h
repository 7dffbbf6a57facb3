// Small helpers the painted parts share: cache keys built from values, and brand images placed
// on the canvas.
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>

#include "gfx/canvas.h"
#include "gfx/color.h"
#include "ui/geometry.h"

namespace veltrin::ui::detail {

inline void keyAppend(std::string& k, const std::string& s) { k += s; }
inline void keyAppend(std::string& k, const char* s) { k += s; }
inline void keyAppend(std::string& k, gfx::NRGBA c) { k += std::to_string(c.r << 24 | c.g << 16 | c.b << 8 | c.a); }
inline void keyAppend(std::string& k, const Rect& r) {
  k += std::to_string(r.x) + ',' + std::to_string(r.y) + ',' + std::to_string(r.w) + ',' + std::to_string(r.h);
}
template <class T>
requires std::is_arithmetic_v<T>
void keyAppend(std::string& k, T v) { k += std::to_string(v); }

// The values joined with '/'. Strings that come from outside go through keyField first.
template <class... A>
std::string key(const A&... parts) {
  std::string k;
  ((keyAppend(k, parts), k += '/'), ...);
  return k;
}

// The shield (or any brand image) scaled to height h by its aspect, top-left at (x, y).
inline void drawImage(gfx::Canvas& c, const gfx::NRGBAImage& img, int x, int y, int h, double alpha) {
  const int w = img.Width * h / std::max(1, img.Height);
  c.Image(img, gfx::Rect::XYWH(x, y, w, h), alpha);
}

}  // namespace veltrin::ui::detail
