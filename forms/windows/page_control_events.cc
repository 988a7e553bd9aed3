// The dialog page's control events and the write-back of edited values.
#include "forms/windows/page.h"

namespace QUARLO::Veldra::Formulo {

void xmlWin::ctrl_cb_ns_LostFocus(int16_t index) { (void)index; }

}  // namespace QUARLO::Veldra::Formulo
