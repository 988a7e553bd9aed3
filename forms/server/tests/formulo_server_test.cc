#include <gtest/gtest.h>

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
using QUARLO::Veldra::Formulo::IID___XFDef;
using QUARLO::Veldra::Formulo::IID___XFDefEarlier;
using QUARLO::Veldra::Formulo::IID__XFDef;
using QUARLO::Veldra::Formulo::IID__XFDefEarlier;

std::string ModulePath() { return QUARLO::Veldra::TestSupport::BuildLibrary("Formulo.so"); }

class FormuloServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.Environment().Set("VELDRA_FOLDER_43", dir_);  // the common documents
    ASSERT_TRUE(Succeeded(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
  QUARLO::Veldra::TestSupport::PrivateSystem system_{"forms2-com"};
  const std::string dir_ = system_.path();
};

TEST_F(FormuloServerTest, CreatedByProgIdAfterRegistrationAndUsedWithoutWindows) {
  CLSID clsid;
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
  EXPECT_EQ(form->QueryInterface(IID__XFDefEarlier, &earlier), S_OK);
  EXPECT_EQ(earlier, static_cast<void*>(form));
  form->Release();

  VARIANT_BOOL flag = VARIANT_FALSE;
  int32_t status = -1;
  BSTR text;
  EXPECT_EQ(form->get_SaveOnOK(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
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
  EXPECT_EQ(form->Release(), 0u);

  EXPECT_EQ(CallDllUnregisterServer(ModulePath()), S_OK);
  EXPECT_EQ(CLSIDFromProgID("Formulo.XFDef", &clsid), CO_E_CLASSSTRING);
}

// A host's sink of the form's events; it may change the end code.
class Sink final : public ObjectBase<__XFDef> {
 public:
  Sink() : ObjectBase(kInterfaces) {}
  HRESULT EndDialog(int16_t* result) override {
    log.push_back("EndDialog " + std::to_string(*result));
    return S_OK;
  }
  HRESULT Notify(IUnknown*, _EventInfo* e) override {
    BSTR id;
    (void)e->get_Id(&id);
    log.push_back("Notify " + id);
    return S_OK;
  }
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
  static constexpr Entry kInterfaces[] = {Gives<IUnknown>(IID_IUnknown)};
};

TEST_F(FormuloServerTest, TheFormsEventsReachTheSinksAdvisedAtItsConnectionPoint) {
  ASSERT_EQ(CallDllRegisterServer(ModulePath()), S_OK) << CoLastErrorText();
  _XFDef* form = nullptr;
  ASSERT_EQ(CoCreateInstance(QUARLO::Veldra::Formulo::CLSID_XFDef, nullptr, CLSCTX_INPROC_SERVER,
                             IID__XFDef, reinterpret_cast<void**>(&form)),
            S_OK)
      << CoLastErrorText();
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(
      form->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
      S_OK);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID__XFDef, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(container->FindConnectionPoint(IID___XFDefEarlier, &point), S_OK);
  point->Release();
  ASSERT_EQ(container->FindConnectionPoint(IID___XFDef, &point), S_OK);
  IID source{};
  EXPECT_EQ(point->GetConnectionInterface(&source), S_OK);
  EXPECT_TRUE(source == IID___XFDef);

  auto* stranger = new Stranger;
  stranger->AddRef();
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
  EXPECT_EQ(form->show(&flag), S_OK);
  EXPECT_EQ(sink->log, (std::vector<std::string>{"EndDialog 0"}));

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  point->Release();
  container->Release();
  EXPECT_EQ(form->Release(), 0u);
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(CallDllUnregisterServer(ModulePath()), S_OK);
}

}  // namespace
