// The push button of the sign-in page and the dialogs (ui/flat_button.h) as a Qt widget.
#pragma once

#include "ui/flat_button.h"
#include "ui/qt/canvas_widget.h"

namespace veltrin::ui {

using FlatButton = Hosted<FlatButtonPart>;

}  // namespace veltrin::ui
