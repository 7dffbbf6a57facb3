// The list of VPN locations (ui/server_list.h) as a Qt widget.
#pragma once

#include "ui/qt/canvas_widget.h"
#include "ui/server_list.h"

namespace veltrin::ui {

using ServerList = Hosted<ServerListPart>;

}  // namespace veltrin::ui
