// The registry of a page's generated controls by their definition ids, and its records.
// Not thread-safe: one registry per form's shared state, on its user-interface thread; the
// records name controls owned by the page and do not own them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {
class Window;
}

namespace QUARLO::Veldra::Formulo {

// Control class codes of a registered control.
inline constexpr int32_t kCtrlTextBox = 0;
inline constexpr int32_t kCtrlComboBox = 3;
inline constexpr int32_t kCtrlComboBoxNS = 4;
inline constexpr int32_t kCtrlCheckBox = 5;
inline constexpr int32_t kCtrlListBox = 6;
inline constexpr int32_t kCtrlListBoxNS = 7;
inline constexpr int32_t kCtrlFrame = 10;
inline constexpr int32_t kCtrlCommand = 11;

// One registered control.
struct clsIDInfo {
  std::string szID;
  std::string szXPath;
  Platform::Ui::Hwnd hCtrlWnd = 0;  // the control's window
  Platform::Ui::Hwnd hCmdWnd = 0;   // its command companion's window, 0 when none
  int32_t ctrlType_ = kCtrlTextBox;
  int32_t nValType = 0;  // value kind of the control's Tag
  Platform::Ui::Window* ctrl_ = nullptr;
};

}  // namespace QUARLO::Veldra::Formulo
