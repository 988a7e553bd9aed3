/*
 * Collects independent helpers over the platform's window functions. They share almost no state:
 * the exception is the per-thread folder behind BrowseStartFolder, which a caller sets before
 * BrowseForFolder reads it. Most take a raw window handle, and the combo box helper resolves it to
 * an object and checks its kind before use.
 */
#include "forms/window_helpers.h"

#include <exception>
#include <string>

#include "forms/form_strings.h"
#include "forms/text_escapes.h"
#include "forms/tooltips.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Hwnd;
using Platform::Ui::Kind;
using Platform::Ui::Window;

namespace modAPIIMP {

std::string& BrowseStartFolder() {
  // Each thread has its own folder, which keeps its value between calls; the returned reference is
  // how callers change it.
  thread_local std::string folder;
  return folder;
}

std::string BrowseForFolder(Hwnd owner, const std::string& start) {
  std::string chosen;
  const std::string preselect = start.empty() ? std::string() : BrowseStartFolder();
  if (!Platform::Ui::BrowseForFolder(Platform::Ui::WindowSystem::Current(), owner,
                                     "Please choose a folder.", preselect, &chosen)) {
    return "";
  }
  // A std::string can hold NUL characters, so whatever follows the first one would otherwise stay
  // part of the path.
  const size_t nul = chosen.find('\0');
  if (nul != std::string::npos) chosen.resize(nul);
  return chosen;
}

bool CenterFormOnScreen(Platform::Ui::Form& form) {
  // The metrics are in pixels, and the factor brings them to the twips in which the form is
  // placed. A screen 28800 twips wide and a form of 8800 give a left edge of 10000; a form larger
  // than the screen gets a negative one.
  const double screenWidth = Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxScreen) *
                             static_cast<double>(Platform::Ui::kTwipsPerPixel);
  const double screenHeight = Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCyScreen) *
                              static_cast<double>(Platform::Ui::kTwipsPerPixel);
  form.SetLeft((screenWidth - form.Width()) / 2);
  form.SetTop((screenHeight - form.Height()) / 2);
  return true;
}

void FitComboDropWidth(Hwnd combo) {
  Window* window = Platform::Ui::WindowSystem::Current().FromHandle(combo);
  // The kind test makes the cast below valid; a handle unknown to this window system ends here
  // too.
  if (window == nullptr || window->GetKind() != Kind::kComboBox) return;
  auto& box = static_cast<Platform::Ui::ComboBox&>(*window);
  if (box.ListCount() == 0) return;
  // The device context must be released after measuring, so the loop skips a failed entry with
  // continue and does not return early.
  const Platform::Ui::Hdc hdc = Platform::Ui::GetDC(combo);
  const int32_t scrollBar = Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxVScroll);
  int32_t width = 0;
  for (int32_t i = 0; i < box.ListCount(); ++i) {
    Platform::Ui::SizePx size;
    if (!Platform::Ui::GetTextExtentPoint32(hdc, box.List(i), &size)) continue;
    // The running width already contains the scroll bar. With a bar of 17, entries of 100, 110 and
    // 130 give 117, 117 and 147.
    if (size.cx > width) width = size.cx + scrollBar;
  }
  (void)Platform::Ui::ReleaseDC(combo, hdc);
  (void)Platform::Ui::SendMessage(combo, Platform::Ui::Msg::kCbSetDroppedWidth,
                                  static_cast<uintptr_t>(width), 0);
}

bool CreateGridRecordset(std::unique_ptr<Platform::Ui::GridRecordset>* recordset) {
  for (int number = 3; number <= 9; ++number) {
    const std::string progId = "MATgridDAO" + std::to_string(number) + ".mgRecordset";
    // Only the grid product's own recordset class is registered; any other number is a class
    // that is not registered, and the next one is tried.
    if (!EqualsNoCase(progId, Platform::Ui::kGridRecordsetProgId)) continue;
    auto created = std::make_unique<Platform::Ui::GridRecordset>();
    // A version of 0 or less ends the search at once. The new object is destroyed with its
    // pointer, and *recordset keeps its former value.
    if (created->MajorVER() <= 0) return false;
    *recordset = std::move(created);
    return true;
  }
  return false;
}

}  // namespace modAPIIMP

namespace xMain {

bool SetCtrlLocked(Window& control, bool lock, bool withBackColour) {
  // Tells whether the control has a Locked property, not whether it is now locked: unlocking a
  // text box also returns true.
  bool locked = true;
  switch (control.GetKind()) {
    case Kind::kTextBox:
      static_cast<Platform::Ui::TextBox&>(control).SetLocked(lock);
      break;
    case Kind::kComboBox:
      static_cast<Platform::Ui::ComboBox&>(control).SetLocked(lock);
      break;
    default:
      control.SetEnabled(!lock);
      locked = false;
      break;
  }
  if (withBackColour) control.SetBackColor(Platform::Ui::SystemColour(Platform::Ui::kColorBtnFace));
  return locked;
}

bool FindCtrlByHwnd(const Platform::Ui::Form& form, Hwnd window, Window** control) {
  for (Window* candidate : form.Controls()) {
    switch (candidate->GetKind()) {
      case Kind::kListBox:
      case Kind::kTextBox:
      case Kind::kComboBox:
      case Kind::kPictureBox:
      case Kind::kCommandButton:
      case Kind::kCheckBox:
        // Without the test for 0, searching for handle 0 would match the first listed control that
        // has no window yet.
        if (candidate->hWnd() != 0 && candidate->hWnd() == window) {
          *control = candidate;
          return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

bool FindSiblingWindow(Hwnd* window, const std::string& text1, const std::string& text2,
                       int32_t id) {
  // The starting window is tested too, so to find a further match the caller must begin at the
  // sibling after the last hit.
  for (Hwnd w = *window; w != 0; w = Platform::Ui::GetWindow(w, Platform::Ui::kGwHwndNext)) {
    bool match = false;
    // Because -1 selects the search by class name, a window whose control id is -1 cannot be
    // looked up by id.
    if (id == -1) {
      std::string name = Platform::Ui::GetClassName(w);
      if (name.size() > 260) name.resize(260);
      match = ContainsNoCase(name, text1) && ContainsNoCase(name, text2);
    } else {
      match = Platform::Ui::GetWindowLong(w, Platform::Ui::kGwlId) == id;
    }
    if (match) {
      *window = w;
      return true;
    }
  }
  *window = 0;
  return false;
}

// The messages are posted, not sent, so the function returns before the window has handled the
// click. Press must be queued before release.
void ClickWindow(Hwnd window) {
  (void)Platform::Ui::PostMessage(window, Platform::Ui::Msg::kLButtonDown, Platform::Ui::kMkLButton,
                                  0);
  (void)Platform::Ui::PostMessage(window, Platform::Ui::Msg::kLButtonUp, 0, 0);
}

// Answers by comparing names and creates no object; surrounding blanks and letter case do not
// matter.
bool IsProgIDAvailable(const std::string& progId) {
  // The grid control is the one class of the grid product with a window.
  return EqualsNoCase(TrimBlanks(progId), Platform::Ui::kGridControlProgId);
}

void SetToolTipText(clsTT& tooltips, Hwnd window, const std::string& text) {
  std::string expanded;
  modCom::ExpandNewlines(text, &expanded);
  tooltips.changeText(window, expanded);
}

}  // namespace xMain
}  // namespace QUARLO::Veldra::Formulo
