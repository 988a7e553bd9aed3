/*
 * Carries out what event scripts ask of their form. A call arrives at Invoke, or an assignment at
 * PutProperty, as a member name with script values; the name is matched, the values are converted
 * and the typed method runs. GetControl turns an "@id" into a wrapper that shares the registration
 * record, and the wrapper then works on the control through its window handle or control object.
 * Script edits to check boxes and text boxes mark the form changed. A name that matches nothing
 * ends in a ScriptError.
 */
#include "forms/script_object.h"

#include <exception>

#include "forms/control_access.h"
#include "forms/form_object.h"
#include "forms/form_strings.h"
#include "forms/system_helpers.h"
#include "forms/value_conversion.h"
#include "platform/script/value.h"
#include "platform/ui/controls.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Script::ScriptError;
using Platform::Script::Value;
using Platform::Xml::Node;

namespace {

// A missing argument and one that cannot become text both read as empty, so a short call still
// runs: MessageBox with one argument gets an empty title and falls back to the standard one.
std::string ArgText(const std::vector<Value>& args, size_t index) {
  if (index >= args.size()) return "";
  try {
    return args[index].ToString();
  } catch (const ScriptError&) {
    return "";
  }
}

// Falls back to false as ArgText falls back to empty: Disabled with only an id passes false.
bool ArgFlag(const std::vector<Value>& args, size_t index) {
  if (index >= args.size()) return false;
  try {
    return args[index].ToBoolean();
  } catch (const ScriptError&) {
    return false;
  }
}

Platform::Ui::ComboBox* ComboOf(const clsIDInfo& info) {
  // The kind test is what makes the static_cast below valid; other controls give nullptr.
  if (info.ctrl_ == nullptr || info.ctrl_->GetKind() != Platform::Ui::Kind::kComboBox) {
    return nullptr;
  }
  return static_cast<Platform::Ui::ComboBox*>(info.ctrl_);
}

}  // namespace

bool IsControlReference(std::string_view id, std::string* key) {
  // "@A" has two characters and yields the key "A"; a lone "@" is refused and leaves *key
  // untouched.
  if (id.size() < 2 || id.front() != '@') return false;
  *key = std::string(id.substr(1));
  return true;
}

// ----- SharedClass -----

std::shared_ptr<Platform::Script::IHostObject> SharedClass::GetControl(
    const std::string& id) const {
  std::string key;
  if (form_ == nullptr || !IsControlReference(id, &key)) return nullptr;
  // getType strips the "@" itself and so takes the whole id, while the registry lookup below takes
  // the bare key.
  const std::string word = getType(id);
  // The lookup's result is not checked, so a wrapper can hold an empty record; the wrappers
  // therefore test info_ before using it.
  std::shared_ptr<clsIDInfo> info;
  (void)form_->Globals().gclsID->getInfo(key, &info);
  if (word == "COMBOBOX" || word == "COMBOBOX_NS") {
    return std::make_shared<clsEvntComboBox>(form_, info);
  }
  if (word == "CHECKBOX") return std::make_shared<clsEvntCheckBox>(form_, info);
  // A command shares the text box wrapper, so its Name also reads "TEXTBOX".
  if (word == "TEXTBOX" || word == "COMMAND") return std::make_shared<clsEnvtTextBox>(form_, info);
  return nullptr;
}

void SharedClass::MessageBox(const std::string& prompt, const std::string& title) const {
  const std::string shown = title.empty() ? modCom::LoadResText(111) + ": XADef" : title;
  ShowMessageBox(prompt, kMbOk | kMbIconInformation, shown);
}

std::string SharedClass::getType(const std::string& id) const {
  std::string key;
  if (form_ == nullptr || !IsControlReference(id, &key)) return "";
  return form_->Globals().gclsID->getType(key);
}

void SharedClass::Disabled(const std::string& id, bool flag) const {
  std::string key;
  if (form_ == nullptr || !IsControlReference(id, &key)) return;
  clsID& registry = *form_->Globals().gclsID;
  // The page is set anew on each call and before Disabled, because show() builds a new page for
  // every showing.
  registry.page = form_->PageForm();
  registry.Disabled(key, flag);
}

std::string SharedClass::getValueOf(const std::string& reference, bool displayed) const {
  if (form_ == nullptr) return "";
  std::string key;
  // A control reference is answered by the registry alone, even if nothing is found; displayed has
  // an effect only on this route.
  if (IsControlReference(reference, &key)) {
    std::string value;
    bool found = false;
    form_->Globals().gclsID->getValueOf(key, &value, displayed, &found);
    return found ? value : "";
  }
  // The path comes from a script and may be malformed; an exception from the selection becomes an
  // empty result instead of stopping the script.
  try {
    const auto& xml = form_->Globals().xml;
    if (!xml || reference.empty()) return "";
    const Node node = xml->SelectSingleNode(reference);
    return node.IsNull() ? std::string() : node.Text();
  } catch (const std::exception&) {
    return "";
  }
}

Value SharedClass::Invoke(std::string_view name, std::vector<Value>& args) {
  // An unsupported control still returns an object value, holding a null pointer, rather than
  // raising an error.
  if (EqualsNoCase(name, "GetControl")) return Value::Object(GetControl(ArgText(args, 0)));
  if (EqualsNoCase(name, "MessageBox")) {
    MessageBox(ArgText(args, 0), ArgText(args, 1));
    return Value();
  }
  if (EqualsNoCase(name, "getType")) return Value::String(getType(ArgText(args, 0)));
  if (EqualsNoCase(name, "Disabled")) {
    Disabled(ArgText(args, 0), ArgFlag(args, 1));
    return Value();
  }
  if (EqualsNoCase(name, "getValueOf")) {
    return Value::String(getValueOf(ArgText(args, 0), ArgFlag(args, 1)));
  }
  throw ScriptError(Platform::Script::Errors::kNoSuchMember);
}

// ----- Wrappers -----

void ControlWrapper::MarkFormChanged() const {
  if (form_ == nullptr) return;
  clssGlobals_& g = form_->Globals();
  g.g_bIsDirty = true;
  // The handle is 0 when there is no save button; the changed flag is then the only mark.
  if (g.gWndSaveBtn != 0) (void)Platform::Ui::EnableWindow(g.gWndSaveBtn, true);
}

int32_t clsEvntComboBox::ListIndex() const {
  // -1 stands for a missing record and for a control that is no combo box.
  Platform::Ui::ComboBox* combo = info_ ? ComboOf(*info_) : nullptr;
  return combo != nullptr ? combo->ListIndex() : -1;
}

void clsEvntComboBox::ListIndex(int32_t index) {
  if (!info_ || info_->hCtrlWnd == 0) return;
  (void)Platform::Ui::SendMessage(info_->hCtrlWnd, Platform::Ui::Msg::kCbSetCurSel,
                                  static_cast<uintptr_t>(index), 0);
  // Setting the selection by message sends no change notification, so the page's reaction has to
  // be started here.
  if (form_ != nullptr) form_->UpdateCtrlWithEvent(*info_);
}

int32_t clsEvntComboBox::ListCount() const {
  if (!info_ || info_->hCtrlWnd == 0) return 0;
  return static_cast<int32_t>(
      Platform::Ui::SendMessage(info_->hCtrlWnd, Platform::Ui::Msg::kCbGetCount, 0, 0));
}

int32_t clsEvntComboBox::FindString(const std::string& text) const {
  if (!info_ || info_->hCtrlWnd == 0 || info_->ctrl_ == nullptr) return -1;
  const std::string tag = info_->ctrl_->Tag();
  // A start index of -1 searches the whole list from the top. The message matches beginnings
  // regardless of case: with "Alpha" and "Beta" in the list, "Be" gives 1 and "x" gives -1. The
  // text is first brought into display form, since that is what the list is compared in.
  return static_cast<int32_t>(Platform::Ui::SendMessage(
      info_->hCtrlWnd, Platform::Ui::Msg::kCbFindString, static_cast<uintptr_t>(-1),
      xMain::ConvertDecimalSeparator(&tag, text, true)));
}

int32_t clsEvntComboBox::FindStringExact(const std::string& text) const {
  if (!info_ || info_->hCtrlWnd == 0 || info_->ctrl_ == nullptr) return -1;
  const std::string tag = info_->ctrl_->Tag();
  // Unlike FindString, the whole entry must match: with "Alpha" and "Beta", "Be" gives -1 and
  // "beta" gives 1.
  return static_cast<int32_t>(Platform::Ui::SendMessage(
      info_->hCtrlWnd, Platform::Ui::Msg::kCbFindStringExact, static_cast<uintptr_t>(-1),
      xMain::ConvertDecimalSeparator(&tag, text, true)));
}

Value clsEvntComboBox::Invoke(std::string_view name, std::vector<Value>& args) {
  if (EqualsNoCase(name, "Name")) return Value::String(Name());
  if (EqualsNoCase(name, "ListIndex")) return Value::Long(ListIndex());
  if (EqualsNoCase(name, "ListCount")) return Value::Long(ListCount());
  if (EqualsNoCase(name, "FindString")) return Value::Long(FindString(ArgText(args, 0)));
  if (EqualsNoCase(name, "FindStringExact")) return Value::Long(FindStringExact(ArgText(args, 0)));
  throw ScriptError(Platform::Script::Errors::kNoSuchMember);
}

void clsEvntComboBox::PutProperty(std::string_view name, const std::vector<Value>& args,
                                  const Value& value) {
  (void)args;
  // ListIndex is the one member that can be assigned; the others are read through Invoke.
  if (!EqualsNoCase(name, "ListIndex")) throw ScriptError(Platform::Script::Errors::kNoSuchMember);
  ListIndex(value.ToLong());
}

void clsEvntCheckBox::Value(int32_t value) {
  if (!info_ || info_->hCtrlWnd == 0) return;
  // The check box's own Value: the Click it raises stores the value as a person's click does,
  // so that what the script ticked is saved.
  Platform::Ui::Window* control = info_->ctrl_;
  // SetValue is used only if the control object still owns the recorded window and really is a
  // check box. Otherwise the state is set by message, which changes the mark but raises no Click.
  if (control != nullptr && control->hWnd() == info_->hCtrlWnd &&
      control->GetKind() == Platform::Ui::Kind::kCheckBox) {
    static_cast<Platform::Ui::CheckBox*>(control)->SetValue(static_cast<int16_t>(value));
  } else {
    (void)Platform::Ui::SendMessage(info_->hCtrlWnd, Platform::Ui::Msg::kBmSetCheck,
                                    static_cast<uintptr_t>(value), 0);
  }
  MarkFormChanged();
}

Platform::Script::Value clsEvntCheckBox::Invoke(std::string_view name,
                                                std::vector<Platform::Script::Value>& args) {
  (void)args;
  // Value can be assigned but not read, so reading it ends in the error below.
  if (EqualsNoCase(name, "Name")) return Platform::Script::Value::String(Name());
  throw ScriptError(Platform::Script::Errors::kNoSuchMember);
}

void clsEvntCheckBox::PutProperty(std::string_view name,
                                  const std::vector<Platform::Script::Value>& args,
                                  const Platform::Script::Value& value) {
  (void)args;
  if (!EqualsNoCase(name, "Value")) throw ScriptError(Platform::Script::Errors::kNoSuchMember);
  Value(value.ToLong());
}

std::string clsEnvtTextBox::Value() const {
  if (!info_ || info_->ctrl_ == nullptr) return "";
  const std::string tag = info_->ctrl_->Tag();
  // The last argument gives the direction: false turns displayed text into stored form, true in
  // the setter does the reverse. The control's tag steers both.
  return xMain::ConvertDecimalSeparator(&tag, Platform::Ui::GetWindowText(info_->hCtrlWnd), false);
}

void clsEnvtTextBox::Value(const std::string& value) {
  if (!info_ || info_->ctrl_ == nullptr) return;
  const std::string tag = info_->ctrl_->Tag();
  (void)Platform::Ui::SendMessage(info_->hCtrlWnd, Platform::Ui::Msg::kSetText, 0,
                                  xMain::ConvertDecimalSeparator(&tag, value, true));
  MarkFormChanged();
}

Platform::Script::Value clsEnvtTextBox::Invoke(std::string_view name,
                                               std::vector<Platform::Script::Value>& args) {
  (void)args;
  if (EqualsNoCase(name, "Name")) return Platform::Script::Value::String(Name());
  // An empty name means the object used without a member, so a script can read the wrapper itself
  // as its text.
  if (EqualsNoCase(name, "Value") || name.empty()) return Platform::Script::Value::String(Value());
  throw ScriptError(Platform::Script::Errors::kNoSuchMember);
}

void clsEnvtTextBox::PutProperty(std::string_view name,
                                 const std::vector<Platform::Script::Value>& args,
                                 const Platform::Script::Value& value) {
  (void)args;
  if (!EqualsNoCase(name, "Value") && !name.empty()) {
    throw ScriptError(Platform::Script::Errors::kNoSuchMember);
  }
  // A value that cannot become text raises its error in the script here, unlike in ArgText, and
  // the control keeps its old text.
  Value(value.ToString());
}

}  // namespace QUARLO::Veldra::Formulo
