// The form engine's window helpers: the folder picker, centring a form, fitting a combo box's
// dropped list, locking controls, finding controls and sibling windows by handle, simulated
// clicks, tooltip texts, and probing the grid product's classes.
// Not thread-safe: work on the window system of the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/form.h"
#include "platform/ui/grid_control.h"
#include "platform/ui/window.h"

namespace QUARLO::Veldra::Formulo {

class clsTT;

namespace modAPIIMP {

// The folder the next folder picker preselects (the page stores it before the call).
[[nodiscard]] std::string& BrowseStartFolder();
// The folder picker "Please choose a folder."; with a non-empty start folder it preselects
// BrowseStartFolder(). The chosen folder, or "" when nothing was chosen.
[[nodiscard]] std::string BrowseForFolder(Platform::Ui::Hwnd owner, const std::string& start);
// Centres the form on the primary screen; true.
bool CenterFormOnScreen(Platform::Ui::Form& form);
// Widens a combo box's dropped list: each entry wider than the running width makes it that
// entry's width plus a vertical scroll bar's width. An empty list is left alone.
void FitComboDropWidth(Platform::Ui::Hwnd combo);
// Creates the grid product's recordset by the ProgIDs "MATgridDAO3.mgRecordset" to
// "MATgridDAO9.mgRecordset" in turn; true when one was created and reports a version above 0.
[[nodiscard]] bool CreateGridRecordset(std::unique_ptr<Platform::Ui::GridRecordset>* recordset);

}  // namespace modAPIIMP

namespace xMain {

// Sets Locked; a control without it gets Enabled = !lock and the result is false. With
// `withBackColour` the background becomes the button face in both cases.
bool SetCtrlLocked(Platform::Ui::Window& control, bool lock, bool withBackColour);
// The first list box, text box, combo box, picture box, command button or check box of the
// form whose window handle is `window`.
[[nodiscard]] bool FindCtrlByHwnd(const Platform::Ui::Form& form, Platform::Ui::Hwnd window,
                                  Platform::Ui::Window** control);
// From *window through its next siblings: with id -1 the first whose class name holds both
// texts (letter case ignored), else the first with that control id. *window is 0 when none.
[[nodiscard]] bool FindSiblingWindow(Platform::Ui::Hwnd* window, const std::string& text1,
                                     const std::string& text2, int32_t id);
// Posts a left button press and release at the window's client origin.
void ClickWindow(Platform::Ui::Hwnd window);
// True when an object of that class can be created and has a window.
[[nodiscard]] bool IsProgIDAvailable(const std::string& progId);
// Expands the "\n" escapes into CR LF and sets the text of the window's tool.
void SetToolTipText(clsTT& tooltips, Platform::Ui::Hwnd window, const std::string& text);

}  // namespace xMain
}  // namespace QUARLO::Veldra::Formulo
