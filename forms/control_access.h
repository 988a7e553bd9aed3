// The default property of a generated control as text: what scripts, events and refreshes read
// and write without knowing the control's kind.
// Not thread-safe: works on controls of the calling thread's window system.
#pragma once

#include <string>

#include "platform/ui/window.h"

namespace QUARLO::Veldra::Formulo {

// Text box and combo box: the text; list box: the selected entry's text; check box: its value
// ("0", "1" or "2"); button, label and frame: the caption; any other control: its window text.
[[nodiscard]] std::string DefaultPropertyText(const Platform::Ui::Window& control);

// Sets the default property: the text of text and combo boxes (a dropdown list selects the entry
// of that text, nothing when it has none), the value of a check box (a number; not a number: 0),
// the caption of buttons, labels and frames. False when the control has no such property.
bool SetDefaultProperty(Platform::Ui::Window& control, const std::string& text);

}  // namespace QUARLO::Veldra::Formulo
