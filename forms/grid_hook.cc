/*
 * Subclasses a window by swapping its procedure and chaining to the old one. HookWindow stores the
 * replaced procedure through its pointer argument, while GridWndProc looks it up in
 * PreviousProcedure(), so an install of GridWndProc must pass that slot's address. TargetWindow()
 * has to be set as well before any handle is sent.
 */
#include "forms/grid_hook.h"

#include <string>

#include "forms/form_strings.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo::Formulo_Hook {

using Platform::Ui::Hwnd;

Platform::Ui::WndProc& PreviousProcedure() {
  // One slot per thread: hooking a second window through it overwrites the first window's
  // procedure.
  thread_local Platform::Ui::WndProc previous = nullptr;
  return previous;
}

Hwnd& TargetWindow() {
  thread_local Hwnd target = 0;
  return target;
}

void HookWindow(bool install, Hwnd window, Platform::Ui::WndProc* previous,
                Platform::Ui::WndProc procedure) {
  // Uninstalling leaves *previous unchanged. Installing twice would save the hook as its own
  // predecessor, making GridWndProc call itself endlessly.
  if (!install) {
    (void)Platform::Ui::SetWindowLong(window, Platform::Ui::kGwlWndProc,
                                      reinterpret_cast<intptr_t>(*previous));
    return;
  }
  *previous = reinterpret_cast<Platform::Ui::WndProc>(
      Platform::Ui::GetWindowLong(window, Platform::Ui::kGwlWndProc));
  (void)Platform::Ui::SetWindowLong(window, Platform::Ui::kGwlWndProc,
                                    reinterpret_cast<intptr_t>(procedure));
}

intptr_t GridWndProc(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == Platform::Ui::Msg::kKillFocus || message == Platform::Ui::Msg::kParentNotify) {
    std::string name = Platform::Ui::GetClassName(window);
    if (name.size() > 128) name.resize(128);
    // Both class checks match substrings, ignoring case.
    if (!name.empty() && ContainsNoCase(name, "THUNDERRT6USERCONTROLDC")) {
      const Hwnd child = Platform::Ui::GetWindow(window, Platform::Ui::kGwChild);
      if (child != 0 && ContainsNoCase(Platform::Ui::GetClassName(child), "SGGrid.CtlWin.10") &&
          Platform::Ui::IsWindow(TargetWindow())) {
        (void)Platform::Ui::SendMessage(TargetWindow(), Platform::Ui::Msg::kSetText, 0,
                                        std::to_string(window));
      }
    }
  }
  Platform::Ui::WndProc previous = PreviousProcedure();
  // With nothing saved on this thread, the message is answered with 0.
  if (previous == nullptr) return 0;
  return Platform::Ui::CallWindowProc(previous, window, message, wParam, lParam);
}

}  // namespace QUARLO::Veldra::Formulo::Formulo_Hook
