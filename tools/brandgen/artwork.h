// The three brand images, drawn with the product's own canvas: the shield mark, the wordmark
// for dark surfaces and the application icon.
#pragma once

#include "gfx/canvas.h"

namespace veltrin::brandgen {

// The shield mark filling a box of width w and height h at (x, y) (aspect about 235 : 256).
void drawShield(gfx::Canvas& c, double x, double y, double w, double h);

gfx::Canvas shieldImage();    // 235 × 256, transparent around the shield
gfx::Canvas wordmarkImage();  // 469 × 160, white letters for dark backgrounds
gfx::Canvas appIconImage();   // 1024 × 1024, opaque

}  // namespace veltrin::brandgen
