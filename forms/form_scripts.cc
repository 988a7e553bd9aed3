// Form event scripts (FormObject::DoScript) and the script object.
#include <cmath>
#include <exception>
#include <memory>

#include "forms/form_object.h"
#include "forms/form_strings.h"
#include "forms/script_object.h"
#include "forms/system_helpers.h"
#include "forms/user_locale.h"
#include "forms/window_helpers.h"
#include "platform/base/debug_output.h"
#include "platform/script/script_control.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Script::ScriptControl;
using Platform::Script::ScriptError;
using Platform::Script::Value;
using Platform::Xml::Node;

namespace {

// The whole number a script's answer stands for: its text in the user's locale, read up to the
// first character that cannot belong to a number (only "." separates decimals), rounded half to
// even; 0 for a text without a leading number.
int32_t ResultNumber(const Value& value) {
  // ToString can fail for an answer that has no text form, and such an answer counts as 0.
  std::string text;
  try {
    text = value.ToString();
  } catch (const ScriptError&) {
    return 0;
  }
  if (value.IsNumeric()) {
    // With "," as the user's decimal sign a numeric answer 2.5 becomes "2,5". The scan below stops
    // at the comma and the result is 2. With "." the text stays "2.5" and is rounded as a whole.
    const std::string decimal = CurrentUserLocale().decimal;
    if (!decimal.empty() && decimal != ".") text = ReplaceAll(text, ".", decimal);
  }
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  bool digits = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    ++i;
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      digits = true;
    }
  }
  // A lone sign or a lone point has no digit and gives 0, while ".5" is accepted.
  if (!digits) return 0;
  const double number = std::strtod(text.substr(start, i - start).c_str(), nullptr);
  // 2.5 gives 2 and 3.5 gives 4. A number outside the 32-bit range gives 0 below, since casting it
  // would be undefined.
  const double rounded = std::nearbyint(number);  // the default rounding is half to even
  if (rounded > INT32_MAX || rounded < INT32_MIN) return 0;
  return static_cast<int32_t>(rounded);
}

}  // namespace

// Picks the Script element for the language, loads its code into a fresh script control and
// evaluates the procedure. *status ends as 100 when an answer came back and 0 otherwise. Several
// early returns leave *result as the caller set it, so callers must give it a value first.
void FormObject::DoScript(const std::string& command, const std::string& args, int32_t* status,
                          int32_t* result) {
  *status = 0;
  // "VBScript:Check:CMDBTN" gives three parts. The first two are used, and a third changes nothing
  // here.
  const std::vector<std::string> parts = SplitText(command, ":");
  if (parts.size() < 2) return;
  clssGlobals_& g = *globals_;
  ScriptControl control;
  try {
    // A form without a definition or without scripts answers 1, which ValidateValue takes as a
    // valid value.
    if (!xfdDocument_) {
      *result = 1;
      return;
    }
    const Platform::Xml::NodeList scripts = xfdDocument_->SelectNodes("//Script");
    if (scripts.Length() == 0) {
      *result = 1;
      return;
    }
    Node chosen;
    for (int32_t i = 0; i < scripts.Length(); ++i) {
      const Node s = scripts.Item(i);
      const Node language = s.AttributeNode("language");
      if (language.IsNull()) return;
      if (EqualsNoCase(language.Text(), parts[0])) {
        chosen = s;
        break;
      }
    }
    if (chosen.IsNull()) return;
    // The script gets the same pop-up switch that SetAllowPopups stores for the form.
    control.SetAllowUI(g.gbAllowUI);
    // A script's MsgBox is a message box of the form's window system, as the engine's own are.
    control.SetMessageBoxHandler([](const std::string& prompt, int32_t flags,
                                    const std::string& title) {
      return ShowMessageBox(prompt, flags, title.empty() ? kApplicationTitle : title);
    });
    // The steps stop at the first one that fails, and its description is what control.Error() is
    // asked for below.
    bool ok = control.SetLanguage(parts[0]) &&
              control.AddObject("formulo", std::make_shared<SharedClass>(this), false) &&
              control.AddCode(chosen.Text());
    if (ok) {
      bool found = false;
      // A procedure that the code does not contain is no error: *result becomes 1 and *status
      // stays 0.
      for (const auto& p : control.Procedures()) found = found || EqualsNoCase(p.name, parts[1]);
      if (!found) {
        *result = 1;
        return;
      }
      // args is pasted in as script source, so "Check" with "1, 2" is evaluated as "Check (1, 2)".
      // Text arguments must arrive already quoted for the language.
      const std::string expression = args.empty() ? parts[1] : parts[1] + " (" + args + ")";
      Value answer;
      ok = control.Eval(expression, &answer);
      if (ok) {
        *result = ResultNumber(answer);
        *status = 100;
        return;
      }
    }
    // Reached both when the set-up fails and when the evaluation fails.
    SetStatus(kStatusScriptError, "Script error: " + control.Error().description);
  } catch (const std::exception& e) {
    SetStatus(kStatusScriptError, std::string("Script error: ") + e.what());
  }
  xMain::ShowMessage(g.gszStatusString, kMbIconInformation, g, "Script error: XFDef");
}

// Looks for the Script element that defines the procedure and leaves the run itself to DoScript.
// The search ends at the first match. When no element has the procedure nothing happens, and
// *status and *result keep the caller's values.
void FormObject::doScriptEvent(const std::string& procedure, const std::string& args,
                               int32_t* status, int32_t* result) {
  try {
    if (!xfdDocument_) return;
    const Platform::Xml::NodeList scripts = xfdDocument_->SelectNodes("//Script");
    for (int32_t i = 0; i < scripts.Length(); ++i) {
      const Node s = scripts.Item(i);
      const Node language = s.AttributeNode("language");
      if (language.IsNull()) continue;
      // A new control for each element keeps the procedures of earlier elements out of this list.
      // Code that does not load is passed over without a message.
      ScriptControl probe;
      if (!probe.SetLanguage(language.Text()) || !probe.AddCode(s.Text())) continue;
      for (const auto& p : probe.Procedures()) {
        if (EqualsNoCase(p.name, procedure)) {
          DoScript(language.Text() + ":" + procedure + ":CMDBTN", args, status, result);
          return;
        }
      }
    }
  } catch (const std::exception&) {
  }
}

// Goes the same way a script does: SharedClass finds the definition entry, and its window handle
// is then looked up on the page. The const_cast is needed because SharedClass takes a non-const
// form object.
Platform::Ui::Window* FormObject::GetControl(const std::string& id) const {
  SharedClass script(const_cast<FormObject*>(this));
  // Null here means that the lookup gave no object or one that is not a ControlWrapper.
  const auto wrapper = std::dynamic_pointer_cast<ControlWrapper>(script.GetControl(id));
  if (!wrapper) return nullptr;
  const std::shared_ptr<clsIDInfo>& info = wrapper->IDInfo();
  if (!info) {
    Platform::OutputDebugString("No match for Id @" + id);
    return nullptr;
  }
  Platform::Ui::Form* page = PageForm();
  if (page == nullptr) {
    Platform::OutputDebugString("xmlWin_ is null");
    return nullptr;
  }
  Platform::Ui::Window* control = nullptr;
  // The handle must belong to a window on the current page, otherwise the result is nullptr.
  if (xMain::FindCtrlByHwnd(*page, info->hCtrlWnd, &control)) return control;
  Platform::OutputDebugString("No match for control Id @" + id);
  return nullptr;
}

}  // namespace QUARLO::Veldra::Formulo
