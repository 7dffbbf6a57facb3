// How the update state looks in the settings dialog (status line, buttons) and the colours of
// the update banner, from the App's update fields. The banner's content and the tray entry are
// decided by the App (UpdateBannerFor, UpdateMenuText).
#pragma once

#include <string>

#include "app/app.h"
#include "gfx/color.h"

namespace veltrin::ui {

struct statusView {
  std::string text;
  gfx::NRGBA color{};
};

// The settings dialog's status line under the version.
statusView updateStatus(const app::App& a);
// The check button reacts unless a check, download or installer start is under way.
bool updateCheckEnabled(const app::App& a);
// The "update now" button shows while an update is offered and nothing runs.
bool updateNowVisible(const app::App& a);
// The banner's colour for its tone.
gfx::NRGBA bannerColor(app::BannerTone tone);

}  // namespace veltrin::ui
