// The scenes both rasterisers draw: the connection hero's background layer (connecting state,
// with the spinning arc), one server-list row, and every flag at the list's 22 × 15. Sizes
// scale with s (1 = 96 DPI) so that each renderer draws from the same numbers.
#pragma once

#include <cairo.h>

#include "gfx/canvas.h"

namespace veltrin::bench {

struct Palette {
  static constexpr gfx::NRGBA header = gfx::RGB(0x102a4c), bg = gfx::RGB(0x0a172b), surface = gfx::RGB(0x122542),
                              border = gfx::RGB(0x233b61), accent = gfx::RGB(0x07afef), blue = gfx::RGB(0x0a7cd8),
                              amber = gfx::RGB(0xf6b03c), white = gfx::RGB(0xffffff),
                              plateBottom = gfx::NRGBA{211, 223, 236, 255};
};

inline const char* const kFlagCodes[] = {"AT", "BE", "BG", "CA", "CH", "DE", "DK", "EE", "ES", "FI",
                                         "FR", "GB", "HU", "IE", "IS", "IT", "JP", "LT", "LU", "LV",
                                         "NL", "NO", "PL", "RO", "RU", "SE", "UA", "US"};

// The hero at 440 × 312 times s; the shield is the built-in image.
void heroVeltrin(gfx::Canvas& c, double s, double phase);
void heroCairo(cairo_t* cr, int w, int h, double s, double phase, cairo_surface_t* shield);

// One selected row of the server list, 440 × 54 times s.
void rowVeltrin(gfx::Canvas& c, double s);
void rowCairo(cairo_t* cr, int w, double s);

// All flags in a grid of 7 columns, 22 × 15 each with corner radius 3.
constexpr int kFlagGridW = 7 * 26, kFlagGridH = 4 * 19;
void flagsVeltrin(gfx::Canvas& c);
void flagsCairo(cairo_t* cr);

// Shared by the cairo scenes: a flag into (x, y, w, h) with rounded corners and outline.
void flagCairo(cairo_t* cr, const char* code, double x, double y, double w, double h, double r);
void roundRectPath(cairo_t* cr, double x, double y, double w, double h, double r);
void setColour(cairo_t* cr, gfx::NRGBA c);

}  // namespace veltrin::bench
