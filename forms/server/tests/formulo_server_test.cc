#include <gtest/gtest.h>

#include <string>

#include "forms/server/xfdef_interface.h"
#include "platform/com/runtime.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"

namespace {

using namespace QUARLO::Veldra::Platform::Com;
using QUARLO::Veldra::Formulo::_XFDef;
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
  EXPECT_EQ(form->show(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  EXPECT_EQ(form->get_StatusId(&status), S_OK);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(form->get_width(nullptr), E_POINTER);
  EXPECT_EQ(form->Release(), 0u);

  EXPECT_EQ(CallDllUnregisterServer(ModulePath()), S_OK);
  EXPECT_EQ(CLSIDFromProgID("Formulo.XFDef", &clsid), CO_E_CLASSSTRING);
}

}  // namespace
