/*
 * Reads and writes a control's main value as text by switching on its kind and casting to the
 * matching class, so callers need not know the kind. The two functions do not cover the same
 * kinds.
 */
#include "forms/control_access.h"

#include <exception>

#include "forms/form_strings.h"
#include "platform/ui/controls.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Kind;

std::string DefaultPropertyText(const Platform::Ui::Window& control) {
  switch (control.GetKind()) {
    case Kind::kCheckBox:
      return std::to_string(static_cast<const Platform::Ui::CheckBox&>(control).Value());
    case Kind::kListBox: {
      const auto& list = static_cast<const Platform::Ui::ListBox&>(control);
      // With no entry selected the index is negative and the text is empty.
      return list.ListIndex() >= 0 ? list.List(list.ListIndex()) : std::string();
    }
    case Kind::kComboBox:
      return static_cast<const Platform::Ui::ComboBox&>(control).Text();
    default:
      return control.WindowText();
  }
}

bool SetDefaultProperty(Platform::Ui::Window& control, const std::string& text) {
  switch (control.GetKind()) {
    case Kind::kTextBox:
      static_cast<Platform::Ui::TextBox&>(control).SetText(text);
      return true;
    case Kind::kComboBox: {
      auto& combo = static_cast<Platform::Ui::ComboBox&>(control);
      if (combo.Style() == Platform::Ui::ComboBox::kDropdownCombo) {
        combo.SetText(text);
      } else {
        // A list without free text can only select an entry it has; otherwise the selection stays,
        // and the call still returns true.
        const int32_t index = combo.FindString(text, -1, true);
        if (index >= 0) combo.SetListIndex(index);
      }
      return true;
    }
    case Kind::kCheckBox: {
      const auto value = ParseInteger(text, 0, 2);
      static_cast<Platform::Ui::CheckBox&>(control).SetValue(value ? static_cast<int16_t>(*value)
                                                                   : 0);
      return true;
    }
    case Kind::kCommandButton:
    case Kind::kLabel:
    case Kind::kFrame:
      control.SetWindowText(text);
      return true;
    // List boxes end up here too: their selected entry can be read as text but not set through
    // this function.
    default:
      return false;
  }
}

}  // namespace QUARLO::Veldra::Formulo
