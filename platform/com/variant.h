// Automation values of COM-lite: BSTR (owned text), VARIANT_BOOL, VARIANT and its conversion.
// Thread-safety: plain values, each owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace QUARLO::Veldra::Platform::Com {

// Text crossing a COM interface: UTF-8, owned by whoever holds it. A method with a BSTR* out
// parameter assigns the caller's string; nothing is allocated or freed by hand.
using BSTR = std::string;

using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R4 = 4;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_ERROR = 10;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;

// VariantChangeType flag: booleans become "True"/"False" instead of "-1"/"0".
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x2;

// A VARIANT: a type tag and a value of that type. Interface values hold a reference. Numbers
// are written and read in the "C" locale (decimal point ".").
class VARIANT {
 public:
  VARIANT() = default;  // VT_EMPTY
  ~VARIANT();
  VARIANT(const VARIANT& other);
  VARIANT(VARIANT&& other) noexcept;
  VARIANT& operator=(const VARIANT& other);
  VARIANT& operator=(VARIANT&& other) noexcept;

  static VARIANT Null();
  static VARIANT I2(int16_t v);
  static VARIANT I4(int32_t v);
  static VARIANT I8(int64_t v);
  static VARIANT UI1(uint8_t v);
  static VARIANT UI4(uint32_t v);
  static VARIANT R4(float v);
  static VARIANT R8(double v);
  static VARIANT Date(double v);  // days since 30 December 1899, the time as the fraction
  static VARIANT Bool(bool v);    // VARIANT_TRUE or VARIANT_FALSE
  static VARIANT Bstr(std::string v);
  static VARIANT Error(HRESULT v);
  static VARIANT Unknown(IUnknown* v);   // VT_UNKNOWN; adds a reference (null allowed)
  static VARIANT Dispatch(IUnknown* v);  // VT_DISPATCH; adds a reference (null allowed)
  // A value of an integer type given by `vt` (VT_I1 .. VT_UINT); VT_EMPTY for another type.
  static VARIANT Integer(VARTYPE vt, int64_t v);

  [[nodiscard]] VARTYPE vt() const { return vt_; }
  // The value of an integer, boolean (-1/0) or error type; 0 for other types. VT_UI8 holds
  // values up to INT64_MAX only.
  [[nodiscard]] int64_t IntegerValue() const { return integer_; }
  // The value of VT_R4, VT_R8 or VT_DATE; 0 for other types.
  [[nodiscard]] double DoubleValue() const { return real_; }
  // The text of VT_BSTR; empty for other types.
  [[nodiscard]] const BSTR& BstrValue() const { return text_; }
  [[nodiscard]] VARIANT_BOOL BoolValue() const { return static_cast<VARIANT_BOOL>(integer_); }
  // The interface of VT_UNKNOWN or VT_DISPATCH (no reference added); null otherwise.
  [[nodiscard]] IUnknown* UnknownValue() const { return object_; }

  // VariantClear: back to VT_EMPTY, releasing an interface.
  void Clear();

  friend bool operator==(const VARIANT& a, const VARIANT& b);

 private:
  VARTYPE vt_ = VT_EMPTY;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  IUnknown* object_ = nullptr;
};

// Converts `source` to type `vt` into *dest (which may be the source itself): numbers between the
// number types (DISP_E_OVERFLOW when out of range; reals round half to even), numbers and booleans
// to text and back (DISP_E_TYPEMISMATCH for text that is no number or boolean), VT_EMPTY to 0, ""
// or false. VT_NULL converts only to itself; VT_ERROR, interfaces (but VT_UNKNOWN from VT_DISPATCH)
// and dates to or from text give DISP_E_TYPEMISMATCH; an unknown `vt` DISP_E_BADVARTYPE.
// *dest is unchanged on failure.
[[nodiscard]] HRESULT VariantChangeType(VARIANT* dest, const VARIANT& source, uint16_t flags,
                                        VARTYPE vt);

}  // namespace QUARLO::Veldra::Platform::Com
