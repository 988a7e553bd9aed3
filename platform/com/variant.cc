/*
 * Implements a tagged value that has separate slots for integer, real, text and interface, and
 * converts such values between types. Slots that a type does not use stay zero or empty, which
 * lets equality compare them all without looking at the tag. A conversion first settles equal
 * types, interface targets and sources that cannot convert, then text output; what remains is read
 * into a Number and fitted to the target. Interface references are taken by the copy constructor
 * and the Unknown factory, handed over by moves and given back in Clear.
 */
#include "platform/com/variant.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/base/text_case.h"

namespace QUARLO::Veldra::Platform::Com {

namespace {

// VT_BOOL is left out although it also lives in the integer slot: its text form and its conversion
// differ, so callers test for it separately.
bool IsIntegerType(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// Both bounds are inclusive. VT_UI8 stops at INT64_MAX because values are stored as int64_t. The
// default case serves VT_I8, since the caller has already rejected types that are not integers.
void IntegerRange(VARTYPE vt, int64_t* lo, int64_t* hi) {
  switch (vt) {
    case VT_I1:
      *lo = INT8_MIN, *hi = INT8_MAX;
      break;
    case VT_UI1:
      *lo = 0, *hi = UINT8_MAX;
      break;
    case VT_I2:
      *lo = INT16_MIN, *hi = INT16_MAX;
      break;
    case VT_UI2:
      *lo = 0, *hi = UINT16_MAX;
      break;
    case VT_I4:
    case VT_INT:
      *lo = INT32_MIN, *hi = INT32_MAX;
      break;
    case VT_UI4:
    case VT_UINT:
      *lo = 0, *hi = UINT32_MAX;
      break;
    case VT_UI8:
      *lo = 0, *hi = INT64_MAX;
      break;
    default:
      *lo = INT64_MIN, *hi = INT64_MAX;
      break;
  }
}

// A number read from a value: exact integer or real.
struct Number {
  // Tells which of the two fields below holds the number. The zero defaults also serve as the
  // value of VT_EMPTY.
  bool real = false;
  int64_t i = 0;
  double d = 0;
};

std::string Trim(const std::string& s) {
  // The casts below keep bytes above 127 from reaching isspace as negative values, for which it is
  // undefined. Text made only of spaces gives an empty string.
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool ParseNumber(const std::string& text, Number* n) {
  std::string t = Trim(text);
  // std::from_chars does not accept a leading plus sign, so "+2.75" is parsed as "2.75".
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty()) return false;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  int64_t i = 0;
  // Integers are tried first so that large ones keep every digit instead of passing through a
  // double. The parse must reach the end of the text: "2.5" stops at the point and is retried as a
  // real, and "12abc" fails both ways. An integer too large for int64_t is also retried as a real.
  if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
    n->real = false;
    n->i = i;
    return true;
  }
  double d = 0;
  if (auto r = std::from_chars(first, last, d); r.ec == std::errc() && r.ptr == last) {
    n->real = true;
    n->d = d;
    return true;
  }
  return false;
}

HRESULT ToNumber(const VARIANT& v, Number* n) {
  const VARTYPE vt = v.vt();
  // Leaves n untouched, so the caller must pass a fresh Number for an empty value to count as 0.
  if (vt == VT_EMPTY) return S_OK;
  if (IsIntegerType(vt) || vt == VT_BOOL) {
    n->i = v.IntegerValue();
    return S_OK;
  }
  if (vt == VT_R4 || vt == VT_R8 || vt == VT_DATE) {
    n->real = true;
    n->d = v.DoubleValue();
    return S_OK;
  }
  if (vt == VT_BSTR) return ParseNumber(v.BstrValue(), n) ? S_OK : DISP_E_TYPEMISMATCH;
  return DISP_E_TYPEMISMATCH;
}

// The precision counts significant digits, and trailing zeros are dropped: 0.1 gives "0.1". Large
// magnitudes switch to an exponent, so 1e20 is written as "1e+20" and then upper-cased to "1E+20".
std::string FormatReal(double d, int precision) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, precision);
  std::string s(buffer, r.ptr);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

VARIANT::~VARIANT() { Clear(); }

VARIANT::VARIANT(const VARIANT& other)
    : vt_(other.vt_),
      integer_(other.integer_),
      real_(other.real_),
      text_(other.text_),
      object_(other.object_) {
  // Both values now point to the same object, and each will release it once.
  if (object_ != nullptr) object_->AddRef();
}

VARIANT::VARIANT(VARIANT&& other) noexcept
    : vt_(std::exchange(other.vt_, VT_EMPTY)),
      integer_(std::exchange(other.integer_, 0)),
      real_(std::exchange(other.real_, 0)),
      text_(std::move(other.text_)),
      object_(std::exchange(other.object_, nullptr)) {
  // A moved-from std::string has an unspecified value, while an empty VARIANT must have no text
  // for equality to work.
  other.text_.clear();
}

VARIANT& VARIANT::operator=(const VARIANT& other) {
  if (this != &other) {
    // The copy takes its reference before the old one is released, so an object held by both sides
    // cannot reach a count of 0 in between.
    VARIANT copy(other);
    *this = std::move(copy);
  }
  return *this;
}

VARIANT& VARIANT::operator=(VARIANT&& other) noexcept {
  // Without this test, moving a value onto itself would clear it first and lose it.
  if (this != &other) {
    Clear();
    vt_ = std::exchange(other.vt_, VT_EMPTY);
    integer_ = std::exchange(other.integer_, 0);
    real_ = std::exchange(other.real_, 0);
    text_ = std::move(other.text_);
    other.text_.clear();
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

void VARIANT::Clear() {
  // The slot is emptied before Release runs, so nothing that Release sets off can find the old
  // pointer here.
  if (IUnknown* o = std::exchange(object_, nullptr); o != nullptr) o->Release();
  vt_ = VT_EMPTY;
  integer_ = 0;
  real_ = 0;
  text_.clear();
}

VARIANT VARIANT::Null() {
  VARIANT v;
  v.vt_ = VT_NULL;
  return v;
}

VARIANT VARIANT::Integer(VARTYPE vt, int64_t value) {
  VARIANT v;
  // The value is stored without a range check; VariantChangeType checks it against IntegerRange
  // before calling this.
  if (IsIntegerType(vt)) {
    v.vt_ = vt;
    v.integer_ = value;
  }
  return v;
}

VARIANT VARIANT::I2(int16_t v) { return Integer(VT_I2, v); }
VARIANT VARIANT::I4(int32_t v) { return Integer(VT_I4, v); }
VARIANT VARIANT::I8(int64_t v) { return Integer(VT_I8, v); }
VARIANT VARIANT::UI1(uint8_t v) { return Integer(VT_UI1, v); }
VARIANT VARIANT::UI4(uint32_t v) { return Integer(VT_UI4, v); }

VARIANT VARIANT::R4(float value) {
  VARIANT v;
  v.vt_ = VT_R4;
  v.real_ = value;
  return v;
}

VARIANT VARIANT::R8(double value) {
  VARIANT v;
  v.vt_ = VT_R8;
  v.real_ = value;
  return v;
}

VARIANT VARIANT::Date(double value) {
  VARIANT v = R8(value);
  v.vt_ = VT_DATE;
  return v;
}

VARIANT VARIANT::Bool(bool value) {
  VARIANT v;
  v.vt_ = VT_BOOL;
  v.integer_ = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

VARIANT VARIANT::Bstr(std::string value) {
  VARIANT v;
  v.vt_ = VT_BSTR;
  v.text_ = std::move(value);
  return v;
}

VARIANT VARIANT::Error(HRESULT value) {
  VARIANT v;
  v.vt_ = VT_ERROR;
  v.integer_ = value;
  return v;
}

VARIANT VARIANT::Unknown(IUnknown* value) {
  VARIANT v;
  v.vt_ = VT_UNKNOWN;
  v.object_ = value;
  if (value != nullptr) value->AddRef();
  return v;
}

VARIANT VARIANT::Dispatch(IUnknown* value) {
  // Unknown has already added the reference, so only the tag changes.
  VARIANT v = Unknown(value);
  v.vt_ = VT_DISPATCH;
  return v;
}

// The tags must match, so I4(1) and I8(1) differ. Two NaN values count as equal, which keeps a
// value equal to its own copy. Interfaces are compared by pointer.
bool operator==(const VARIANT& a, const VARIANT& b) {
  return a.vt_ == b.vt_ && a.integer_ == b.integer_ &&
         (a.real_ == b.real_ || (std::isnan(a.real_) && std::isnan(b.real_))) &&
         a.text_ == b.text_ && a.object_ == b.object_;
}

// Since dest may be the source, each branch finishes reading the source before it assigns.
// Failures return before any assignment, which keeps *dest unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT& source, uint16_t flags, VARTYPE vt) {
  if (dest == nullptr) return E_INVALIDARG;
  const VARTYPE from = source.vt();
  if (from == vt) {
    *dest = source;
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY:
      dest->Clear();
      return S_OK;
    case VT_NULL:
    case VT_ERROR:
    case VT_DISPATCH:
      return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
      // The temporary holds its own reference before *dest lets go of its old one, so the object
      // survives even when dest is the source.
      if (from != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      *dest = VARIANT::Unknown(source.UnknownValue());
      return S_OK;
    default:
      break;
  }
  // Comes after the switch so that VT_DISPATCH to VT_UNKNOWN has already been handled.
  if (from == VT_NULL || from == VT_ERROR || from == VT_UNKNOWN || from == VT_DISPATCH) {
    return DISP_E_TYPEMISMATCH;
  }
  const bool knownSource = from == VT_EMPTY || IsIntegerType(from) || from == VT_BOOL ||
                           from == VT_R4 || from == VT_R8 || from == VT_DATE || from == VT_BSTR;
  if (!knownSource) return DISP_E_BADVARTYPE;

  if (vt == VT_BSTR) {
    if (from == VT_DATE) return DISP_E_TYPEMISMATCH;
    std::string text;
    if (from == VT_EMPTY) {
      text.clear();
    } else if (from == VT_BOOL) {
      const bool on = source.IntegerValue() != 0;
      text = (flags & VARIANT_ALPHABOOL) != 0 ? (on ? "True" : "False") : (on ? "-1" : "0");
    } else if (IsIntegerType(from)) {
      text = std::to_string(source.IntegerValue());
    } else {
      // A float is stored widened to double, and more than 7 digits would show the noise: 0.1f
      // would print as 0.100000001490116 with 15.
      text = FormatReal(source.DoubleValue(), from == VT_R4 ? 7 : 15);
    }
    *dest = VARIANT::Bstr(std::move(text));
    return S_OK;
  }

  Number n;
  // Only the two words are handled here. Other text goes on to ToNumber, so "0" becomes false, "5"
  // becomes true and "maybe" is a type mismatch.
  if (vt == VT_BOOL && from == VT_BSTR) {
    const std::string t = Trim(source.BstrValue());
    if (EqualsIgnoringCase(t, "true")) {
      *dest = VARIANT::Bool(true);
      return S_OK;
    }
    if (EqualsIgnoringCase(t, "false")) {
      *dest = VARIANT::Bool(false);
      return S_OK;
    }
  }
  // Must come before ToNumber, which would accept text such as "45000.5" as a plain number.
  if (vt == VT_DATE && from == VT_BSTR) return DISP_E_TYPEMISMATCH;
  if (const HRESULT hr = ToNumber(source, &n); Failed(hr)) return hr;

  if (vt == VT_BOOL) {
    *dest = VARIANT::Bool(n.real ? n.d != 0 : n.i != 0);
    return S_OK;
  }
  if (vt == VT_R8 || vt == VT_DATE || vt == VT_R4) {
    const double d = n.real ? n.d : static_cast<double>(n.i);
    if (vt == VT_R4) {
      // Only finite values can overflow here; infinities and NaN pass through to the float.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
      *dest = VARIANT::R4(static_cast<float>(d));
    } else {
      *dest = vt == VT_DATE ? VARIANT::Date(d) : VARIANT::R8(d);
    }
    return S_OK;
  }
  // Tested after the source has been read, so text that is no number gives DISP_E_TYPEMISMATCH
  // even for an unknown target type.
  if (!IsIntegerType(vt)) return DISP_E_BADVARTYPE;
  int64_t lo = 0, hi = 0;
  IntegerRange(vt, &lo, &hi);
  int64_t value = n.i;
  if (n.real) {
    const double r = std::nearbyint(n.d);  // the default rounding: half to even
    // Protects the cast below, which is undefined outside int64_t. The upper limit is 2^63 with >=
    // because INT64_MAX has no exact double. Narrower types are checked after the cast: 300.0 to
    // VT_UI1 passes here and then fails against 255.
    if (!std::isfinite(r) || r < static_cast<double>(lo) || r >= 9223372036854775808.0) {
      return DISP_E_OVERFLOW;
    }
    value = static_cast<int64_t>(r);
  }
  if (value < lo || value > hi) return DISP_E_OVERFLOW;
  *dest = VARIANT::Integer(vt, value);
  return S_OK;
}

}  // namespace QUARLO::Veldra::Platform::Com
