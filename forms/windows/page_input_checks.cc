// The dialog page's entry checks when a control is left.
#include <string>

#include "forms/control_tag.h"
#include "forms/value_conversion.h"
#include "forms/windows/page.h"

namespace QUARLO::Veldra::Formulo {

bool xmlWin::CheckCtrlValue(Platform::Ui::Window& control) {
  if (m_clsGlobals == nullptr || control.Tag().empty()) return false;
  const auto kind = ParseInteger(xMain::GetTagField(control.Tag(), kTagKind, nullptr), 0, 100);
  if (!kind) return false;
  // The full date and time tests apply: the flag that relaxes them is cleared around the test.
  const bool visible = m_clsGlobals->gxfdVisible;
  m_clsGlobals->gxfdVisible = false;
  const bool valid =
      xMain::IsValidValue(control.WindowText(), static_cast<int32_t>(*kind), *m_clsGlobals);
  m_clsGlobals->gxfdVisible = visible;
  return !valid;
}

}  // namespace QUARLO::Veldra::Formulo
