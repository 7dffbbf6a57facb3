// The painted parts of the home screen and the window chrome (ui/components.h) as Qt widgets.
#pragma once

#include "ui/components.h"
#include "ui/qt/canvas_widget.h"

namespace veltrin::ui {

using HeaderBar = Hosted<HeaderBarPart>;
using Hero = Hosted<HeroPart>;
using Banner = Hosted<BannerPart>;
using SubCard = Hosted<SubCardPart>;
using SectionHeader = Hosted<SectionHeaderPart>;
using BottomBar = Hosted<BottomBarPart>;
using IconButton = Hosted<IconButtonPart>;
using GlowBadge = Hosted<GlowBadgePart>;
using DialogHeader = Hosted<DialogHeaderPart>;

}  // namespace veltrin::ui
