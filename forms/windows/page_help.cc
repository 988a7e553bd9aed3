// The dialog page's help key and relays: Ctrl+F1 opens the form's compiled help file at the topic
// of the active control; the list view's clicks go on to the form object.
#include <exception>
#include <string>
#include <vector>

#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/windows/page.h"
#include "platform/base/debug_output.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

void xmlWin::procHandleHelp() {
  try {
    if (m_clsGlobals == nullptr) return;
    const std::string file = m_clsGlobals->sz_hdr_hlpName;
    if (file.empty()) return;
    const std::vector<std::string> parts = SplitText(file, ".");
    if (parts.size() < 2 || !EqualsNoCase(parts.back(), "CHM")) return;
    Platform::Ui::Window* active = ActiveControl();
    if (active == nullptr) return;
    std::string command = "hh.exe " + file;
    if (!active->Tag().empty()) {
      // A Tag whose kind is no number is no control of the builder's.
      if (!ParseInteger(xMain::GetTagField(active->Tag(), kTagKind, nullptr), INT32_MIN,
                        INT32_MAX)) {
        throw std::runtime_error("kind");
      }
      const std::string topic = xMain::GetTagField(active->Tag(), kTagHelp, nullptr);
      if (topic.empty()) return;
      if (!EqualsNoCase(topic, file)) command += "::/" + topic + ".htm";
    }
    (void)Platform::Ui::OpenHelp(System(), command, file);
  } catch (const std::exception&) {
    Platform::OutputDebugString("Error at procHandleHelp");
  }
}

}  // namespace QUARLO::Veldra::Formulo
