// Pictures of windows: any window with its children drawn with cairo in a plain classic look,
// as a picture or a PNG file. Not thread-safe: reads the window system of the window's thread.
#pragma once

#include <string>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui {

// Draws the window and its children as the screen shows them: a top-level form with its borders
// and caption bar, any other window as its own rectangle. Hidden children are left out; the
// window itself is drawn even when hidden.
[[nodiscard]] Picture RenderWindow(Window& window);
// Writes RenderWindow's picture to a PNG file; false when it cannot be written.
[[nodiscard]] bool SaveWindowPicture(Window& window, const std::string& path);
// The 32 x 32 icon of a message box style (kMbIconStop, kMbIconQuestion, kMbIconExclamation,
// kMbIconInformation); a transparent picture for a style without icon.
[[nodiscard]] Picture MessageIcon(int32_t style);

}  // namespace QUARLO::Veldra::Platform::Ui
