// The brand images built into the program (decoded once, on first use) and the tray icon made
// from the application icon.
#pragma once

#include "gfx/image.h"

namespace veltrin::gfx {

// The application icon: 1024 × 1024, opaque.
const NRGBAImage& imgAppIcon();
// The shield mark: 235 × 256 with transparency.
const NRGBAImage& imgShield();
// The product wordmark for dark surfaces: 469 × 160 with transparency.
const NRGBAImage& imgWordmark();

// The application icon scaled to size × size (sizes below 1 become 1). With dot, a hard-edged
// green status disc with a white ring about two pixels wide sits in the bottom-right corner.
NRGBAImage trayImage(int size, bool dot);

}  // namespace veltrin::gfx
