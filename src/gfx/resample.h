// Catmull-Rom image scaling (cubic kernel of support 2, widened when shrinking so that every
// source pixel contributes), in premultiplied 16-bit-scale channels.
#pragma once

#include <vector>

#include "gfx/image.h"

namespace veltrin::gfx {

// A new w × h straight-alpha image drawn from the whole source. When h < 1 it follows the
// source's aspect from w, when w < 1 from h (integer division, in that order); a size that is
// still below 1 becomes 1.
NRGBAImage scaled(ImageView src, int w, int h);

namespace detail {

// Part of the source scaled to dw × dh: the pixels of `part` (in destination coordinates),
// four premultiplied channels each in 0 … 65535 with colour never above alpha.
struct ScaledPart {
  Rect part;
  std::vector<float> px;
  const float* At(int x, int y) const {
    return px.data() + 4 * (static_cast<size_t>(y - part.y0) * part.Dx() + (x - part.x0));
  }
};
ScaledPart resample(ImageView src, int dw, int dh, Rect part);

}  // namespace detail
}  // namespace veltrin::gfx
