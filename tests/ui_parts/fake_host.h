// A host without a toolkit for the interface's painted parts: text is measured at a fixed
// advance per character and line height, what a paint draws is recorded as text runs and layer
// keys, and the pointer's shape, height, focus, tooltip, accessible texts and ticker are kept
// for the tests to read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/painted.h"

namespace veltrin::ui::testing {

struct TextRun {
  std::string text;
  Font font;
  gfx::NRGBA color;
  Rect box;
};

class FakeHost : public Surface, public Painter {
public:
  explicit FakeHost(Painted& part, int widthDip = 440, double ratio = 1) : part_(part), width_(widthDip), ratio_(ratio) {
    part.attach(this);
  }

  // One paint at the current width and height (device pixels), as the toolkit would do it.
  void paint() {
    runs.clear();
    layerKeys.clear();
    part_.paintAll(*this, Rect{0, 0, static_cast<int>(width_ * ratio_), static_cast<int>(heightDip * ratio_)});
  }
  // A click: press and release at one device pixel.
  void click(int x, int y) {
    part_.pointerPress(x, y);
    part_.pointerRelease(x, y);
  }
  void click(Point p) { click(p.x, p.y); }
  // A new size of the area in DIPs (height 0: keep it).
  void resize(int widthDip, int height = 0) {
    width_ = widthDip;
    if (height > 0) heightDip = height;
    part_.resized();
  }
  // The texts the last paint drew.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TextRun& r : runs) out.push_back(r.text);
    return out;
  }
  void tick() {
    if (tick_) tick_();
  }

  std::vector<TextRun> runs;
  std::vector<std::string> layerKeys;
  bool hand = false;
  int heightDip = 0;  // the area's height: the part's fixed one, or what resize gave
  int minimumHeightDip = 0;
  int paintsRequested = 0;
  int sizeChanges = 0;
  bool inputEnabled = true;
  std::string tip, name, description;

  // ---- Surface
  double pixelRatio() const override { return ratio_; }
  int widthDip() const override { return width_; }
  int areaHeightDip() const override { return heightDip; }
  Size measureText(std::string_view s, Font, int widthLimit, bool wrap, double ratio) const override {
    if (s.empty()) return {};
    const int advance = static_cast<int>(7 * ratio), line = static_cast<int>(16 * ratio);
    const int w = static_cast<int>(s.size()) * advance;
    if (!wrap || widthLimit <= 0 || w <= widthLimit) return Size{w, line};
    const int lines = (w + widthLimit - 1) / widthLimit;
    return Size{widthLimit, lines * line};
  }
  std::vector<std::string> wrapText(std::string_view s, Font, int, int) const override { return {std::string(s)}; }
  std::string upperCase(std::string_view s) const override {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  void requestPaint(bool) override { ++paintsRequested; }
  void setPointerHand(bool h) override { hand = h; }
  void setHeightDip(int dip) override {
    if (dip > 0) heightDip = dip;
  }
  void setMinimumHeightDip(int dip) override { minimumHeightDip = dip; }
  void preferredSizeChanged() override { ++sizeChanges; }
  void setInputEnabled(bool on) override { inputEnabled = on; }
  void setTip(std::string_view t) override { tip = t; }
  void setAccessibleText(std::string_view n, std::string_view d) override { name = n, description = d; }
  void startTicker(std::chrono::milliseconds period, std::function<void()> tick) override {
    tickerPeriod = period;
    tick_ = std::move(tick);
  }
  void stopTicker() override { tick_ = nullptr; }
  bool tickerRunning() const override { return static_cast<bool>(tick_); }
  std::chrono::milliseconds tickerPeriod{0};

  // ---- Painter
  void shapes(Rect, const std::string& key, const std::function<void(gfx::Canvas&)>&) override {
    layerKeys.push_back(key);
  }
  void text(std::string_view s, Font f, gfx::NRGBA c, Rect r, Align) override { runs.push_back({std::string(s), f, c, r}); }
  void textWrap(std::string_view s, Font f, gfx::NRGBA c, int x, int y, int w, int h, Align) override {
    runs.push_back({std::string(s), f, c, Rect{x, y, w, h}});
  }

private:
  Painted& part_;
  int width_;
  double ratio_;
  std::function<void()> tick_;
};

}  // namespace veltrin::ui::testing
