/*
 * Pins down the value types under the COM layer: GUID parsing, formatting, comparison and hashing,
 * then HRESULT codes, their conversion from Win32 errors and their texts. The two tests share no
 * state and need no apartment.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace QUARLO::Veldra::Platform::Com {
namespace {

TEST(ComGuidTest, ParseAndFormat) {
  struct Case {
    const char* text;
    bool ok;
    const char* formatted;
  };
  // Input may be lower case or lack braces, while output is braced upper case. Refused are a digit
  // too few or too many, a wrong separator, the non-hex G, a closing brace without an opening one,
  // and empty text.
  for (const Case& c : {
           Case{"{2933BF90-7B36-11D2-B20E-00C04F983E60}", true,
                "{2933BF90-7B36-11D2-B20E-00C04F983E60}"},
           Case{"2933bf90-7b36-11d2-b20e-00c04f983e60", true,
                "{2933BF90-7B36-11D2-B20E-00C04F983E60}"},
           Case{"{00000000-0000-0000-C000-000000000046}", true,
                "{00000000-0000-0000-C000-000000000046}"},
           Case{"{2933BF90-7B36-11D2-B20E-00C04F983E6}", false, ""},
           Case{"{2933BF90-7B36-11D2-B20E-00C04F983E600}", false, ""},
           Case{"{2933BF90+7B36-11D2-B20E-00C04F983E60}", false, ""},
           Case{"{2933BF9G-7B36-11D2-B20E-00C04F983E60}", false, ""},
           Case{"2933BF90-7B36-11D2-B20E-00C04F983E60}", false, ""},
           Case{"", false, ""},
       }) {
    GUID g;
    EXPECT_EQ(ParseGuid(c.text, &g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(FormatGuid(g), c.formatted) << c.text;
    }
  }
  constexpr GUID dom = GuidLiteral("{2933BF90-7B36-11D2-B20E-00C04F983E60}");
  static_assert(dom.Data1 == 0x2933BF90 && dom.Data2 == 0x7B36 && dom.Data3 == 0x11D2);
  // Data4 keeps the last two groups as bytes in text order: B20E-00C04F983E60 starts with B2 and
  // ends with 60.
  static_assert(dom.Data4[0] == 0xB2 && dom.Data4[7] == 0x60);
  EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
  EXPECT_FALSE(IID_IUnknown == IID_IClassFactory);
  EXPECT_TRUE(IID_IUnknown < IID_IClassFactory);
  // The repeated IID must hash and compare equal, so three entries leave two.
  std::unordered_set<GUID, GuidHash> set{IID_IUnknown, IID_IClassFactory, IID_IUnknown};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ComHResultTest, ValuesAndTexts) {
  EXPECT_EQ(static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
  EXPECT_EQ(static_cast<uint32_t>(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
  EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_TRUE(Succeeded(S_FALSE));
  EXPECT_TRUE(Failed(E_FAIL));
  // Zero means success and must not be wrapped into a failure code.
  EXPECT_EQ(HResultFromWin32(0), S_OK);
  // 126 is 0x7E, placed in the low bits of 0x80070000.
  EXPECT_EQ(static_cast<uint32_t>(HResultFromWin32(126)), 0x8007007Eu);
  // A value that is already a failing HRESULT passes through unchanged.
  EXPECT_EQ(HResultFromWin32(static_cast<uint32_t>(E_FAIL)), E_FAIL);
  EXPECT_EQ(HResultText(E_NOINTERFACE), "No such interface supported");
  EXPECT_EQ(HResultText(REGDB_E_CLASSNOTREG), "Class not registered");
  EXPECT_FALSE(HResultText(HResultFromWin32(5)).empty());
  // An unknown code gives an empty text, so callers need a fallback of their own.
  EXPECT_EQ(HResultText(MakeHResult(0x8ABC0001)), "");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com
