// Inside the window system: drawing a window into a cairo context, shared by pictures and the
// live display. Only the layer's own sources include this header.
// Not thread-safe: used on the thread of the window system.
#pragma once

#include <cairo.h>

#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui::Detail {

// Draws the window (non-client area included when `withFrame`) with its top-left corner at the
// context's origin, then its children and, for a top-level window, the dropped list of a combo
// box inside it.
void PaintWindow(Window& window, cairo_t* cr, bool withFrame);

}  // namespace QUARLO::Veldra::Platform::Ui::Detail
