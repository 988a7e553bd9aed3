// The registry of a page's generated controls by their definition ids, and its records.
// Not thread-safe: one registry per form's shared state, on its user-interface thread; the
// records name controls owned by the page and do not own them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/ui_types.h"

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

// The registry word of a control class code: "TEXTBOX", "COMBOBOX", "COMBOBOX_NS", "CHECKBOX",
// "LISTBOX", "LISTBOX_NS", "COMMAND", else "UNKNOWN".
[[nodiscard]] const char* ControlTypeWord(int32_t ctrlType);

// The registry: identifier -> record (identifiers compared without regard to letter case).
class clsID {
 public:
  // The page whose controls Disabled changes; the caller sets it, Disabled clears it.
  Platform::Ui::Form* page = nullptr;

  [[nodiscard]] int32_t getCount() const { return static_cast<int32_t>(records_.size()); }
  // False (nothing added) for an identifier already registered.
  bool AddID(const std::string& id, std::shared_ptr<clsIDInfo> info);
  [[nodiscard]] bool getInfo(const std::string& id, std::shared_ptr<clsIDInfo>* info) const;
  // The registry word of the control; empty when the identifier is not registered.
  [[nodiscard]] std::string getType(const std::string& id) const;
  // Locks (flag true) or unlocks the control and greys its background; controls without a
  // Locked property are left unchanged. Clears `page`.
  void Disabled(const std::string& id, bool flag);
  // The control's current value: a text box's text, a combo box's text (its edit text, or the
  // selected entry, whose atom gives the stored value unless `displayed`), a check box's state;
  // FLOAT texts in stored form. *found is false when the identifier is unknown or on a failure.
  void getValueOf(const std::string& id, std::string* value, bool displayed, bool* found) const;

 private:
  std::vector<std::pair<std::string, std::shared_ptr<clsIDInfo>>> records_;
};

}  // namespace QUARLO::Veldra::Formulo
