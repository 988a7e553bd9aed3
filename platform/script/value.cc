#include "platform/script/value.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/script/host_object.h"

namespace QUARLO::Veldra::Platform::Script {

namespace {

struct ErrorEntry {
  int32_t number;
  const char* text;
};

// Searched from the top by ErrorText, which also supplies the description for the ScriptError
// constructor that takes only a number. A constant in Errors without a row here, such as
// kHostFailure, gets the fallback text.
constexpr ErrorEntry kErrorTexts[] = {
    {5, "Invalid procedure call or argument"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "This array is fixed or temporarily locked"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {28, "Out of stack space"},
    {35, "Sub or Function not defined"},
    {51, "Internal error"},
    {70, "Permission denied"},
    {91, "Object variable not set"},
    {92, "For loop not initialized"},
    {94, "Invalid use of Null"},
    {424, "Object required"},
    {438, "Object doesn't support this property or method"},
    {450, "Wrong number of arguments or invalid property assignment"},
    {451, "Object not a collection"},
    {457, "This key is already associated with an element of this collection"},
    {500, "Variable is undefined"},
    {501, "Illegal assignment"},
    {1002, "Syntax error"},
    {1005, "Expected '('"},
    {1006, "Expected ')'"},
    {1010, "Expected identifier"},
    {1011, "Expected '='"},
    {1012, "Expected 'If'"},
    {1013, "Expected 'To'"},
    {1014, "Expected 'End'"},
    {1015, "Expected 'Function'"},
    {1016, "Expected 'Sub'"},
    {1017, "Expected 'Then'"},
    {1018, "Expected 'Wend'"},
    {1019, "Expected 'Loop'"},
    {1020, "Expected 'Next'"},
    {1021, "Expected 'Case'"},
    {1022, "Expected 'Select'"},
    {1023, "Expected expression"},
    {1024, "Expected statement"},
    {1025, "Expected end of statement"},
    {1028, "Expected 'While', 'Until' or end of statement"},
    {1032, "Invalid character"},
    {1033, "Unterminated string constant"},
    {1039, "Invalid 'exit' statement"},
    {1040, "Invalid 'for' loop control variable"},
    {1041, "Name redefined"},
    {1044, "Cannot use parentheses when calling a Sub"},
    {1046, "Expected 'In'"},
    {Errors::kTimedOut, "Script execution timed out"},
};

char32_t LowerChar(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // The Latin-1 capitals U+00C0 to U+00DE lie 32 below their small letters. U+00D7 is the
  // multiplication sign in the middle of that range and has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

char32_t UpperChar(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  // U+00F7 is the division sign. U+00DF and U+00FF lie outside the range because their capitals
  // are not in Latin-1, so they stay unchanged.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

bool IsAsciiOnly(std::string_view text) {
  // The loop variable is unsigned because plain char may be signed, and bytes from 0x80 up would
  // then compare as negative.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Days from 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March. (153 * n + 2) / 5 gives the days before month n with March as 0: April
  // gives 155 / 5 = 31, May 308 / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int32_t* year, int32_t* month, int32_t* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399; a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Undoes the March-based count: 0 to 9 become March to December, 10 and 11 become January and
  // February, which belong to the next calendar year.
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  *year = static_cast<int32_t>(y + (m <= 2));
  *month = static_cast<int32_t>(m);
  *day = static_cast<int32_t>(d);
}

// Serial day 0 (30 December 1899) counted from 1970-01-01.
constexpr int64_t kSerialEpoch = -25569;

// Reads digits at text[*pos]; returns false when there are none.
bool ReadInt(std::string_view text, size_t* pos, int32_t* out, size_t max_digits = 9) {
  size_t start = *pos;
  int64_t v = 0;
  // Stopping at max_digits keeps the value within 32 bits, since nine digits reach at most
  // 999999999. Further digits stay unread, and the caller then trips over them where it expects a
  // separator.
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9' &&
         *pos - start < max_digits) {
    v = v * 10 + (text[*pos] - '0');
    ++*pos;
  }
  *out = static_cast<int32_t>(v);
  return *pos > start;
}

void SkipBlanks(std::string_view text, size_t* pos) {
  while (*pos < text.size() && (text[*pos] == ' ' || text[*pos] == '\t')) ++*pos;
}

// "h:mm[:ss] [AM|PM]" from *pos; a fraction of a day.
bool ReadTime(std::string_view text, size_t* pos, double* out) {
  int32_t h = 0, m = 0, s = 0;
  if (!ReadInt(text, pos, &h, 2)) return false;
  if (*pos >= text.size() || text[*pos] != ':') return false;
  ++*pos;
  if (!ReadInt(text, pos, &m, 2)) return false;
  if (*pos < text.size() && text[*pos] == ':') {
    ++*pos;
    if (!ReadInt(text, pos, &s, 2)) return false;
  }
  SkipBlanks(text, pos);
  if (*pos + 1 < text.size() + 1 && text.size() - *pos >= 2) {
    std::string_view rest = text.substr(*pos, 2);
    if (EqualsNoCase(rest, "AM") || EqualsNoCase(rest, "PM")) {
      // With AM or PM the hour must be on the 12-hour clock, so "13:05 PM" is refused.
      if (h < 1 || h > 12) return false;
      const bool pm = EqualsNoCase(rest, "PM");
      // The remainder turns hour 12 into 0 first: 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
      h = h % 12 + (pm ? 12 : 0);
      *pos += 2;
    }
  }
  if (h > 23 || m > 59 || s > 59) return false;
  *out = (h * 3600 + m * 60 + s) / 86400.0;
  return true;
}

bool ValidDate(int32_t y, int32_t m, int32_t d) {
  // The year limits also refuse two-digit years, so no century is ever assumed for them.
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

std::string ErrorText(int32_t number) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.number == number) return e.text;
  }
  return "Unknown runtime error";
}

ScriptError::ScriptError(int32_t n) : number(n), description(ErrorText(n)) {}

ScriptError::ScriptError(int32_t n, std::string d, std::string s)
    : number(n), description(std::move(d)), source(std::move(s)) {}

// ---- Value ----

Value::Value(const Value& other)
    : type_(other.type_),
      integer_(other.integer_),
      real_(other.real_),
      text_(other.text_),
      object_(other.object_) {
  // Clones the array, so that a write through one copy does not show in the other. Items are
  // Values themselves, which clones nested arrays too. A host object is not cloned; both values
  // refer to the same one.
  if (other.array_) array_ = std::make_shared<ScriptArray>(*other.array_);
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The copy is made before anything here is released, because other may be an item of this
    // value's own array. It also leaves this value unchanged if copying throws.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value::~Value() = default;

Value Value::Null() {
  Value v;
  v.type_ = ValueType::kNull;
  return v;
}

Value Value::Boolean(bool b) {
  Value v;
  v.type_ = ValueType::kBoolean;
  v.integer_ = b ? 1 : 0;
  return v;
}

Value Value::Integer(int16_t i) {
  Value v;
  v.type_ = ValueType::kInteger;
  v.integer_ = i;
  return v;
}

Value Value::Long(int32_t i) {
  Value v;
  v.type_ = ValueType::kLong;
  v.integer_ = i;
  return v;
}

Value Value::Whole(int64_t i) {
  // 40000 is above 32767 and becomes a Long; 2^40 does not fit 32 bits and becomes a Double.
  if (i >= INT16_MIN && i <= INT16_MAX) return Integer(static_cast<int16_t>(i));
  if (i >= INT32_MIN && i <= INT32_MAX) return Long(static_cast<int32_t>(i));
  return Double(static_cast<double>(i));
}

Value Value::Double(double d) {
  Value v;
  v.type_ = ValueType::kDouble;
  v.real_ = d;
  return v;
}

Value Value::Date(double serial) {
  Value v;
  v.type_ = ValueType::kDate;
  v.real_ = serial;
  return v;
}

Value Value::String(std::string s) {
  // The limit applies to strings made through this function, so the check sits ahead of the move
  // and an oversized text raises a script error.
  if (s.size() > kMaxTextBytes) throw ScriptError(Errors::kOutOfMemory);
  Value v;
  v.type_ = ValueType::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Object(std::shared_ptr<IHostObject> object) {
  Value v;
  v.type_ = ValueType::kObject;
  v.object_ = std::move(object);
  return v;
}

Value Value::Nothing() { return Object(nullptr); }

Value Value::Array(std::vector<Value> items) {
  auto array = std::make_shared<ScriptArray>();
  // An empty list gives the upper bound -1, meaning one dimension without items, which differs
  // from an unallocated array with no dimensions.
  array->upper.push_back(static_cast<int32_t>(items.size()) - 1);
  array->items = std::move(items);
  return FromArray(std::move(array));
}

Value Value::FromArray(std::shared_ptr<ScriptArray> array) {
  Value v;
  v.type_ = ValueType::kArray;
  // Takes the pointer without cloning, so a caller that keeps its own pointer still shares this
  // array.
  v.array_ = std::move(array);
  return v;
}

bool Value::IsNumeric() const {
  switch (type_) {
    case ValueType::kBoolean:
    case ValueType::kInteger:
    case ValueType::kLong:
    case ValueType::kDouble:
    case ValueType::kDate:
      return true;
    default:
      return false;
  }
}

std::string Value::ToString() const {
  switch (type_) {
    case ValueType::kEmpty:
      return {};
    case ValueType::kNull:
      throw ScriptError(Errors::kInvalidUseOfNull);
    case ValueType::kBoolean:
      return integer_ != 0 ? "True" : "False";
    case ValueType::kInteger:
    case ValueType::kLong:
      return std::to_string(integer_);
    case ValueType::kDouble:
      return FormatNumber(real_);
    case ValueType::kDate:
      return FormatDate(real_);
    case ValueType::kString:
      return text_;
    case ValueType::kObject:
    case ValueType::kArray:
      break;
  }
  throw ScriptError(Errors::kTypeMismatch);
}

double Value::ToDouble() const {
  switch (type_) {
    case ValueType::kEmpty:
      return 0;
    case ValueType::kNull:
      throw ScriptError(Errors::kInvalidUseOfNull);
    case ValueType::kBoolean:
      return integer_ != 0 ? -1 : 0;
    case ValueType::kInteger:
    case ValueType::kLong:
      return integer_;
    case ValueType::kDouble:
    case ValueType::kDate:
      return real_;
    case ValueType::kString: {
      double d = 0;
      // Numbers are tried first. "17.12" is therefore a number, while "17.12.2026" has text left
      // over as a number and is then read as a date.
      if (ParseNumber(text_, &d)) return d;
      if (ParseDate(text_, &d)) return d;
      break;
    }
    case ValueType::kObject:
    case ValueType::kArray:
      break;
  }
  throw ScriptError(Errors::kTypeMismatch);
}

int32_t Value::ToLong() const {
  if (type_ == ValueType::kInteger || type_ == ValueType::kLong) return integer_;
  const double d = RoundHalfEven(ToDouble());
  // The range is checked after rounding, so 2147483647.5 overflows. The negated form also catches
  // NaN, which fails both comparisons.
  if (!(d >= INT32_MIN && d <= INT32_MAX)) throw ScriptError(Errors::kOverflow);
  return static_cast<int32_t>(d);
}

int16_t Value::ToInteger() const {
  const double d = RoundHalfEven(ToDouble());
  // After rounding, 32767.4 fits as 32767, while 32767.5 goes to the even 32768 and overflows.
  if (!(d >= INT16_MIN && d <= INT16_MAX)) throw ScriptError(Errors::kOverflow);
  return static_cast<int16_t>(d);
}

bool Value::ToBoolean() const {
  if (type_ == ValueType::kString) {
    if (EqualsNoCase(text_, "True")) return true;
    if (EqualsNoCase(text_, "False")) return false;
    double d = 0;
    if (ParseNumber(text_, &d)) return d != 0;
    throw ScriptError(Errors::kTypeMismatch);
  }
  return ToDouble() != 0;
}

// ---- Arrays ----

size_t ScriptArray::Offset(const std::vector<int32_t>& indexes) const {
  if (indexes.size() != upper.size()) throw ScriptError(Errors::kSubscriptOutOfRange);
  size_t offset = 0;
  size_t stride = 1;
  for (size_t i = 0; i < indexes.size(); ++i) {
    // Negative indexes must be caught before the cast below, which would turn them into huge
    // offsets.
    if (indexes[i] < 0 || indexes[i] > upper[i]) throw ScriptError(Errors::kSubscriptOutOfRange);
    offset += static_cast<size_t>(indexes[i]) * stride;
    // The first index moves by one item and each later one by the size of all dimensions before
    // it. With bounds {1, 3}, index {1, 3} is 1 + 3 * 2 = 7.
    stride *= static_cast<size_t>(upper[i]) + 1;
  }
  return offset;
}

void ScriptArray::Resize(const std::vector<int32_t>& new_upper, bool preserve) {
  size_t count = 1;
  for (int32_t u : new_upper) {
    // -1 is allowed and stands for a dimension without items, which makes the whole count 0.
    if (u < -1) throw ScriptError(Errors::kSubscriptOutOfRange);
    count *= static_cast<size_t>(u + 1);
    // Checked after each factor, before the next one multiplies it. For {100000, 100000} the first
    // count of 100001 passes and the second, 10000200001, exceeds the limit of 1048576.
    if (count > kMaxArrayItems) throw ScriptError(Errors::kOutOfMemory);
  }
  // The product over no dimensions would be 1, but an array without dimensions holds no items.
  if (new_upper.empty()) count = 0;
  std::vector<Value> fresh(count);
  // An unallocated array has nothing to keep, so it accepts any number of dimensions even with
  // preserve set.
  if (preserve && !upper.empty()) {
    if (new_upper.size() != upper.size()) throw ScriptError(Errors::kSubscriptOutOfRange);
    for (size_t i = 0; i + 1 < upper.size(); ++i) {
      // Another bound before the last would change the strides and scatter the kept items. The
      // check runs before any item is moved, so a refused call leaves the array as it was.
      if (new_upper[i] != upper[i]) throw ScriptError(Errors::kSubscriptOutOfRange);
    }
    // With all but the last dimension unchanged the items keep their positions.
    const size_t keep = std::min(count, items.size());
    // When the last dimension shrinks, the items past the new count are dropped; when it grows,
    // the new places stay Empty.
    for (size_t i = 0; i < keep; ++i) fresh[i] = std::move(items[i]);
  }
  upper = new_upper;
  items = std::move(fresh);
}

// ---- Numbers and dates ----

std::string FormatNumber(double v) {
  // Also catches negative zero, which would otherwise print as "-0".
  if (v == 0) return "0";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 prints as 0.3. Values from 1E+15
  // up switch to the exponent form.
  std::snprintf(buffer, sizeof buffer, "%.15G", v);
  return buffer;
}

bool ParseNumber(std::string_view text, double* out) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  std::string_view t = text.substr(b, e - b);
  if (t.empty()) return false;
  // A bare "&H" is too short for this branch and fails below for lack of digits. Hex values of up
  // to four digits are taken as signed 16-bit numbers and longer ones as signed 32-bit, so &HFFFF
  // is -1 but &H0FFFF is 65535.
  if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h' || t[1] == 'O' || t[1] == 'o')) {
    const bool hex = t[1] == 'H' || t[1] == 'h';
    uint64_t v = 0;
    for (size_t i = 2; i < t.size(); ++i) {
      const char c = t[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || (!hex && digit > 7)) return false;
      v = v * (hex ? 16 : 8) + static_cast<uint64_t>(digit);
      // Checked on every digit, so v cannot wrap around however long the text is.
      if (v > 0xFFFFFFFFu) return false;
    }
    *out = v <= 0xFFFF && t.size() <= 6 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    return true;
  }
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  bool digits = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, digits = true;
  }
  // One digit on either side of the point is enough, so ".5" and "5." pass, but "." and a lone
  // sign do not.
  if (!digits) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    size_t k = j;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    if (k == j) return false;
    i = k;
  }
  // The whole text must have been used. Scanning it here first also keeps out forms that strtod
  // would accept, such as "inf" or "0x10".
  if (i != t.size()) return false;
  *out = std::strtod(std::string(t).c_str(), nullptr);
  return true;
}

double DateSerial(int32_t year, int32_t month, int32_t day) {
  // Months outside 1..12 roll into neighbouring years, days outside a month into neighbours.
  int64_t y = year;
  int64_t m = month - 1;
  // Subtracting 11 makes the division round down for negative months. Month 0 gives m = -1 and (-1
  // - 11) / 12 = -1, so it becomes December of the year before.
  y += m >= 0 ? m / 12 : (m - 11) / 12;
  m = ((m % 12) + 12) % 12;
  // The day is added to the first of the month, so day 0 is the last day of the previous month and
  // day 32 of January is 1 February.
  return static_cast<double>(DaysFromCivil(y, m + 1, 1) - kSerialEpoch + (day - 1));
}

void SplitDate(double serial, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
               int32_t* minute, int32_t* second) {
  // Rounding down keeps the time of day positive for serials below 0: -0.25 is day -1 at 18:00.
  const double whole = std::floor(serial);
  int64_t seconds = std::llround((serial - whole) * 86400.0);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding to whole seconds can reach a full day, as 0.999999 * 86400 = 86399.9 does. It then
  // counts as midnight of the next day, since hour 24 must not appear.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  CivilFromDays(days + kSerialEpoch, year, month, day);
  *hour = static_cast<int32_t>(seconds / 3600);
  *minute = static_cast<int32_t>(seconds / 60 % 60);
  *second = static_cast<int32_t>(seconds % 60);
}

std::string FormatDate(double serial) {
  int32_t y, mo, d, h, mi, s;
  SplitDate(serial, &y, &mo, &d, &h, &mi, &s);
  char buffer[64];
  // Day 0 is taken as "no date", so a serial such as 0.5 prints as a time alone, and 0 prints as
  // 00:00:00.
  const bool has_date = std::floor(serial) != 0;
  const bool has_time = serial != std::floor(serial);
  if (has_date && has_time) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  } else if (has_date) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, mo, d);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, mi, s);
  }
  return buffer;
}

bool ParseDate(std::string_view text, double* serial) {
  size_t pos = 0;
  SkipBlanks(text, &pos);
  double result = 0;
  // A time alone.
  {
    // Works on a copy of the position because ReadTime advances it even when it fails, and the
    // date below has to start from the same place.
    size_t p = pos;
    double t = 0;
    if (ReadTime(text, &p, &t)) {
      SkipBlanks(text, &p);
      if (p == text.size()) {
        *serial = t;
        return true;
      }
    }
  }
  int32_t a = 0, b = 0, c = 0;
  if (!ReadInt(text, &pos, &a, 4) || pos >= text.size()) return false;
  const char sep = text[pos];
  if (sep != '-' && sep != '/' && sep != '.') return false;
  ++pos;
  // Both separators must be the same, so "2026-12/17" is refused.
  if (!ReadInt(text, &pos, &b, 2) || pos >= text.size() || text[pos] != sep) return false;
  ++pos;
  if (!ReadInt(text, &pos, &c, 4)) return false;
  int32_t y = 0, m = 0, d = 0;
  if (sep == '-') {
    y = a, m = b, d = c;  // year-month-day
  } else if (sep == '/') {
    m = a, d = b, y = c;  // month/day/year
  } else {
    d = a, m = b, y = c;  // day.month.year
  }
  // Needed because DateSerial rolls invalid days over: 2026-02-29 would silently become 1 March.
  if (!ValidDate(y, m, d)) return false;
  result = DateSerial(y, m, d);
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    SkipBlanks(text, &pos);
    // Blanks after the date may run to the end of the text, in which case no time is required.
    if (pos < text.size()) {
      double t = 0;
      if (!ReadTime(text, &pos, &t)) return false;
      result += t;
    }
  }
  SkipBlanks(text, &pos);
  if (pos != text.size()) return false;
  *serial = result;
  return true;
}

double RoundHalfEven(double v) {
  const double r = std::nearbyint(v);  // the default rounding mode rounds halves to even
  return r;
}

// ---- Text ----

std::u32string DecodeText(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      len = 1, cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    }
    // A length of 0 marks a byte that cannot start a sequence. The size check comes first so that
    // the loop never reads past the end of a cut-off sequence.
    bool ok = len > 0 && i + static_cast<size_t>(len) <= text.size();
    for (int k = 1; ok && k < len; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // The smallest code point for each sequence length, to refuse overlong forms: C0 80 decodes
      // to 0, below the 0x80 needed for two bytes. Surrogates are refused as well, so an encoded
      // U+DC80 cannot be mistaken for an escaped byte.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      // Only bytes from 0x80 up get here, so the result lies in U+DC80 to U+DCFF. Just one byte is
      // skipped, and decoding tries again at the next.
      out.push_back(0xDC00 + c);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<size_t>(len);
    }
  }
  return out;
}

std::string EncodeText(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    // Has to come before the range tests, or the three-byte branch would encode the escape instead
    // of giving back the single byte.
    if (cp >= 0xDC80 && cp <= 0xDCFF) {
      out.push_back(static_cast<char>(cp - 0xDC00));
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string ToLowerText(std::string_view text) {
  // ASCII text needs no decoding, which saves building the wide string and encoding it again.
  if (IsAsciiOnly(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  std::u32string wide = DecodeText(text);
  // Escaped invalid bytes lie outside the ranges LowerChar changes, so they come through
  // unaltered.
  for (char32_t& c : wide) c = LowerChar(c);
  return EncodeText(wide);
}

std::string ToUpperText(std::string_view text) {
  if (IsAsciiOnly(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  std::u32string wide = DecodeText(text);
  for (char32_t& c : wide) c = UpperChar(c);
  return EncodeText(wide);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (IsAsciiOnly(a) && IsAsciiOnly(b)) {
    // Comparing sizes is enough here because ASCII case changes never alter the length.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
      if (x != y) return false;
    }
    return true;
  }
  return ToLowerText(a) == ToLowerText(b);
}

std::string TypeNameOf(const Value& v) {
  switch (v.type()) {
    case ValueType::kEmpty:
      return "Empty";
    case ValueType::kNull:
      return "Null";
    case ValueType::kBoolean:
      return "Boolean";
    case ValueType::kInteger:
      return "Integer";
    case ValueType::kLong:
      return "Long";
    case ValueType::kDouble:
      return "Double";
    case ValueType::kDate:
      return "Date";
    case ValueType::kString:
      return "String";
    case ValueType::kObject:
      // The name comes from the host object itself, so a null pointer has to be sorted out first.
      return v.object() ? v.object()->TypeName() : "Nothing";
    case ValueType::kArray:
      return "Variant()";
  }
  return "Unknown";
}

int32_t VarTypeOf(const Value& v) {
  switch (v.type()) {
    case ValueType::kEmpty:
      return 0;
    case ValueType::kNull:
      return 1;
    case ValueType::kInteger:
      return 2;
    case ValueType::kLong:
      return 3;
    case ValueType::kDouble:
      return 5;
    case ValueType::kDate:
      return 7;
    case ValueType::kString:
      return 8;
    case ValueType::kObject:
      // Nothing gets the same code as any other object; only TypeNameOf tells them apart.
      return 9;
    case ValueType::kBoolean:
      return 11;
    case ValueType::kArray:
      // The VarType array flag 8192 plus 12 for Variant items, 8204 in all, whatever the items
      // hold.
      return 8192 + 12;
  }
  return 0;
}

}  // namespace QUARLO::Veldra::Platform::Script
