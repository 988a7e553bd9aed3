/*
 * Supplies the script language's built-in functions and named constants. Two tables, built on
 * first use and only read afterwards, map lower-case names to a function with its argument limits,
 * or to a finished Value. Each function gets the interpreter's options and the evaluated
 * arguments, and returns a Value or throws a ScriptError. The bodies index their required
 * arguments unchecked, so the limits in the table must be enforced before a call. Functions that
 * work with positions decode text to 32-bit characters first and encode the result again, so
 * scripts count characters and not bytes.
 */
#include "platform/script/builtins.h"

#include <cmath>
#include <ctime>
#include <unordered_map>

#include "platform/script/host_object.h"

namespace QUARLO::Veldra::Platform::Script {

namespace {

using Args = std::vector<Value>;

// ---- helpers ----

std::u32string Wide(const Value& v) { return DecodeText(v.ToString()); }
Value Text(std::u32string_view w) { return Value::String(EncodeText(w)); }

// An argument left out and one that is Empty are treated alike: both give the fallback.
int32_t ArgLong(const Args& a, size_t i, int32_t fallback) {
  return i < a.size() && !a[i].IsEmpty() ? a[i].ToLong() : fallback;
}

// Compare mode argument: 0 binary, 1 text.
bool TextCompare(const Args& a, size_t i) {
  const int32_t mode = ArgLong(a, i, 0);
  // Other modes are refused and not read as text, so a wrong constant in a script shows up as an
  // error.
  if (mode < 0 || mode > 1) throw ScriptError(Errors::kInvalidCall);
  return mode == 1;
}

// Callers apply positions found in folded text to the original, so this relies on folding keeping
// the number of characters.
std::u32string Folded(std::u32string w) { return DecodeText(ToLowerText(EncodeText(w))); }

// Position (0-based) of `what` in `in` from `from`, or npos.
size_t Find(const std::u32string& in, const std::u32string& what, size_t from, bool text) {
  // Both strings are folded whole on each call, so a text-mode Replace or Split repeats that work
  // for each hit.
  if (text) return Folded(in).find(Folded(what), from);
  return in.find(what, from);
}

// Turns a script's length argument into a size; a negative one must be stopped before the cast,
// which would make it huge.
size_t Count(const Value& v) {
  const int32_t n = v.ToLong();
  if (n < 0) throw ScriptError(Errors::kInvalidCall);
  return static_cast<size_t>(n);
}

// Keeps a whole-number argument's result whole where it fits 32 bits. Abs of the Long -2147483648
// is 2147483648, one past INT32_MAX, so it becomes a Double; a Double argument stays Double even
// when the result has no fraction.
Value KeepWhole(double r, const Value& like) {
  if ((like.type() == ValueType::kInteger || like.type() == ValueType::kLong ||
       like.type() == ValueType::kBoolean) &&
      r >= INT32_MIN && r <= INT32_MAX) {
    return Value::Whole(static_cast<int64_t>(r));
  }
  return Value::Double(r);
}

double NowSerial() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // tm counts years from 1900 and months from 0. The time of day is the fraction of the serial:
  // 18:00:00 is 64800 / 86400 = 0.75.
  return DateSerial(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

// A string is tried as a date first and as a plain number second, so text that both parsers accept
// is read as a date. Other kinds are converted as numbers, the serial itself.
double DateArg(const Value& v) {
  if (v.type() == ValueType::kString) {
    double d = 0;
    if (ParseDate(v.text(), &d)) return d;
    if (ParseNumber(v.text(), &d)) return d;
    throw ScriptError(Errors::kTypeMismatch);
  }
  return v.ToDouble();
}

const ScriptArray& ArrayArg(const Value& v) {
  if (!v.IsArray()) throw ScriptError(Errors::kTypeMismatch);
  return *v.array();
}

// ---- text ----

Value Len(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  // Counts characters: an accented letter stored as two UTF-8 bytes has length 1.
  return Value::Long(static_cast<int32_t>(Wide(a[0]).size()));
}

Value Left(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const size_t n = Count(a[1]);
  // The view points into a temporary that lives only to the end of this statement, so Text must
  // copy from it here. substr clips a count longer than the text.
  return Text(std::u32string_view(Wide(a[0])).substr(0, n));
}

Value Right(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const size_t n = Count(a[1]);
  const std::u32string w = Wide(a[0]);
  // For 5 characters and n = 3 the view starts at 2. The min keeps the subtraction from wrapping
  // below zero when n is longer than the text, which then comes back whole.
  return Text(std::u32string_view(w).substr(w.size() - std::min(n, w.size())));
}

Value Mid(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const int32_t start = a[1].ToLong();
  if (start < 1) throw ScriptError(Errors::kInvalidCall);
  const std::u32string w = Wide(a[0]);
  // Without a length the whole size is used, and substr cuts it at the end of the text.
  const size_t n = a.size() > 2 ? Count(a[2]) : w.size();
  // substr throws its own exception for a position past the end, so this case is settled first.
  if (static_cast<size_t>(start) > w.size()) return Value::String("");
  // Script positions start at 1: start 3 and length 2 on "abcdef" begin at index 2 and give "cd".
  return Text(std::u32string_view(w).substr(static_cast<size_t>(start) - 1, n));
}

Value InStr(const InterpreterOptions&, Args& a) {
  size_t i = 0;
  int32_t start = 1;
  // Three or more arguments mean the first is the start position, and i shifts the others by one.
  // A compare mode is therefore possible only together with a start; with two arguments index 2 is
  // absent and the search is binary.
  if (a.size() >= 3) {
    if (a[0].IsNull()) throw ScriptError(Errors::kInvalidUseOfNull);
    start = a[0].ToLong();
    if (start < 1) throw ScriptError(Errors::kInvalidCall);
    i = 1;
  }
  if (a[i].IsNull() || a[i + 1].IsNull()) return Value::Null();
  const bool text = TextCompare(a, i + 2);
  const std::u32string in = Wide(a[i]);
  const std::u32string what = Wide(a[i + 1]);
  // Comes before the test for an empty search text, so searching an empty text gives 0 even for an
  // empty string.
  if (static_cast<size_t>(start) > in.size()) return Value::Long(0);
  if (what.empty()) return Value::Long(start);
  const size_t pos = Find(in, what, static_cast<size_t>(start) - 1, text);
  // npos becomes 0, which no real 1-based position can be.
  return Value::Long(pos == std::u32string::npos ? 0 : static_cast<int32_t>(pos) + 1);
}

Value InStrRev(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull() || a[1].IsNull()) return Value::Null();
  const std::u32string in = Wide(a[0]);
  const std::u32string what = Wide(a[1]);
  const int32_t start = ArgLong(a, 2, -1);
  // -1, also the default, means from the end of the text; 0 and lower values are errors.
  if (start == 0 || start < -1) throw ScriptError(Errors::kInvalidCall);
  const bool text = TextCompare(a, 3);
  const size_t limit = start == -1 ? in.size() : static_cast<size_t>(start);
  if (limit > in.size()) return Value::Long(0);
  if (what.empty()) return Value::Long(static_cast<int32_t>(limit));
  if (what.size() > limit) return Value::Long(0);
  // Cutting the text at the limit makes a match end at or before the start position. For "bc" in
  // "abcabc" from 5, the head is "abcab" and the last match is at index 1, so the result is 2.
  const std::u32string head = in.substr(0, limit);
  const size_t pos = text ? Folded(head).rfind(Folded(what)) : head.rfind(what);
  return Value::Long(pos == std::u32string::npos ? 0 : static_cast<int32_t>(pos) + 1);
}

Value LCase(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  return Value::String(ToLowerText(a[0].ToString()));
}

Value UCase(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  return Value::String(ToUpperText(a[0].ToString()));
}

Value TrimWith(const Args& a, bool left, bool right) {
  if (a[0].IsNull()) return Value::Null();
  const std::string s = a[0].ToString();
  // Works on bytes, which is enough here: a space byte never occurs inside a longer UTF-8
  // character. Only spaces go; tabs and line breaks stay.
  size_t b = 0, e = s.size();
  if (left) {
    while (b < e && s[b] == ' ') ++b;
  }
  if (right) {
    while (e > b && s[e - 1] == ' ') --e;
  }
  return Value::String(s.substr(b, e - b));
}
Value Trim(const InterpreterOptions&, Args& a) { return TrimWith(a, true, true); }
Value LTrim(const InterpreterOptions&, Args& a) { return TrimWith(a, true, false); }
Value RTrim(const InterpreterOptions&, Args& a) { return TrimWith(a, false, true); }

Value Replace(const InterpreterOptions&, Args& a) {
  for (size_t i = 0; i < 3; ++i) {
    if (a[i].IsNull()) throw ScriptError(Errors::kInvalidUseOfNull);
  }
  const std::u32string in = Wide(a[0]);
  const std::u32string find = Wide(a[1]);
  const std::u32string with = Wide(a[2]);
  const int32_t start = ArgLong(a, 3, 1);
  const int32_t count = ArgLong(a, 4, -1);
  if (start < 1 || count < -1) throw ScriptError(Errors::kInvalidCall);
  const bool text = TextCompare(a, 5);
  // The result begins at `start`, as the language defines it.
  if (static_cast<size_t>(start) > in.size()) return Value::String("");
  const std::u32string from = in.substr(static_cast<size_t>(start) - 1);
  // An empty search text would match at the same place again and again without moving pos.
  if (find.empty() || count == 0) return Text(from);
  std::u32string out;
  size_t pos = 0;
  int32_t done = 0;
  // For "aXbXc" with "X" replaced by "-" and count 1, the loop writes "a-" and stops; the append
  // after it adds "bXc". Replaced text is not searched again, since pos moves only through the
  // source.
  while (count == -1 || done < count) {
    const size_t hit = Find(from, find, pos, text);
    if (hit == std::u32string::npos) break;
    out.append(from, pos, hit - pos);
    out += with;
    pos = hit + find.size();
    ++done;
    // Checked at each hit, so a short text whose replacement is long stops while the result is
    // still growing. The size here is in characters.
    if (out.size() > kMaxTextBytes) throw ScriptError(Errors::kOutOfMemory);
  }
  out.append(from, pos, std::u32string::npos);
  return Text(out);
}

Value Split(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) throw ScriptError(Errors::kInvalidUseOfNull);
  const std::u32string in = Wide(a[0]);
  // An Empty delimiter counts as omitted and gives a space, while an empty string is a delimiter
  // of its own, handled below.
  const std::u32string delim = a.size() > 1 && !a[1].IsEmpty() ? Wide(a[1]) : U" ";
  const int32_t count = ArgLong(a, 2, -1);
  if (count < -1) throw ScriptError(Errors::kInvalidCall);
  const bool text = TextCompare(a, 3);
  std::vector<Value> items;
  // Empty text gives an array without items, not one holding an empty string.
  if (in.empty() || count == 0) return Value::Array(std::move(items));
  // An empty delimiter would be found at each position without advancing, so the text comes back
  // as a single item.
  if (delim.empty()) {
    items.push_back(Text(in));
    return Value::Array(std::move(items));
  }
  size_t pos = 0;
  // Stops one item short of count so that the last takes the rest uncut: "a,b,c" with count 2
  // gives "a" and "b,c".
  while (count == -1 || static_cast<int32_t>(items.size()) < count - 1) {
    const size_t hit = Find(in, delim, pos, text);
    if (hit == std::u32string::npos) break;
    items.push_back(Text(std::u32string_view(in).substr(pos, hit - pos)));
    pos = hit + delim.size();
  }
  // Added even when nothing is left, so "a," gives "a" and an empty string.
  items.push_back(Text(std::u32string_view(in).substr(pos)));
  return Value::Array(std::move(items));
}

Value Join(const InterpreterOptions&, Args& a) {
  const ScriptArray& arr = ArrayArg(a[0]);
  // upper has one entry for each dimension, and only a list with a single dimension can be joined.
  if (arr.upper.size() > 1) throw ScriptError(Errors::kSubscriptOutOfRange);
  const std::string delim = a.size() > 1 ? a[1].ToString() : " ";
  std::string out;
  for (size_t i = 0; i < arr.items.size(); ++i) {
    if (i > 0) out += delim;
    // A Null item adds no text, but its delimiter is still written, so the positions of the others
    // can be told apart.
    if (!arr.items[i].IsNull()) out += arr.items[i].ToString();
    if (out.size() > kMaxTextBytes) throw ScriptError(Errors::kOutOfMemory);
  }
  return Value::String(std::move(out));
}

Value StrComp(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull() || a[1].IsNull()) return Value::Null();
  const bool text = TextCompare(a, 2);
  std::string x = a[0].ToString(), y = a[1].ToString();
  if (text) {
    x = ToLowerText(x);
    y = ToLowerText(y);
  }
  // Compares the encoded bytes as unsigned values; for valid UTF-8 that is the order of the code
  // points. compare may return any magnitude, hence the reduction to -1, 0 or 1.
  const int c = x.compare(y);
  return Value::Integer(static_cast<int16_t>(c < 0 ? -1 : c > 0 ? 1 : 0));
}

Value StrReverse(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) throw ScriptError(Errors::kInvalidUseOfNull);
  std::u32string w = Wide(a[0]);
  // Reversing characters and not bytes keeps each multi-byte character whole.
  std::reverse(w.begin(), w.end());
  return Text(w);
}

Value Space(const InterpreterOptions&, Args& a) {
  const size_t n = Count(a[0]);
  // Tested before the string is built, so a huge count ends as a script error and not as a failed
  // allocation.
  if (n > kMaxTextBytes) throw ScriptError(Errors::kOutOfMemory);
  return Value::String(std::string(n, ' '));
}

Value StringOf(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull() || a[1].IsNull()) return Value::Null();
  const size_t n = Count(a[0]);
  char32_t c = 0;
  if (a[1].IsString()) {
    const std::u32string w = Wide(a[1]);
    if (w.empty()) throw ScriptError(Errors::kInvalidCall);
    // Only the first character of a string argument is repeated.
    c = w[0];
  } else {
    const int32_t code = a[1].ToLong();
    // Brings any code into 0..255, also a negative one, for which % gives a negative remainder: -1
    // becomes 255 and 300 becomes 44.
    c = static_cast<char32_t>(((code % 256) + 256) % 256);
  }
  const std::string one = EncodeText(std::u32string(1, c));
  // The limit is on encoded bytes, so a character that takes three bytes allows a third of the
  // count.
  if (n * one.size() > kMaxTextBytes) throw ScriptError(Errors::kOutOfMemory);
  std::string out;
  out.reserve(n * one.size());
  for (size_t i = 0; i < n; ++i) out += one;
  return Value::String(std::move(out));
}

Value Chr(const InterpreterOptions&, Args& a) {
  const int32_t code = a[0].ToLong();
  if (code < 0 || code > 255) throw ScriptError(Errors::kInvalidCall);
  // The code is used as the code point itself, without a code page: 233 is U+00E9.
  return Text(std::u32string(1, static_cast<char32_t>(code)));
}

Value ChrW(const InterpreterOptions&, Args& a) {
  int32_t code = a[0].ToLong();
  if (code < -32768 || code > 0x10FFFF) throw ScriptError(Errors::kInvalidCall);
  // Negative codes are the signed reading of a 16-bit value: -1 becomes 65535 and -32768 becomes
  // 32768.
  if (code < 0) code += 65536;
  return Text(std::u32string(1, static_cast<char32_t>(code)));
}

Value Asc(const InterpreterOptions&, Args& a) {
  const std::u32string w = Wide(a[0]);
  if (w.empty()) throw ScriptError(Errors::kInvalidCall);
  char32_t c = w[0];
  if (c >= 0xDC80 && c <= 0xDCFF) c -= 0xDC00;  // a byte that is no UTF-8
  return Value::Whole(static_cast<int64_t>(c));
}

// ---- arrays ----

Value Bound(const Args& a, bool upper) {
  const ScriptArray& arr = ArrayArg(a[0]);
  const int32_t dim = ArgLong(a, 1, 1);
  // Dimensions are counted from 1, so dimension 1 is upper[0].
  if (dim < 1 || static_cast<size_t>(dim) > arr.upper.size()) {
    throw ScriptError(Errors::kSubscriptOutOfRange);
  }
  // Every dimension starts at 0; LBound still goes through the checks above, so a bad dimension
  // fails for both functions.
  return Value::Long(upper ? arr.upper[static_cast<size_t>(dim) - 1] : 0);
}
Value UBound(const InterpreterOptions&, Args& a) { return Bound(a, true); }
Value LBound(const InterpreterOptions&, Args& a) { return Bound(a, false); }

// Moves the argument list itself into the array, so the caller must not count on its contents
// after this call.
Value ArrayOf(const InterpreterOptions&, Args& a) { return Value::Array(std::move(a)); }

// ---- conversions and tests ----

Value CStr(const InterpreterOptions&, Args& a) { return Value::String(a[0].ToString()); }
Value CInt(const InterpreterOptions&, Args& a) { return Value::Integer(a[0].ToInteger()); }
Value CLng(const InterpreterOptions&, Args& a) { return Value::Long(a[0].ToLong()); }
Value CDbl(const InterpreterOptions&, Args& a) { return Value::Double(a[0].ToDouble()); }
Value CBool(const InterpreterOptions&, Args& a) { return Value::Boolean(a[0].ToBoolean()); }

Value CByte(const InterpreterOptions&, Args& a) {
  const int32_t v = a[0].ToLong();
  if (v < 0 || v > 255) throw ScriptError(Errors::kOverflow);
  // The result is an Integer; only the range check is particular to bytes.
  return Value::Integer(static_cast<int16_t>(v));
}

Value CDate(const InterpreterOptions&, Args& a) {
  // A Null is an error here, while the functions that take a date apart pass it on.
  if (a[0].IsNull()) throw ScriptError(Errors::kInvalidUseOfNull);
  return Value::Date(DateArg(a[0]));
}

Value Hex(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const int32_t v = a[0].ToLong();
  char buffer[16];
  // These two kinds are shown as 16 bits. An Integer -1 gives FFFF and a Long -1 gives FFFFFFFF;
  // without the narrower cast, sign extension would give eight digits for both.
  const bool short_kind = a[0].type() == ValueType::kInteger || a[0].type() == ValueType::kBoolean;
  std::snprintf(
      buffer, sizeof buffer, "%X",
      short_kind ? static_cast<uint32_t>(static_cast<uint16_t>(v)) : static_cast<uint32_t>(v));
  return Value::String(buffer);
}

Value Oct(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const int32_t v = a[0].ToLong();
  // Large enough for the longest result: a Long -1 is 37777777777, eleven digits and the
  // terminating zero.
  char buffer[16];
  const bool short_kind = a[0].type() == ValueType::kInteger || a[0].type() == ValueType::kBoolean;
  std::snprintf(
      buffer, sizeof buffer, "%o",
      short_kind ? static_cast<uint32_t>(static_cast<uint16_t>(v)) : static_cast<uint32_t>(v));
  return Value::String(buffer);
}

Value IsNumericFn(const InterpreterOptions&, Args& a) {
  const Value& v = a[0];
  if (v.IsEmpty()) return Value::Boolean(true);
  // Must come before the general numeric test, so that a date is answered False whatever that test
  // says of it.
  if (v.type() == ValueType::kDate) return Value::Boolean(false);
  if (v.IsNumeric()) return Value::Boolean(true);
  double d = 0;
  return Value::Boolean(v.IsString() && ParseNumber(v.text(), &d));
}

Value IsEmptyFn(const InterpreterOptions&, Args& a) { return Value::Boolean(a[0].IsEmpty()); }
Value IsNullFn(const InterpreterOptions&, Args& a) { return Value::Boolean(a[0].IsNull()); }
Value IsArrayFn(const InterpreterOptions&, Args& a) { return Value::Boolean(a[0].IsArray()); }
Value IsObjectFn(const InterpreterOptions&, Args& a) { return Value::Boolean(a[0].IsObject()); }

Value IsDateFn(const InterpreterOptions&, Args& a) {
  double d = 0;
  // Stricter than DateArg: a plain number, or text that parses only as a number, is not a date
  // here although the date functions accept it.
  return Value::Boolean(a[0].type() == ValueType::kDate ||
                        (a[0].IsString() && ParseDate(a[0].text(), &d)));
}

Value TypeNameFn(const InterpreterOptions&, Args& a) { return Value::String(TypeNameOf(a[0])); }
Value VarTypeFn(const InterpreterOptions&, Args& a) {
  return Value::Integer(static_cast<int16_t>(VarTypeOf(a[0])));
}

// ---- numbers ----

Value Abs(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  // KeepWhole would turn an Empty argument's result into a Double, so zero is returned as an
  // Integer directly.
  if (a[0].IsEmpty()) return Value::Integer(0);
  return KeepWhole(std::fabs(a[0].ToDouble()), a[0]);
}

Value IntFn(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  // Rounds down, so -2.5 gives -3; Fix cuts towards zero and gives -2.
  return KeepWhole(std::floor(a[0].ToDouble()), a[0]);
}

Value Fix(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  return KeepWhole(std::trunc(a[0].ToDouble()), a[0]);
}

Value Round(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const int32_t places = ArgLong(a, 1, 0);
  if (places < 0) throw ScriptError(Errors::kInvalidCall);
  const double x = a[0].ToDouble();
  // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Only without decimal places
  // can a whole argument keep its kind.
  if (places == 0) return KeepWhole(RoundHalfEven(x), a[0]);
  const double scale = std::pow(10.0, places);
  // For 0.125 and two places, 12.5 is rounded to 12 and divided back to 0.12.
  return Value::Double(RoundHalfEven(x * scale) / scale);
}

Value Sgn(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const double x = a[0].ToDouble();
  return Value::Integer(static_cast<int16_t>(x > 0 ? 1 : x < 0 ? -1 : 0));
}

Value Sqr(const InterpreterOptions&, Args& a) {
  const double x = a[0].ToDouble();
  // Refused here because std::sqrt would return NaN and raise no script error.
  if (x < 0) throw ScriptError(Errors::kInvalidCall);
  return Value::Double(std::sqrt(x));
}

Value Exp(const InterpreterOptions&, Args& a) {
  const double r = std::exp(a[0].ToDouble());
  // Exp(710) is already beyond a double. A very negative argument just runs down to 0 and is no
  // error.
  if (std::isinf(r)) throw ScriptError(Errors::kOverflow);
  return Value::Double(r);
}

Value Log(const InterpreterOptions&, Args& a) {
  const double x = a[0].ToDouble();
  // Zero is refused as well as negatives: std::log would return minus infinity for it.
  if (x <= 0) throw ScriptError(Errors::kInvalidCall);
  return Value::Double(std::log(x));
}

// This and the next two take their angle in radians, and Atn returns radians.
Value Sin(const InterpreterOptions&, Args& a) { return Value::Double(std::sin(a[0].ToDouble())); }
Value Cos(const InterpreterOptions&, Args& a) { return Value::Double(std::cos(a[0].ToDouble())); }
Value Tan(const InterpreterOptions&, Args& a) { return Value::Double(std::tan(a[0].ToDouble())); }
Value Atn(const InterpreterOptions&, Args& a) { return Value::Double(std::atan(a[0].ToDouble())); }

// ---- dates ----

Value Now(const InterpreterOptions&, Args&) { return Value::Date(NowSerial()); }
Value Today(const InterpreterOptions&, Args&) { return Value::Date(std::floor(NowSerial())); }
Value TimeNow(const InterpreterOptions&, Args&) {
  // One reading serves both terms, so midnight passing between two readings cannot spoil the
  // fraction.
  const double n = NowSerial();
  return Value::Date(n - std::floor(n));
}

Value DatePart(const Args& a, int part) {
  if (a[0].IsNull()) return Value::Null();
  // SplitDate fills the slots in the order year, month, day, hour, minute, second; the part
  // numbers passed by the functions below are indexes into them.
  int32_t v[6];
  SplitDate(DateArg(a[0]), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  return Value::Whole(v[part]);
}
Value Year(const InterpreterOptions&, Args& a) { return DatePart(a, 0); }
Value Month(const InterpreterOptions&, Args& a) { return DatePart(a, 1); }
Value Day(const InterpreterOptions&, Args& a) { return DatePart(a, 2); }
Value Hour(const InterpreterOptions&, Args& a) { return DatePart(a, 3); }
Value Minute(const InterpreterOptions&, Args& a) { return DatePart(a, 4); }
Value Second(const InterpreterOptions&, Args& a) { return DatePart(a, 5); }

Value Weekday(const InterpreterOptions&, Args& a) {
  if (a[0].IsNull()) return Value::Null();
  const int32_t first = ArgLong(a, 1, 1);
  if (first < 1 || first > 7) throw ScriptError(Errors::kInvalidCall);
  const auto day = static_cast<int64_t>(std::floor(DateArg(a[0])));
  // Day 0 is a Saturday: (0 + 6) % 7 = 6. The second + 7 and % 7 serve days before it, for which %
  // is negative: day -8 gives -2, then 5, a Friday.
  const int64_t sunday_based = ((day + 6) % 7 + 7) % 7;  // 0 Sunday .. 6 Saturday
  // Counts from the chosen first day, 1 to 7. With first = 2 (Monday), Sunday is (0 - 1 + 7) % 7 +
  // 1 = 7 and Monday is 1.
  return Value::Integer(static_cast<int16_t>((sunday_based - (first - 1) + 7) % 7 + 1));
}

Value DateSerialFn(const InterpreterOptions&, Args& a) {
  const int32_t y = a[0].ToLong();
  // Only the year is limited here; month and day are passed on as given.
  if (y < 100 || y > 9999) throw ScriptError(Errors::kInvalidCall);
  return Value::Date(DateSerial(y, a[1].ToLong(), a[2].ToLong()));
}

Value TimeSerial(const InterpreterOptions&, Args& a) {
  // The double factors keep large arguments from overflowing 32 bits. Values outside the usual
  // ranges carry over: 26 hours are 93600 seconds, a serial of about 1.083, so one day and two
  // hours.
  const double seconds = a[0].ToLong() * 3600.0 + a[1].ToLong() * 60.0 + a[2].ToLong();
  return Value::Date(seconds / 86400.0);
}

// ---- user interface ----

Value MsgBox(const InterpreterOptions& options, Args& a) {
  // Needs both the permission and a callback, and is decided before any argument is converted.
  if (!options.allow_ui || !options.message_box) throw ScriptError(Errors::kPermissionDenied);
  const std::string prompt = a[0].IsNull() ? std::string() : a[0].ToString();
  const int32_t flags = ArgLong(a, 1, 0);
  const std::string title = a.size() > 2 && !a[2].IsNull() ? a[2].ToString() : std::string();
  return Value::Whole(options.message_box(prompt, flags, title));
}

// Each entry holds the function, the fewest and the most arguments, and a flag. The lower limit
// must cover each index the body reads without testing a.size(); Mid, for one, has 2 to 3 and
// tests for its third. Keys must be lower case. "ascw" shares Asc, and "csng" shares CDbl and so
// gives a Double.
const std::unordered_map<std::string, Builtin>& Table() {
  static const std::unordered_map<std::string, Builtin> table = {
      {"len", {Len, 1, 1, false}},
      {"left", {Left, 2, 2, false}},
      {"right", {Right, 2, 2, false}},
      {"mid", {Mid, 2, 3, false}},
      {"instr", {InStr, 2, 4, false}},
      {"instrrev", {InStrRev, 2, 4, false}},
      {"lcase", {LCase, 1, 1, false}},
      {"ucase", {UCase, 1, 1, false}},
      {"trim", {Trim, 1, 1, false}},
      {"ltrim", {LTrim, 1, 1, false}},
      {"rtrim", {RTrim, 1, 1, false}},
      {"replace", {Replace, 3, 6, false}},
      {"split", {Split, 1, 4, false}},
      {"join", {Join, 1, 2, false}},
      {"strcomp", {StrComp, 2, 3, false}},
      {"strreverse", {StrReverse, 1, 1, false}},
      {"space", {Space, 1, 1, false}},
      {"string", {StringOf, 2, 2, false}},
      {"chr", {Chr, 1, 1, false}},
      {"chrw", {ChrW, 1, 1, false}},
      {"asc", {Asc, 1, 1, false}},
      {"ascw", {Asc, 1, 1, false}},
      {"ubound", {UBound, 1, 2, false}},
      {"lbound", {LBound, 1, 2, false}},
      {"array", {ArrayOf, 0, 127, false}},
      {"cstr", {CStr, 1, 1, false}},
      {"cint", {CInt, 1, 1, false}},
      {"clng", {CLng, 1, 1, false}},
      {"cdbl", {CDbl, 1, 1, false}},
      {"csng", {CDbl, 1, 1, false}},
      {"cbool", {CBool, 1, 1, false}},
      {"cbyte", {CByte, 1, 1, false}},
      {"cdate", {CDate, 1, 1, false}},
      {"hex", {Hex, 1, 1, false}},
      {"oct", {Oct, 1, 1, false}},
      {"isnumeric", {IsNumericFn, 1, 1, false}},
      {"isempty", {IsEmptyFn, 1, 1, true}},
      {"isnull", {IsNullFn, 1, 1, true}},
      {"isarray", {IsArrayFn, 1, 1, true}},
      {"isobject", {IsObjectFn, 1, 1, true}},
      {"isdate", {IsDateFn, 1, 1, false}},
      {"typename", {TypeNameFn, 1, 1, true}},
      {"vartype", {VarTypeFn, 1, 1, true}},
      {"abs", {Abs, 1, 1, false}},
      {"int", {IntFn, 1, 1, false}},
      {"fix", {Fix, 1, 1, false}},
      {"round", {Round, 1, 2, false}},
      {"sgn", {Sgn, 1, 1, false}},
      {"sqr", {Sqr, 1, 1, false}},
      {"exp", {Exp, 1, 1, false}},
      {"log", {Log, 1, 1, false}},
      {"sin", {Sin, 1, 1, false}},
      {"cos", {Cos, 1, 1, false}},
      {"tan", {Tan, 1, 1, false}},
      {"atn", {Atn, 1, 1, false}},
      {"now", {Now, 0, 0, false}},
      {"date", {Today, 0, 0, false}},
      {"time", {TimeNow, 0, 0, false}},
      {"year", {Year, 1, 1, false}},
      {"month", {Month, 1, 1, false}},
      {"day", {Day, 1, 1, false}},
      {"hour", {Hour, 1, 1, false}},
      {"minute", {Minute, 1, 1, false}},
      {"second", {Second, 1, 1, false}},
      {"weekday", {Weekday, 1, 2, false}},
      {"dateserial", {DateSerialFn, 3, 3, false}},
      {"timeserial", {TimeSerial, 3, 3, false}},
      {"msgbox", {MsgBox, 1, 5, false}},
  };
  return table;
}

const std::unordered_map<std::string, Value>& Constants() {
  static const std::unordered_map<std::string, Value> constants = [] {
    std::unordered_map<std::string, Value> c;
    auto text = [&](const char* name, std::string v) { c[name] = Value::String(std::move(v)); };
    auto num = [&](const char* name, int32_t v) { c[name] = Value::Whole(v); };
    text("vbcr", "\r");
    text("vblf", "\n");
    text("vbcrlf", "\r\n");
    text("vbnewline", "\r\n");
    text("vbtab", "\t");
    text("vbnullstring", "");
    // Built with an explicit length, since a "\0" literal would be read as an empty string.
    text("vbnullchar", std::string(1, '\0'));
    text("vbformfeed", "\f");
    text("vbverticaltab", "\v");
    // Colours hold red in the low byte and blue in the high one, the reverse of the usual RRGGBB
    // notation.
    num("vbblack", 0x000000);
    num("vbred", 0x0000FF);
    num("vbgreen", 0x00FF00);
    num("vbyellow", 0x00FFFF);
    num("vbblue", 0xFF0000);
    num("vbmagenta", 0xFF00FF);
    num("vbcyan", 0xFFFF00);
    num("vbwhite", 0xFFFFFF);
    // True is -1, all bits set, and not 1.
    num("vbtrue", -1);
    num("vbfalse", 0);
    num("vbusedefault", -2);
    // The two modes that TextCompare accepts.
    num("vbbinarycompare", 0);
    num("vbtextcompare", 1);
    // Button sets, icons and default buttons use separate bit ranges, so a script adds them up: 4
    // + 32 + 256 = 292 asks yes or no, with a question icon and the second button as default.
    num("vbokonly", 0);
    num("vbokcancel", 1);
    num("vbabortretryignore", 2);
    num("vbyesnocancel", 3);
    num("vbyesno", 4);
    num("vbretrycancel", 5);
    num("vbcritical", 16);
    num("vbquestion", 32);
    num("vbexclamation", 48);
    num("vbinformation", 64);
    num("vbdefaultbutton1", 0);
    num("vbdefaultbutton2", 256);
    num("vbdefaultbutton3", 512);
    num("vbdefaultbutton4", 768);
    num("vbapplicationmodal", 0);
    num("vbsystemmodal", 4096);
    // Which button was pressed. These numbers overlap with the button sets above but are compared
    // with a result, not passed as flags.
    num("vbok", 1);
    num("vbcancel", 2);
    num("vbabort", 3);
    num("vbretry", 4);
    num("vbignore", 5);
    num("vbyes", 6);
    num("vbno", 7);
    num("vbempty", 0);
    num("vbnull", 1);
    num("vbinteger", 2);
    num("vblong", 3);
    num("vbsingle", 4);
    num("vbdouble", 5);
    num("vbcurrency", 6);
    num("vbdate", 7);
    num("vbstring", 8);
    num("vbobject", 9);
    num("vberror", 10);
    num("vbboolean", 11);
    num("vbvariant", 12);
    num("vbdataobject", 13);
    num("vbbyte", 17);
    // A single bit above all the kind codes before it, so it can be combined with one of them.
    num("vbarray", 8192);
    // The value needs the 32nd bit, so as a signed number it is -2147221504.
    num("vbobjecterror", static_cast<int32_t>(0x80040000u));
    // Numbered as Weekday returns them when the week starts on its default, Sunday.
    num("vbsunday", 1);
    num("vbmonday", 2);
    num("vbtuesday", 3);
    num("vbwednesday", 4);
    num("vbthursday", 5);
    num("vbfriday", 6);
    num("vbsaturday", 7);
    return c;
  }();
  return constants;
}

}  // namespace

// The key is matched exactly, so it must already be lower case. The result points into the static
// table: it stays valid, is not the caller's to free, and is null for an unknown name.
const Builtin* FindBuiltin(const std::string& key) {
  auto it = Table().find(key);
  return it == Table().end() ? nullptr : &it->second;
}

// Follows the same rules as FindBuiltin; the Value is shared by all callers, hence const.
const Value* FindBuiltinConstant(const std::string& key) {
  auto it = Constants().find(key);
  return it == Constants().end() ? nullptr : &it->second;
}

}  // namespace QUARLO::Veldra::Platform::Script
