/*
 * Looks up controls by identifier, then locks them or reads their values through the record found.
 * Records sit in one vector that AddID appends to and getInfo scans from the front, so a lookup
 * takes linear time. getType, Disabled and getValueOf go through getInfo and then use the record's
 * class code or control pointer. Disabled and getValueOf catch standard exceptions, so a failing
 * control ends the call quietly instead of reaching the caller.
 */
#include "forms/control_registry.h"

#include <exception>

#include "forms/atom_table.h"
#include "forms/form_strings.h"
#include "forms/value_conversion.h"
#include "platform/ui/controls.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::ComboBox;
using Platform::Ui::Kind;
using Platform::Ui::Window;

// Frames (code 10) have no case here and give "UNKNOWN", like an undefined code.
const char* ControlTypeWord(int32_t ctrlType) {
  switch (ctrlType) {
    case kCtrlTextBox:
      return "TEXTBOX";
    case kCtrlComboBox:
      return "COMBOBOX";
    case kCtrlComboBoxNS:
      return "COMBOBOX_NS";
    case kCtrlCheckBox:
      return "CHECKBOX";
    case kCtrlListBox:
      return "LISTBOX";
    case kCtrlListBoxNS:
      return "LISTBOX_NS";
    case kCtrlCommand:
      return "COMMAND";
    default:
      return "UNKNOWN";
  }
}

// The scan keeps identifiers unique: once "Depth" is registered, adding "DEPTH" returns false and
// the first record stays.
bool clsID::AddID(const std::string& id, std::shared_ptr<clsIDInfo> info) {
  for (const auto& [key, record] : records_) {
    if (EqualsNoCase(key, id)) return false;
  }
  records_.emplace_back(id, std::move(info));
  return true;
}

// On a miss *info keeps its earlier content, so test the result before using it.
bool clsID::getInfo(const std::string& id, std::shared_ptr<clsIDInfo>* info) const {
  for (const auto& [key, record] : records_) {
    if (EqualsNoCase(key, id)) {
      *info = record;
      return true;
    }
  }
  return false;
}

std::string clsID::getType(const std::string& id) const {
  std::shared_ptr<clsIDInfo> info;
  if (!getInfo(id, &info)) return "";
  return ControlTypeWord(info->ctrlType_);
}

void clsID::Disabled(const std::string& id, bool flag) {
  std::shared_ptr<clsIDInfo> info;
  // The page is taken and cleared before any check, so it serves one call even when that call
  // returns early.
  Platform::Ui::Form* form = page;
  page = nullptr;
  try {
    if (!getInfo(id, &info) || info->ctrl_ == nullptr) return;
    Window& control = *info->ctrl_;
    const Platform::Ui::Colour face = Platform::Ui::GetSysColor(Platform::Ui::kColorBtnFace);
    if (control.GetKind() == Kind::kTextBox) {
      static_cast<Platform::Ui::TextBox&>(control).SetLocked(flag);
    } else if (control.GetKind() == Kind::kComboBox) {
      static_cast<ComboBox&>(control).SetLocked(flag);
    } else {
      return;  // no Locked property
    }
    control.SetBackColor(face);
    if (form == nullptr) return;
    // Finds the page's control by window handle; the first text or combo box that matches is
    // recoloured, and the search stops there.
    for (Window* candidate : form->Controls()) {
      const Kind kind = candidate->GetKind();
      if ((kind != Kind::kTextBox && kind != Kind::kComboBox) ||
          candidate->hWnd() != info->hCtrlWnd) {
        continue;
      }
      candidate->SetBackColor(flag ? face : Platform::Ui::GetSysColor(Platform::Ui::kColorWindow));
      break;
    }
  } catch (const std::exception&) {
  }
}

void clsID::getValueOf(const std::string& id, std::string* value, bool displayed,
                       bool* found) const {
  *found = false;
  std::shared_ptr<clsIDInfo> info;
  try {
    if (!getInfo(id, &info) || info->ctrl_ == nullptr) return;
    Window& control = *info->ctrl_;
    std::string text;
    switch (info->ctrlType_) {
      case kCtrlTextBox:
        text = control.WindowText();
        break;
      case kCtrlComboBox:
      case kCtrlComboBoxNS: {
        auto& combo = static_cast<ComboBox&>(control);
        if (combo.Edit() != nullptr) {
          text = combo.Text();
        } else {
          const int32_t index = combo.ListIndex();
          if (index < 0) return;  // a dropdown list without selection
          text = combo.List(index);
          const int32_t data = combo.ItemData(index);
          std::string atom;
          // Entry data from 1 to 65535 is tried as an atom. Data of 0 or 70000, or a failed atom
          // lookup, keeps the shown text. The upper bound also keeps the 16-bit cast from cutting
          // off bits.
          if (!displayed && data > 0 && data <= 0xFFFF &&
              GetAtomName(static_cast<uint16_t>(data), &atom)) {
            text = atom;
          }
        }
        // Text from the first NUL character on is dropped.
        const size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        break;
      }
      case kCtrlCheckBox:
        text = std::to_string(static_cast<Platform::Ui::CheckBox&>(control).Value());
        break;
      // List boxes and commands end here: they report success with an empty text.
      default:
        text.clear();
        break;
    }
    if (info->ctrlType_ == kCtrlTextBox || info->ctrlType_ == kCtrlComboBox ||
        info->ctrlType_ == kCtrlComboBoxNS) {
      const std::string tag = control.Tag();
      text = xMain::ConvertDecimalSeparator(&tag, text, false);
    }
    *value = text;
    *found = true;
  } catch (const std::exception&) {
    *found = false;
  }
}

}  // namespace QUARLO::Veldra::Formulo
