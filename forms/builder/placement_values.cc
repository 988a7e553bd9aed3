// Placement values of a control and its description label: left, top, width and height, with the
// control kept right of the widest description of its column.
#include <cmath>
#include <cstdlib>

#include "forms/builder/builder_numbers.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/system_helpers.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Window;

int32_t XFDef::PowerOfTwo(int16_t n) { return static_cast<int32_t>(std::pow(2.0, n)); }

void XFDef::ApplyPlacement(Window* label, Window& control, const std::string& value,
                           int16_t& labelWidth, int32_t index, int32_t ctrlClass,
                           const std::string& parents, bool groupMode, int32_t flags,
                           bool* applied) {
  (void)ctrlClass;
  *applied = false;
  double number = 0;
  if (value.empty() || !BuilderNumbers::Leading(value, &number) || std::trunc(number) == -1) {
    return;
  }
  *applied = true;
  const int32_t n = static_cast<int32_t>(std::trunc(number));
  double left = control.Left();
  double top = control.Top();
  // Controls and labels lie in the page's control container and count from its origin (the
  // container itself rests below the tab headers).
  const double containerLeft = 0;
  const double containerTop = 0;
  if (label != nullptr) {
    left = containerLeft + TwipsX(n);
    top = containerTop + TwipsY(n);
  }
  const bool checkBox = ToUpper(control.TypeName()) == "CHECKBOX";
  switch (index) {
    case 0: {
      if (label != nullptr) label->SetLeft(containerLeft + TwipsX(n));
      double x = labelWidth + left;
      std::string key = kCommonColumnKey;
      if (groupMode) {
        std::string parent;
        if (xMain::GetParentPath(&parent, parents)) {
          key = parent.size() > 1 ? parent.substr(0, parent.size() - 1) : parent;
        }
      }
      int16_t pad = 0;
      if (clsColumnWidths && clsColumnWidths->getPadLen(key, static_cast<int16_t>(n), &pad)) {
        x = left + TwipsX(pad);
      }
      if (!checkBox) {
        control.SetLeft(x);
      } else if (label != nullptr) {
        label->SetLeft(TwipsX(n) - TwipsX(2));
        control.SetLeft(label->Left());
        if ((flags & kLayoutWidth) == 0) control.SetWidth(x - label->Left() + TwipsX(13));
      }
      break;
    }
    case 1:
      if (label != nullptr) label->SetTop(containerTop + TwipsY(n));
      control.SetTop(top);
      break;
    case 2:
      if (!checkBox || (flags & kLayoutWidth) != 0) control.SetWidth(TwipsX(std::abs(n)));
      break;
    case 3:
      if (std::string(control.TypeName()) != "ComboBox") control.SetHeight(TwipsY(std::abs(n)));
      break;
    default:
      break;
  }
}

}  // namespace QUARLO::Veldra::Formulo
