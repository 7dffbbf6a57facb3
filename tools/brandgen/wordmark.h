// The product name in geometric lower-case letters built from round-capped strokes, arcs and
// dots.
#pragma once

#include <string_view>

#include "gfx/canvas.h"

namespace veltrin::brandgen {

// Draws the letters of word (from "veltrin" and a few more) centred between x0 and x1 and
// vertically in a band of the given height from the top of the canvas.
void drawWord(gfx::Canvas& c, std::string_view word, double x0, double x1, double height, gfx::NRGBA color);

}  // namespace veltrin::brandgen
