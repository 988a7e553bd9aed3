/*
 * Shows a modal form through a COM form engine and carries values between XML trees and the form's
 * instance document. ShowForm loads the attribute definition, the form definition and the instance
 * in that order, attaches an event sink, shows the form and returns 1 with the edited document, 0
 * when it was not accepted, or -1 with a reason. FormInstance builds an instance tree from a
 * definition and known values, and MergeEditedValues writes an edited tree back into a target.
 * Scope objects release COM references on every return path.
 */
#include "outside_ui/editorui/dialog_form.h"

#include <pugixml.hpp>

#include "forms/server/xfdef_interface.h"
#include "platform/com/connection_points.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ServiceEditorUI {
namespace {

namespace Com = Platform::Com;
using Formulo::__XFDef;
using Formulo::_EventInfo;
using Formulo::_XFDef;

// Keeps how the form ended: its EndDialog result (-1 accepted, 0 otherwise).
class EndOfDialog final : public Com::ObjectBase<__XFDef> {
 public:
  EndOfDialog() : ObjectBase(kInterfaces) {}
  // A missing result counts as not accepted, and if the event came more than once the last one
  // would decide.
  Com::HRESULT EndDialog(int16_t* nResult) override {
    ended_ = true;
    accepted_ = nResult != nullptr && *nResult != 0;
    return Com::S_OK;
  }
  Com::HRESULT Notify(Com::IUnknown*, _EventInfo*) override { return Com::S_OK; }
  Com::HRESULT SetClientCtrlFocus(int16_t) override { return Com::S_OK; }
  Com::HRESULT Apply() override { return Com::S_OK; }
  [[nodiscard]] bool Accepted() const { return ended_ && accepted_; }

 private:
  static constexpr Entry kInterfaces[] = {Gives<__XFDef>(Com::IID_IUnknown),
                                          Gives<__XFDef>(Formulo::IID___XFDef)};
  bool ended_ = false;
  bool accepted_ = false;
};

// Releases a COM reference when the scope ends.
template <typename T>
class Held {
 public:
  Held() = default;
  ~Held() {
    if (p != nullptr) p->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // Public so that its address can be handed to calls that return a reference. Fill it once only:
  // overwriting it would not release the earlier reference.
  T* p = nullptr;
};

// The thread in COM for the scope (left again when this scope entered it).
class ComScope {
 public:
  ComScope() : result_(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    // Entering also succeeds when the thread was already in COM, and that too needs its matching
    // exit. A failed entry, as with another threading model, must not be balanced.
    if (Com::Succeeded(result_)) Com::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  Com::HRESULT result_;
};

std::string FormStatus(_XFDef& form) {
  int32_t id = 0;
  Com::BSTR text;
  (void)form.get_StatusId(&id);
  (void)form.get_StatusString(&text);
  return text.empty() ? "status " + std::to_string(id) : text + " (status " + std::to_string(id) + ")";
}

// Loads one document (as text) into the form; false with the reason when it leaves a status
// behind (the documents are texts, so no companion file can).
bool Put(_XFDef& form, Com::HRESULT (_XFDef::*put)(const Com::BSTR&), const std::string& text,
         const char* what, std::string* failure) {
  (void)(form.*put)(text);
  // The form's own status decides whether the document was taken; the result of the call is not
  // used.
  int32_t status = 0;
  (void)form.get_StatusId(&status);
  if (status == 0) return true;
  *failure = std::string("the form does not take its ") + what + ": " + FormStatus(form);
  return false;
}

}  // namespace

std::string FormFolder() {
  return GeneralUtilityLib::GetDefinitionsFolder() + "ServiceEditorUI\\";
}

int ShowForm(const FormRequest& request, std::string* edited, std::string* failure) {
  edited->clear();
  failure->clear();
  // Declared before the held references: locals are destroyed in reverse order, so each Release
  // runs before the thread leaves COM.
  const ComScope com;
  Com::CLSID clsid;
  if (Com::CLSIDFromProgID(Formulo::kXFDefProgId, &clsid) != Com::S_OK) {
    *failure = std::string("the form engine (") + Formulo::kXFDefProgId + ") is not registered";
    return -1;
  }
  Held<_XFDef> form;
  if (Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_INPROC_SERVER, Formulo::IID__XFDef,
                            reinterpret_cast<void**>(&form.p)) != Com::S_OK) {
    *failure = "the form engine cannot be created: " + Com::CoLastErrorText();
    return -1;
  }
  (void)form.p->put_SaveOnOK(Com::VARIANT_FALSE);
  (void)form.p->put_AllowPopups(Com::VARIANT_TRUE);
  (void)form.p->put_Modeless(Com::VARIANT_FALSE);
  if (!Put(*form.p, &_XFDef::put_XADef, request.attributeDefinition, "attribute definition",
           failure) ||
      !Put(*form.p, &_XFDef::put_XFDef, request.formDefinition, "form definition", failure)) {
    return -1;
  }
  // The form reads the read-only setting as it takes the instance.
  if (request.readOnly) {
    Com::VARIANT_BOOL set = Com::VARIANT_FALSE;
    (void)form.p->setProperty("READONLY", "True", &set);
  }
  std::string instance = request.instance;
  // Without an instance the form makes its own default document, which needs the definitions
  // loaded above.
  if (instance.empty()) (void)form.p->CreateDefaultXml(&instance);
  if (!Put(*form.p, &_XFDef::put_InputXml, instance, "instance document", failure)) {
    return -1;
  }

  Held<Com::IConnectionPointContainer> container;
  Held<Com::IConnectionPoint> point;
  if (form.p->QueryInterface(Com::IID_IConnectionPointContainer,
                             reinterpret_cast<void**>(&container.p)) != Com::S_OK ||
      container.p->FindConnectionPoint(Formulo::IID___XFDef, &point.p) != Com::S_OK) {
    *failure = "the form engine raises no dialog events";
    return -1;
  }
  Held<EndOfDialog> end;
  end.p = new EndOfDialog;
  // This is the reference that the holder releases at the end of the scope.
  end.p->AddRef();
  uint32_t cookie = 0;
  if (point.p->Advise(end.p, &cookie) != Com::S_OK) {
    *failure = "the form engine refuses the dialog's event sink";
    return -1;
  }
  // The form is not modeless, so the call lasts until it closes and the sink has its answer before
  // Accepted is read.
  Com::VARIANT_BOOL shown = Com::VARIANT_FALSE;
  (void)form.p->show(&shown);
  (void)point.p->Unadvise(cookie);
  if (shown == Com::VARIANT_FALSE) {
    *failure = "the form cannot be shown: " + FormStatus(*form.p);
    return -1;
  }
  // Closing without acceptance is not a failure: both output texts stay empty.
  if (!end.p->Accepted()) return 0;
  (void)form.p->get_UpdatedXml(edited);
  if (edited->empty()) {
    *failure = "the form gave no edited document: " + FormStatus(*form.p);
    return -1;
  }
  return 1;
}

// The definition tree sets the structure and the values tree only supplies text; elements found
// only in values are left out. With a = 1 and b = 2 in attributes and only a = 5 in values, the
// target gets a = 5 and b = 2. A value that is present but empty stays empty.
void FormInstance(const pugi::xml_node& attributes, const pugi::xml_node& values,
                  pugi::xml_node target) {
  bool hasElements = false;
  for (pugi::xml_node child : attributes.children()) {
    if (child.type() != pugi::node_element) continue;
    hasElements = true;
    FormInstance(child, values ? values.child(child.name()) : pugi::xml_node(),
                 target.append_child(child.name()));
  }
  if (hasElements) return;
  target.text().set(values ? values.text().get() : attributes.text().get());
}

// Target elements that edited does not mention are kept, and missing ones are appended. Matching
// is by name and takes the first hit, so sibling names need to be unique.
void MergeEditedValues(const pugi::xml_node& edited, pugi::xml_node target) {
  bool hasElements = false;
  for (pugi::xml_node child : edited.children()) {
    if (child.type() != pugi::node_element) continue;
    hasElements = true;
    pugi::xml_node place = target.child(child.name());
    if (!place) place = target.append_child(child.name());
    MergeEditedValues(child, place);
  }
  // Text is written at leaves only, and an empty edited leaf clears the target's text.
  if (!hasElements) target.text().set(edited.text().get());
}

}  // namespace QUARLO::Veldra::ServiceEditorUI
