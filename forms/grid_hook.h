// `Formulo_Hook`: the window procedure installed on a grid control's window, through which the
// page learns that the grid lost the focus or changed its children (the grid's window handle is
// written as text into the page's hidden text box).
// Not thread-safe as a whole: the previous procedure and the target window are kept per thread.
#pragma once

#include <cstdint>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Formulo::Formulo_Hook {

// The grid window's previous procedure and the window that receives its handle (the page's
// hidden text box), per thread.
[[nodiscard]] Platform::Ui::WndProc& PreviousProcedure();
[[nodiscard]] Platform::Ui::Hwnd& TargetWindow();

// Install: *previous receives the window's procedure and `procedure` replaces it. Uninstall
// (install false): the window gets *previous back.
void HookWindow(bool install, Platform::Ui::Hwnd window, Platform::Ui::WndProc* previous,
                Platform::Ui::WndProc procedure);
// On WM_KILLFOCUS and WM_PARENTNOTIFY of a grid's user-control window whose first child is the
// grid's cells window, sends the target its handle as decimal text; then always passes the
// message on to the previous procedure.
intptr_t GridWndProc(Platform::Ui::Hwnd window, uint32_t message, uintptr_t wParam,
                     intptr_t lParam);

}  // namespace QUARLO::Veldra::Formulo::Formulo_Hook
