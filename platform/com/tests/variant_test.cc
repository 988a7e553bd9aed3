/*
 * Runs VariantChangeType over a table of conversions, then tests in-place conversion and reference
 * counting on their own. Each table row converts into a prefilled destination, so a success can be
 * compared with the expected value and a failure can be shown to have changed nothing. Probe
 * exposes its count, so the tests can read how many references the VARIANT values hold after a
 * copy, a move, a clear or a conversion.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace QUARLO::Veldra::Platform::Com {
namespace {

// A tiny object that counts its references.
class Probe final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  // Unlike the objects IUnknown describes, this one does not delete itself at 0, so a test can
  // keep it on the stack.
  uint32_t Release() override { return --refs; }
  // Starts at 1 for the test's own reference; whatever is above that belongs to VARIANT values.
  uint32_t refs = 1;
};

// The expected value is compared only when hr is S_OK, so failing rows simply carry an empty
// VARIANT.
struct Conversion {
  VARIANT from;
  VARTYPE to;
  uint16_t flags;
  HRESULT hr;
  VARIANT expected;
};

TEST(ComVariantTest, ChangeTypeTable) {
  // The real-to-integer rows pin half-to-even rounding: 2.5 gives 2, 3.5 gives 4 and -2.5 gives
  // -2. Text "2.5" is read as a real first and so rounds the same way.
  const Conversion cases[] = {
      {VARIANT::I4(42), VT_BSTR, 0, S_OK, VARIANT::Bstr("42")},
      {VARIANT::I4(-7), VT_R8, 0, S_OK, VARIANT::R8(-7)},
      {VARIANT::R8(2.5), VT_I4, 0, S_OK, VARIANT::I4(2)},
      {VARIANT::R8(3.5), VT_I4, 0, S_OK, VARIANT::I4(4)},
      {VARIANT::R8(-2.5), VT_I2, 0, S_OK, VARIANT::I2(-2)},
      {VARIANT::R8(0.1), VT_BSTR, 0, S_OK, VARIANT::Bstr("0.1")},
      {VARIANT::R8(1e20), VT_BSTR, 0, S_OK, VARIANT::Bstr("1E+20")},
      {VARIANT::R8(1234567.0), VT_BSTR, 0, S_OK, VARIANT::Bstr("1234567")},
      {VARIANT::I4(300), VT_UI1, 0, DISP_E_OVERFLOW, VARIANT()},
      {VARIANT::I4(-1), VT_UI4, 0, DISP_E_OVERFLOW, VARIANT()},
      {VARIANT::R8(1e300), VT_R4, 0, DISP_E_OVERFLOW, VARIANT()},
      {VARIANT::R8(1e300), VT_I8, 0, DISP_E_OVERFLOW, VARIANT()},
      {VARIANT::R8(NAN), VT_I4, 0, DISP_E_OVERFLOW, VARIANT()},
      {VARIANT::Bstr(" 17 "), VT_I4, 0, S_OK, VARIANT::I4(17)},
      {VARIANT::Bstr("+2.75"), VT_R8, 0, S_OK, VARIANT::R8(2.75)},
      {VARIANT::Bstr("2.5"), VT_I4, 0, S_OK, VARIANT::I4(2)},
      {VARIANT::Bstr("12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::Bstr(""), VT_R8, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::Bstr("True"), VT_BOOL, 0, S_OK, VARIANT::Bool(true)},
      {VARIANT::Bstr("false"), VT_BOOL, 0, S_OK, VARIANT::Bool(false)},
      {VARIANT::Bstr("0"), VT_BOOL, 0, S_OK, VARIANT::Bool(false)},
      {VARIANT::Bstr("maybe"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::Bool(true), VT_BSTR, 0, S_OK, VARIANT::Bstr("-1")},
      {VARIANT::Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, VARIANT::Bstr("True")},
      {VARIANT::Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, VARIANT::Bstr("False")},
      {VARIANT::Bool(true), VT_I4, 0, S_OK, VARIANT::I4(-1)},
      {VARIANT::I4(5), VT_BOOL, 0, S_OK, VARIANT::Bool(true)},
      {VARIANT(), VT_I4, 0, S_OK, VARIANT::I4(0)},
      {VARIANT(), VT_BSTR, 0, S_OK, VARIANT::Bstr("")},
      {VARIANT::Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::I4(1), VT_NULL, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::Date(45000.5), VT_BSTR, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::Date(45000.5), VT_R8, 0, S_OK, VARIANT::R8(45000.5)},
      {VARIANT::Error(E_FAIL), VT_I4, 0, DISP_E_TYPEMISMATCH, VARIANT()},
      {VARIANT::I4(1), 99, 0, DISP_E_BADVARTYPE, VARIANT()},
  };
  for (const Conversion& c : cases) {
    // A failing conversion must leave this text in place, which the else branch checks.
    VARIANT out = VARIANT::Bstr("untouched");
    EXPECT_EQ(VariantChangeType(&out, c.from, c.flags, c.to), c.hr)
        << "from vt " << c.from.vt() << " to " << c.to;
    if (c.hr == S_OK) {
      EXPECT_TRUE(out == c.expected)
          << "from vt " << c.from.vt() << " to " << c.to << " got '" << out.BstrValue() << "' "
          << out.IntegerValue() << " " << out.DoubleValue();
    } else {
      EXPECT_EQ(out.BstrValue(), "untouched");
    }
  }
}

TEST(ComVariantTest, ConvertsInPlace) {
  VARIANT v = VARIANT::Bstr("12");
  // Destination and source are the same object here, so the text has to be read before the result
  // overwrites it.
  ASSERT_EQ(VariantChangeType(&v, v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt(), VT_I4);
  EXPECT_EQ(v.IntegerValue(), 12);
}

TEST(ComVariantTest, InterfacesHoldReferences) {
  Probe probe;
  {
    VARIANT a = VARIANT::Unknown(&probe);
    EXPECT_EQ(probe.refs, 2u);
    // A copy takes its own reference (2 to 3), while the move below hands one over and leaves the
    // count at 3.
    VARIANT b = a;
    EXPECT_EQ(probe.refs, 3u);
    VARIANT c = std::move(b);
    EXPECT_EQ(probe.refs, 3u);
    EXPECT_EQ(c.UnknownValue(), &probe);
    c.Clear();
    EXPECT_EQ(probe.refs, 2u);
    VARIANT d = VARIANT::Dispatch(&probe);
    VARIANT e;
    // The result holds a second reference beside the one in d. The failed conversion to text that
    // follows leaves e as it is.
    ASSERT_EQ(VariantChangeType(&e, d, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(e.vt(), VT_UNKNOWN);
    EXPECT_EQ(VariantChangeType(&e, d, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  }
  // Leaving the block destroyed a, d and e, which held the remaining references, so only the
  // initial one is left.
  EXPECT_EQ(probe.refs, 1u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com
