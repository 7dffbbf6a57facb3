// The base of every custom-painted part of the interface, written once for every toolkit: it
// keeps the clickable regions of its last paint, tracks hover and press from the pointer input
// its host passes on (in device pixels), and paints through a Painter into the Surface its host
// gives it. A part without a host (not yet shown, or in a unit test) measures nothing and paints
// nowhere.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"
#include "ui/surface.h"

namespace veltrin::ui {

// A clickable area in device pixels; id 0 means no region.
struct hitRegion {
  int id = 0;
  Rect r;
  bool contains(int x, int y) const { return r.contains(x, y); }
};

// v DIPs at a device pixel ratio, rounded to the nearest pixel with halves away from zero.
int pxAt(double v, double ratio);

class Painted {
public:
  Painted() = default;
  virtual ~Painted() = default;
  Painted(const Painted&) = delete;
  Painted& operator=(const Painted&) = delete;

  // The host's area; the part takes its height, focus and texts from it at once.
  void attach(Surface* s);
  Surface* surface() const { return surface_; }

  // Regions of the current paint: emptied before every paint and refilled by it. Where regions
  // overlap, the one added last wins.
  std::vector<hitRegion> regions;
  int hover = 0;  // region under the pointer
  int down = 0;   // region where the left button went down
  std::function<void(int id)> onClick;

  void addRegion(int id, Rect r) { regions.push_back({id, r}); }
  // The id of the last added region containing the device-pixel point, or 0.
  int hitTest(int x, int y) const;
  // Stores the hovered region, shows the hand over a region and the arrow elsewhere, and
  // repaints; nothing happens when id is the current one.
  void setHover(int id);

  // Device pixels per DIP of the host's area, read on every call (1 without a host).
  double ratio() const;
  int px(double v) const { return pxAt(v, ratio()); }
  double pxf(double v) const { return v * ratio(); }
  // See Surface::measureText (at this part's ratio) and Surface::wrapText.
  Size measure(std::string_view s, Font f, int widthLimit, bool wrap) const;
  std::vector<std::string> wrapLines(std::string_view s, Font f, int w, int h) const;

  // ---- from the host
  // One paint over bounds (device pixels): the regions are rebuilt by it.
  void paintAll(Painter& p, Rect bounds);
  // Pointer input in device pixels; press and release of the left button only.
  void pointerMove(int x, int y);
  void pointerPress(int x, int y);
  void pointerRelease(int x, int y);
  void pointerLeave();
  // A key while the part has the focus; true when the part used it.
  virtual bool keyPress(Key) { return false; }
  // The wheel turned over the part by notches (120 a notch, positive away from the user); true
  // when the part moved its content (the host then finds the hover anew).
  virtual bool wheel(int /*angleDelta*/) { return false; }
  // The host's area changed size.
  virtual void resized() {}
  // The fixed height in DIPs (0: free), the preferred width in DIPs (0: none) and whether the
  // part takes the keyboard focus.
  int heightDip() const { return heightDip_; }
  virtual int preferredWidthDip() const { return 0; }
  bool focusable() const { return focusable_; }

protected:
  virtual void paint(Painter& p, Rect bounds) = 0;

  void setFixedHeightDip(int dip);
  // The least height in DIPs a layout may give a part of free height.
  void setMinimumHeightDip(int dip);
  void setFocusable(bool on) { focusable_ = on; }
  void setTooltipText(std::string_view tip);
  void describe(std::string_view name, std::string_view description);
  void repaintSoon(bool now = false);

private:
  Surface* surface_ = nullptr;
  int heightDip_ = 0;
  int minHeightDip_ = 0;
  bool focusable_ = false;
  std::string tip_, name_, description_;
};

}  // namespace veltrin::ui
