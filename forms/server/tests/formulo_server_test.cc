/*
 * Drives the form server through its COM interfaces alone: a test registers the built module,
 * creates an XFDef object, hands it definition and instance documents, and reads the outcome from
 * status values, documents, events and controls. The fixture supplies a private system and an
 * initialised apartment. Sink turns the events it receives into text entries a test can compare,
 * while Stranger plays the object a connection point must refuse. Registration has to precede
 * creation, and the zero counts expected from the final Release calls show that no reference was
 * left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "forms/server/xfdef_interface.h"
#include "platform/com/connection_points.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"

namespace {

using namespace QUARLO::Veldra::Platform::Com;
using QUARLO::Veldra::Formulo::__XFDef;
using QUARLO::Veldra::Formulo::_EventInfo;
using QUARLO::Veldra::Formulo::_XFDef;
using QUARLO::Veldra::Formulo::_XFDefControl;
using QUARLO::Veldra::Formulo::IID___XFDef;
using QUARLO::Veldra::Formulo::IID___XFDefEarlier;
using QUARLO::Veldra::Formulo::IID__XFDef;
using QUARLO::Veldra::Formulo::IID__XFDefControl;
using QUARLO::Veldra::Formulo::IID__XFDefEarlier;

std::string ModulePath() { return QUARLO::Veldra::TestSupport::BuildLibrary("Formulo.so"); }

class FormuloServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.Environment()
        .Set("VELDRA_FOLDER_43", dir_)                            // the common documents
        .Set("VELDRA_FOLDER_26", system_.Folder("appdata"));  // recent folders and references
    // A fatal failure here makes the framework skip the test body, so no test creates objects
    // without an apartment.
    ASSERT_TRUE(Succeeded(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
  // A new form object of the registered class, or null.
  static _XFDef* NewForm() {
    _XFDef* form = nullptr;
    // EXPECT is needed because the ASSERT macros return void and cannot stand in a function that
    // returns a pointer. The caller therefore asserts that the result is not null, and owns the
    // reference it gets.
    EXPECT_EQ(CoCreateInstance(QUARLO::Veldra::Formulo::CLSID_XFDef, nullptr, CLSCTX_INPROC_SERVER,
                               IID__XFDef, reinterpret_cast<void**>(&form)),
              S_OK)
        << CoLastErrorText();
    return form;
  }
  // The form's connection point container, or null.
  static IConnectionPointContainer* ContainerOf(_XFDef* form) {
    // The successful query adds a reference that the caller must release; otherwise the form's
    // last Release would not reach 0.
    IConnectionPointContainer* container = nullptr;
    EXPECT_EQ(
        form->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
        S_OK);
    return container;
  }
  // Must stay declared before dir_, which is initialised from it.
  QUARLO::Veldra::TestSupport::PrivateSystem system_{"forms2-com"};
  const std::string dir_ = system_.path();
};

TEST_F(FormuloServerTest, CreatedByProgIdAfterRegistrationAndUsedWithoutWindows) {
  CLSID clsid;
  // Checked before registration, so that the later success can only come from
  // CallDllRegisterServer.
  EXPECT_EQ(CLSIDFromProgID("Formulo.XFDef", &clsid), CO_E_CLASSSTRING);
  ASSERT_EQ(CallDllRegisterServer(ModulePath()), S_OK) << CoLastErrorText();
  ASSERT_EQ(CLSIDFromProgID("Formulo.XFDef", &clsid), S_OK);
  EXPECT_TRUE(clsid == QUARLO::Veldra::Formulo::CLSID_XFDef);

  _XFDef* form = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__XFDef,
                             reinterpret_cast<void**>(&form)),
            S_OK)
      << CoLastErrorText();
  void* earlier = nullptr;
  // The earlier identifier has to yield the very same pointer. The query took a second reference,
  // which the Release on form below gives back.
  EXPECT_EQ(form->QueryInterface(IID__XFDefEarlier, &earlier), S_OK);
  EXPECT_EQ(earlier, static_cast<void*>(form));
  form->Release();

  VARIANT_BOOL flag = VARIANT_FALSE;
  int32_t status = -1;
  BSTR text;
  EXPECT_EQ(form->get_SaveOnOK(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // The definition makes A a required INT with 5 as its default, and the input then supplies "x".
  // Validate still answers S_OK: the failure shows in its result and in the status pair.
  // CreateDefaultXml draws on the definition and not on the input, hence 5 and not x.
  EXPECT_EQ(form->put_XADef("<R><A A_TYPE_=\"INT\" A_REQUIRED_=\"1\">5</A></R>"), S_OK);
  EXPECT_EQ(form->put_InputXml("<R><A>x</A></R>"), S_OK);
  EXPECT_EQ(form->Validate(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(form->get_StatusId(&status), S_OK);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(form->get_StatusString(&text), S_OK);
  EXPECT_EQ(text, "Illegal value detected for A. (INT) value required");
  EXPECT_EQ(form->CreateDefaultXml(&text), S_OK);
  EXPECT_EQ(text, "<R><A>5</A></R>");
  EXPECT_EQ(form->get_width(nullptr), E_POINTER);
  // Zero here means that the extra reference taken through the earlier identifier was balanced.
  EXPECT_EQ(form->Release(), 0u);

  EXPECT_EQ(CallDllUnregisterServer(ModulePath()), S_OK);
  EXPECT_EQ(CLSIDFromProgID("Formulo.XFDef", &clsid), CO_E_CLASSSTRING);
}

// A host's sink of the form's events; it may change the end code.
class Sink final : public ObjectBase<__XFDef> {
 public:
  Sink() : ObjectBase(kInterfaces) {}
  // Logs the end code and leaves it as it came, so the form's own code stands.
  HRESULT EndDialog(int16_t* result) override {
    log.push_back("EndDialog " + std::to_string(*result));
    return S_OK;
  }
  // Builds one entry from the record's Id and Name, and adds the control's text when the sender is
  // a control, as in "Notify name OnChange from South".
  HRESULT Notify(IUnknown* sender, _EventInfo* e) override {
    BSTR id;
    BSTR name;
    (void)e->get_Id(&id);
    (void)e->get_Name(&name);
    std::string entry = "Notify " + id + " " + name;
    _XFDefControl* control = nullptr;
    // The null test must come first, as a sender may be absent. A successful query adds a
    // reference, which is released once the text has been read.
    if (sender != nullptr &&
        sender->QueryInterface(IID__XFDefControl, reinterpret_cast<void**>(&control)) == S_OK) {
      BSTR text;
      (void)control->get_Text(&text);
      entry += " from " + text;
      control->Release();
    }
    log.push_back(entry);
    return S_OK;
  }
  // Leaves no entry, so a focus call cannot upset a test that compares the whole log.
  HRESULT SetClientCtrlFocus(int16_t) override { return S_OK; }
  HRESULT Apply() override {
    log.push_back("Apply");
    return S_OK;
  }
  std::vector<std::string> log;

 private:
  static constexpr Entry kInterfaces[] = {Gives<__XFDef>(IID_IUnknown),
                                          Gives<__XFDef>(IID___XFDef)};
};

// An object that gives no event interface.
class Stranger final : public ObjectBase<IUnknown> {
 public:
  Stranger() : ObjectBase(kInterfaces) {}

 private:
  // With IUnknown as the sole entry, a query for the event interface fails, which is what makes
  // Advise refuse this object.
  static constexpr Entry kInterfaces[] = {Gives<IUnknown>(IID_IUnknown)};
};

TEST_F(FormuloServerTest, TheFormsEventsReachTheSinksAdvisedAtItsConnectionPoint) {
  ASSERT_EQ(CallDllRegisterServer(ModulePath()), S_OK) << CoLastErrorText();
  _XFDef* form = NewForm();
  ASSERT_NE(form, nullptr);
  IConnectionPointContainer* container = ContainerOf(form);
  ASSERT_NE(container, nullptr);
  IConnectionPoint* point = nullptr;
  // Points are found by event interface. IID__XFDef, with two underscores, is the form's own
  // interface and has no point; IID___XFDef, with three, is the event interface and has one.
  EXPECT_EQ(container->FindConnectionPoint(IID__XFDef, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(container->FindConnectionPoint(IID___XFDefEarlier, &point), S_OK);
  // This reference must go before the next search overwrites the pointer.
  point->Release();
  ASSERT_EQ(container->FindConnectionPoint(IID___XFDef, &point), S_OK);
  IID source{};
  EXPECT_EQ(point->GetConnectionInterface(&source), S_OK);
  EXPECT_TRUE(source == IID___XFDef);

  // A new object starts with no reference counted, so AddRef takes the one that the matching
  // Release gives back and that destroys the object.
  auto* stranger = new Stranger;
  stranger->AddRef();
  // Starts at a value other than 0 so that the check below proves a refused Advise clears the
  // cookie.
  uint32_t cookie = 99;
  EXPECT_EQ(point->Advise(stranger, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  stranger->Release();
  auto* sink = new Sink;
  sink->AddRef();
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);

  // Shown modal with nobody at the keyboard (and no desktop), the dialog is closed as a user
  // would close it.
  system_.Environment().Unset("DISPLAY").Unset("WAYLAND_DISPLAY");
  VARIANT_BOOL flag = VARIANT_FALSE;
  EXPECT_EQ(form->put_XADef("<R><A>1</A></R>"), S_OK);
  EXPECT_EQ(form->put_XFDef("<R><xfd_header CAPTION=\"R\"/><A/></R>"), S_OK);
  EXPECT_EQ(form->put_InputXml("<R><A>2</A></R>"), S_OK);
  // Modeless is not set, so show returns only after the dialog has closed and the log is complete
  // by then. Closing without accepting gives end code 0.
  EXPECT_EQ(form->show(&flag), S_OK);
  EXPECT_EQ(sink->log, (std::vector<std::string>{"EndDialog 0"}));

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie is good for one Unadvise; the second call finds no connection under it.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  point->Release();
  container->Release();
  // Point and container are released first, so this is the last reference to the form. The sink's
  // zero on the next line then shows that the connection kept no hold on it.
  EXPECT_EQ(form->Release(), 0u);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(CallDllUnregisterServer(ModulePath()), S_OK);
}

// A host reaches the controls of a shown form: GetControl gives the control of an identifier,
// whose text and enabled state it reads and changes, and each Notify names its sender.
TEST_F(FormuloServerTest, AHostReachesTheControlsOfAShownForm) {
  ASSERT_EQ(CallDllRegisterServer(ModulePath()), S_OK) << CoLastErrorText();
  system_.Environment().Unset("DISPLAY").Unset("WAYLAND_DISPLAY");
  _XFDef* form = NewForm();
  ASSERT_NE(form, nullptr);
  IConnectionPointContainer* container = ContainerOf(form);
  ASSERT_NE(container, nullptr);
  IConnectionPoint* point = nullptr;
  ASSERT_EQ(container->FindConnectionPoint(IID___XFDef, &point), S_OK);
  auto* sink = new Sink;
  sink->AddRef();
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);

  // A marker that is never dereferenced: finding null afterwards proves that GetControl wrote the
  // result even though it found nothing.
  IUnknown* none = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(form->GetControl("@name", &none), S_OK);  // no form shown yet
  EXPECT_EQ(none, nullptr);
  VARIANT_BOOL flag = VARIANT_FALSE;
  EXPECT_EQ(form->get_Enabled(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  EXPECT_EQ(form->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(form->get_Enabled(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // Enabled again before the form is shown, because the test goes on to type into its controls.
  EXPECT_EQ(form->put_Enabled(VARIANT_TRUE), S_OK);

  // The attributes carry their element's name as a prefix: Name_ID_ gives the element Name the
  // identifier "name", which GetControl takes as "@name".
  EXPECT_EQ(form->put_XADef("<R><Name Name_ID_=\"name\">x</Name><Size Size_ID_=\"size\" "
                            "Size_TYPE_=\"BOOL\">no</Size></R>"),
            S_OK);
  EXPECT_EQ(form->put_XFDef("<R><xfd_header CAPTION=\"R\"/><Name/><Size/></R>"), S_OK);
  EXPECT_EQ(form->put_InputXml("<R><Name>North</Name><Size>no</Size></R>"), S_OK);
  // Without this, show would return only after the dialog had closed, and there would be no live
  // control left to reach.
  EXPECT_EQ(form->put_Modeless(VARIANT_TRUE), S_OK);
  ASSERT_EQ(form->show(&flag), S_OK);
  ASSERT_EQ(flag, VARIANT_TRUE);

  IUnknown* unknown = nullptr;
  // An unknown identifier is not an error: the answer is S_OK with a null pointer, so a host must
  // test the pointer as well.
  EXPECT_EQ(form->GetControl("@nowhere", &unknown), S_OK);
  EXPECT_EQ(unknown, nullptr);
  ASSERT_EQ(form->GetControl("@name", &unknown), S_OK);
  ASSERT_NE(unknown, nullptr);
  _XFDefControl* name = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID__XFDefControl, reinterpret_cast<void**>(&name)), S_OK);
  // The query added its own reference, so the one from GetControl can go; from here name alone
  // keeps the control.
  unknown->Release();
  BSTR text;
  EXPECT_EQ(name->get_TypeName(&text), S_OK);
  EXPECT_EQ(text, "TextBox");
  EXPECT_EQ(name->get_Name(&text), S_OK);
  EXPECT_EQ(text, "ctrl_txt");
  EXPECT_EQ(name->get_Text(&text), S_OK);
  EXPECT_EQ(text, "North");
  int32_t window = 0;
  EXPECT_EQ(name->get_hWnd(&window), S_OK);
  EXPECT_NE(window, 0);
  // Setting the text is typing it: the form stores the value and tells the host, naming the
  // control.
  sink->log.clear();
  EXPECT_EQ(name->put_Text("South"), S_OK);
  // Searches for the entry instead of comparing the whole log, so other events raised by the
  // change do no harm. The entry ends in "South", so the control already holds the new text when
  // the host is told.
  EXPECT_NE(std::find(sink->log.begin(), sink->log.end(), "Notify name OnChange from South"),
            sink->log.end())
      << testing::PrintToString(sink->log);
  EXPECT_EQ(name->put_Enabled(VARIANT_FALSE), S_OK);
  EXPECT_EQ(name->get_Enabled(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(name->get_Text(nullptr), E_POINTER);

  // Saved through the host, the typed text is in the document; once the form is gone the
  // control answers E_FAIL.
  EXPECT_EQ(form->Save("", &flag), S_OK);
  EXPECT_EQ(form->get_UpdatedXml(&text), S_OK);
  EXPECT_NE(std::string(text).find("<Name>South</Name>"), std::string::npos) << text;
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  point->Release();
  container->Release();
  // Reaches 0 although name is still held: a control's reference does not keep the form alive.
  EXPECT_EQ(form->Release(), 0u);
  EXPECT_EQ(name->get_Text(&text), E_FAIL);
  EXPECT_EQ(name->Release(), 0u);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(CallDllUnregisterServer(ModulePath()), S_OK);
}

}  // namespace
