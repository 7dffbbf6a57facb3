// Helpers shared by the canvas tests: reading pixels back and comparing canvases.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gfx/canvas.h"

namespace veltrin::gfx::testing {

// Channels are int so that operator<< prints them as numbers; a std::uint8_t would stream as a
// character. The defaulted == compares all four channels.
struct Px {
  int r, g, b, a;
  friend bool operator==(const Px&, const Px&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
  }
};

inline Px At(const Canvas& c, int x, int y) {
  // The four bytes at p are read as r, g, b, a in that order.
  const std::uint8_t* p = c.Img.At(x, y);
  return Px{p[0], p[1], p[2], p[3]};
}

// Number of differing pixels, and the first one in the message.
inline ::testing::AssertionResult SamePixels(const Canvas& a, const Canvas& b) {
  // The sizes are checked first because the loop below walks a's bounds and indexes b with the
  // same coordinates.
  if (a.W() != b.W() || a.H() != b.H()) return ::testing::AssertionFailure() << "sizes differ";
  int diff = 0;
  std::string first;
  for (int y = 0; y < a.H(); ++y) {
    for (int x = 0; x < a.W(); ++x) {
      if (At(a, x, y) == At(b, x, y)) continue;
      // diff++ == 0 holds only for the first mismatch. With y outer and x inner, that is the first
      // mismatch in row order.
      if (diff++ == 0) {
        std::ostringstream os;
        os << " first at (" << x << "," << y << "): " << At(a, x, y) << " vs " << At(b, x, y);
        first = os.str();
      }
    }
  }
  if (diff == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff << " pixels differ;" << first;
}

inline bool Untouched(const Canvas& c) {
  // Returns true only if every byte of Pix is zero, colour and alpha alike.
  for (std::uint8_t v : c.Img.Pix) {
    if (v != 0) return false;
  }
  return true;
}

}  // namespace veltrin::gfx::testing
