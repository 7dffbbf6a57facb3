// What a toolkit host gives the interface's custom-painted parts. A part is written once against
// these two interfaces: a Surface is the area the host shows it in (its pixel density, text
// measurement with the system's fonts, the pointer's shape, what assistive tools read, a
// ticker); a Painter draws one paint of it (a cached layer of canvas shapes, and text on top).
// Everything is in device pixels.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/color.h"
#include "ui/geometry.h"

namespace veltrin::ui {

// The interface's text styles; the host picks the face and size of each.
enum class Font { body, small, smallBold, bold, title, headline, hero, button, caption, link, linkBold, linkSmall };

// Horizontal alignment of text.
enum class Align { Left, Center, Right };

// Keys a painted part may act on while it has the keyboard focus.
enum class Key { Activate, Other };  // Activate: Space, Return or Enter

class Surface {
public:
  virtual ~Surface() = default;

  // Device pixels per DIP.
  virtual double pixelRatio() const = 0;
  // The area's current width and height in DIPs.
  virtual int widthDip() const = 0;
  virtual int areaHeightDip() const = 0;
  // The size the text takes at ratio (one line, or wrapped at widthLimit pixels); (0, 0) for
  // an empty text.
  virtual Size measureText(std::string_view s, Font f, int widthLimit, bool wrap, double ratio) const = 0;
  // The lines a wrapped text is drawn in within w × h pixels (at least one; the last one that
  // fits ends with an ellipsis when text is left over).
  virtual std::vector<std::string> wrapText(std::string_view s, Font f, int w, int h) const = 0;
  // The text in capitals, by the rules of the system's locale data.
  virtual std::string upperCase(std::string_view s) const = 0;

  // Paints again soon; now = before returning.
  virtual void requestPaint(bool now = false) = 0;
  // The pointer over the area: a hand or the arrow.
  virtual void setPointerHand(bool hand) = 0;
  // A fixed height in DIPs (0: the layout decides), and the least height the layout may give.
  virtual void setHeightDip(int dip) = 0;
  virtual void setMinimumHeightDip(int dip) = 0;
  // The size the part would like changed (its preferred width).
  virtual void preferredSizeChanged() = 0;
  // Whether the area takes input and keyboard focus.
  virtual void setInputEnabled(bool on) = 0;
  virtual void setTip(std::string_view tip) = 0;
  virtual void setAccessibleText(std::string_view name, std::string_view description) = 0;
  // Calls tick every period on the UI thread until stopped; one ticker per area.
  virtual void startTicker(std::chrono::milliseconds period, std::function<void()> tick) = 0;
  virtual void stopTicker() = 0;
  virtual bool tickerRunning() const = 0;
};

class Painter {
public:
  virtual ~Painter() = default;
  // Draws the shapes layer over bounds: rasterised by draw only when key or the size differs
  // from the cached layer's.
  virtual void shapes(Rect bounds, const std::string& key, const std::function<void(gfx::Canvas&)>& draw) = 0;
  // One line, vertically centred in r, cut with an ellipsis when too wide.
  virtual void text(std::string_view s, Font f, gfx::NRGBA c, Rect r, Align a = Align::Left) = 0;
  // Word-wrapped from the top of (x, y, w, h) (see Surface::wrapText).
  virtual void textWrap(std::string_view s, Font f, gfx::NRGBA c, int x, int y, int w, int h,
                        Align a = Align::Left) = 0;
};

}  // namespace veltrin::ui
