// The custom-painted parts of the home screen and the window chrome: header bar, connection
// hero, banner, subscription card, section header, bottom bar, close button, the shield badge of
// the sign-in page and the settings dialog's header. They take plain values, so any controller
// can feed them; setters repaint only when a value changed. Each toolkit's host shows them
// (ui/qt/components.h for Qt).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/painted.h"
#include "ui/palette.h"

namespace veltrin::ui {

class HeaderBarPart : public Painted {
public:
  HeaderBarPart();
  // The account shown at the right (with its initial in the avatar); empty hides both.
  void setEmail(const std::string& email);
  const std::string& email() const { return email_; }

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  std::string email_;
};

enum heroKind { heroUnprotected = 0, heroTransition = 1, heroProtected = 2, heroDegraded = 3 };

struct heroState {
  heroKind kind = heroUnprotected;
  std::string headline, city, country;  // country: two-letter code
  std::string note;
  gfx::NRGBA noteColor = darkMuted;
  std::string stats;
  std::string button;
  bool buttonOn = false;  // the button disconnects
  bool enabled = true;    // the button and the disc react
  friend bool operator==(const heroState&, const heroState&) = default;
};

// The connection disc with its status ring, the headline, the location and the connect button.
// While in transition the ring spins, advanced every 50 ms by the host's ticker.
class HeroPart : public Painted {
public:
  explicit HeroPart(std::function<void()> onToggle);
  void Set(const heroState& st);
  const heroState& state() const { return st_; }
  double phase() const { return phase_; }
  bool animating() const { return surface() && surface()->tickerRunning(); }
  std::function<void()> OnToggle;

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  struct Geometry;
  Geometry geometry(Rect bounds) const;
  std::string layerKey(const Geometry& g, bool hovered) const;
  void drawLayer(gfx::Canvas& c, const Geometry& g, bool hovered) const;

  heroState st_;
  double phase_ = 0;
};

enum bannerIcon { bannerIconUpdate = 0, bannerIconAlert = 1 };

// A tinted strip with an icon, a wrapped message, an optional action pill, an optional close box
// and an optional progress bar (which replaces the pill).
class BannerPart : public Painted {
public:
  BannerPart(gfx::NRGBA tone, bannerIcon icon);
  // progress < 0: no progress bar. Also sets the tooltip to the message.
  void Set(gfx::NRGBA tone, const std::string& msg, const std::string& action, bool closable, double progress);
  const std::string& message() const { return msg_; }
  const std::string& action() const { return action_; }
  double progress() const { return progress_; }
  std::function<void()> OnAction, OnClose;

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  gfx::NRGBA tone_;
  bannerIcon icon_;
  std::string msg_, action_;
  bool closable_ = false;
  double progress_ = -1;
};

// The subscription: a coloured dot, a title, a detail line and an optional action pill.
class SubCardPart : public Painted {
public:
  SubCardPart();
  void Set(gfx::NRGBA dot, gfx::NRGBA titleColor, const std::string& title, const std::string& detail,
           const std::string& action);
  std::function<void()> OnAction;
  // Lines the detail takes: a second one (the card grows) rather than an ellipsis when a
  // language's text does not fit beside the action.
  int DetailLines() const { return detailLines_; }
  void resized() override { fit(); }

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  // The action's outline for a card width W and centre line cy, and the width of the text
  // column between the dot and it, in device pixels: one rule for painting and for fitting.
  Rect pillRect(double W, double cy) const;
  int columnWidth(Rect pill) const;
  void fit();

  int detailLines_ = 1;
  gfx::NRGBA dot_ = darkGreen, titleColor_ = darkText;
  std::string title_, detail_, action_;
};

// The title above the server list with a refresh button.
class SectionHeaderPart : public Painted {
public:
  SectionHeaderPart(std::string title, const std::string& tooltip);
  std::function<void()> OnRefresh;

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  std::string title_;
};

// Settings at the left, sign-out at the right; sign-out reacts only while enabled.
class BottomBarPart : public Painted {
public:
  BottomBarPart(std::string settings, std::string signOut);
  void setSignOutEnabled(bool on);
  bool signOutEnabled() const { return signOutEnabled_; }
  std::function<void()> OnSettings, OnSignOut;

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  std::string settings_, signOut_;
  bool signOutEnabled_ = true;
};

// A round close button, 28 DIPs square, drawn on the colour behind it.
class IconButtonPart : public Painted {
public:
  IconButtonPart(gfx::NRGBA surface, const std::string& tooltip, std::function<void()> action);
  void setSurface(gfx::NRGBA surface);
  int preferredWidthDip() const override { return 28; }
  std::function<void()> OnClick;

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  gfx::NRGBA surface_;
};

// The glowing shield of the sign-in page.
class GlowBadgePart : public Painted {
public:
  explicit GlowBadgePart(int heightDip);

protected:
  void paint(Painter& p, Rect bounds) override;
};

// The dark gradient header of the settings dialog with a gear, a title and a subtitle.
class DialogHeaderPart : public Painted {
public:
  DialogHeaderPart(std::string title, std::string subtitle);

protected:
  void paint(Painter& p, Rect bounds) override;

private:
  std::string title_, subtitle_;
};

// Whether a flag is drawn for the country code.
bool hasFlag(const std::string& code);
// Signed distance of (px, py) to the rounded rectangle (negative inside).
double roundRectSDF(double px, double py, double x, double y, double w, double h, double r);
// A cache-key field that cannot run into its neighbours: '\', '|' and ';' are escaped.
std::string keyField(std::string_view s);

}  // namespace veltrin::ui
