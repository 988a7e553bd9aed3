// Script values (Variants), script arrays, script errors and the conversions between value kinds.
// Thread-safety: plain values, each owned by one thread at a time; arrays are copied, never shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace QUARLO::Veldra::Platform::Script {

class IHostObject;
struct ScriptArray;

// Runtime and compilation error numbers the engine raises (the standard numbers of the language).
namespace Errors {
inline constexpr int32_t kInvalidCall = 5;
inline constexpr int32_t kOverflow = 6;
inline constexpr int32_t kOutOfMemory = 7;
inline constexpr int32_t kSubscriptOutOfRange = 9;
inline constexpr int32_t kArrayLocked = 10;
inline constexpr int32_t kDivisionByZero = 11;
inline constexpr int32_t kTypeMismatch = 13;
inline constexpr int32_t kOutOfStack = 28;
inline constexpr int32_t kNotDefined = 35;
inline constexpr int32_t kPermissionDenied = 70;
inline constexpr int32_t kObjectNotSet = 91;
inline constexpr int32_t kInvalidUseOfNull = 94;
inline constexpr int32_t kObjectRequired = 424;
inline constexpr int32_t kNoSuchMember = 438;
inline constexpr int32_t kWrongArgCount = 450;
inline constexpr int32_t kNotACollection = 451;
inline constexpr int32_t kKeyExists = 457;
inline constexpr int32_t kUndefinedVariable = 500;
inline constexpr int32_t kIllegalAssignment = 501;
inline constexpr int32_t kSyntax = 1002;
inline constexpr int32_t kExpectedOpenParen = 1005;
inline constexpr int32_t kExpectedCloseParen = 1006;
inline constexpr int32_t kExpectedIdentifier = 1010;
inline constexpr int32_t kExpectedEquals = 1011;
inline constexpr int32_t kExpectedIf = 1012;
inline constexpr int32_t kExpectedTo = 1013;
inline constexpr int32_t kExpectedEnd = 1014;
inline constexpr int32_t kExpectedFunction = 1015;
inline constexpr int32_t kExpectedSub = 1016;
inline constexpr int32_t kExpectedThen = 1017;
inline constexpr int32_t kExpectedWend = 1018;
inline constexpr int32_t kExpectedLoop = 1019;
inline constexpr int32_t kExpectedNext = 1020;
inline constexpr int32_t kExpectedCase = 1021;
inline constexpr int32_t kExpectedSelect = 1022;
inline constexpr int32_t kExpectedExpression = 1023;
inline constexpr int32_t kExpectedStatement = 1024;
inline constexpr int32_t kExpectedEndOfStatement = 1025;
inline constexpr int32_t kExpectedWhileUntil = 1028;
inline constexpr int32_t kInvalidCharacter = 1032;
inline constexpr int32_t kUnterminatedString = 1033;
inline constexpr int32_t kInvalidExit = 1039;
inline constexpr int32_t kInvalidForVariable = 1040;
inline constexpr int32_t kNameRedefined = 1041;
inline constexpr int32_t kParenthesesOnSubCall = 1044;
inline constexpr int32_t kExpectedIn = 1046;
// Not a language error: the time or step limit stopped the script. No handler can trap it.
inline constexpr int32_t kTimedOut = static_cast<int32_t>(0x80004004u);
// Not a language error: the host asked for something the engine does not offer.
inline constexpr int32_t kHostFailure = static_cast<int32_t>(0x80004005u);
}  // namespace Errors

// The standard text of an error number; "Unknown runtime error" for numbers without one.
[[nodiscard]] std::string ErrorText(int32_t number);

// An error raised by the engine, a script (Err.Raise) or a host object. Line and column are
// 1-based positions in the code text that failed (0 when unknown).
class ScriptError {
 public:
  explicit ScriptError(int32_t number);
  ScriptError(int32_t number, std::string description, std::string source = {});

  int32_t number = 0;
  std::string description;
  std::string source;
  int32_t line = 0;
  int32_t column = 0;
  // True for errors On Error Resume Next must not swallow (time limit).
  bool fatal = false;
};

enum class ValueType : uint8_t {
  kEmpty,
  kNull,
  kBoolean,
  kInteger,  // 16-bit
  kLong,     // 32-bit
  kDouble,
  kDate,  // days since 30 December 1899, the time of day as the fraction
  kString,
  kObject,  // a host object reference or Nothing
  kArray,
};

// A Variant. Arrays are values: copying a Value copies its array.
class Value {
 public:
  Value() = default;  // Empty
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept = default;
  ~Value();

  static Value Null();
  static Value Boolean(bool v);
  static Value Integer(int16_t v);
  static Value Long(int32_t v);
  // The smallest integer kind that holds v (Integer, Long), else Double.
  static Value Whole(int64_t v);
  static Value Double(double v);
  static Value Date(double serial);
  static Value String(std::string v);
  static Value Object(std::shared_ptr<IHostObject> object);  // null gives Nothing
  static Value Nothing();
  // A one-dimensional array with bounds 0 .. items.size()-1.
  static Value Array(std::vector<Value> items);
  static Value FromArray(std::shared_ptr<ScriptArray> array);

  [[nodiscard]] ValueType type() const { return type_; }
  [[nodiscard]] bool IsEmpty() const { return type_ == ValueType::kEmpty; }
  [[nodiscard]] bool IsNull() const { return type_ == ValueType::kNull; }
  [[nodiscard]] bool IsObject() const { return type_ == ValueType::kObject; }
  [[nodiscard]] bool IsArray() const { return type_ == ValueType::kArray; }
  [[nodiscard]] bool IsString() const { return type_ == ValueType::kString; }
  // Boolean, Integer, Long, Double or Date.
  [[nodiscard]] bool IsNumeric() const;

  // Raw contents: the integer of Boolean (0 or 1), Integer and Long; the number of Double and
  // Date; the text of String; the object of Object (null for Nothing); the array of Array.
  [[nodiscard]] int32_t integer() const { return integer_; }
  [[nodiscard]] double real() const { return real_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::shared_ptr<IHostObject>& object() const { return object_; }
  [[nodiscard]] ScriptArray* array() const { return array_.get(); }

  // Conversions as the language's CStr, CDbl, CLng, CInt and CBool do them; each throws
  // ScriptError (13 for a value of the wrong kind, 94 for Null, 6 for a number out of range).
  [[nodiscard]] std::string ToString() const;
  [[nodiscard]] double ToDouble() const;
  [[nodiscard]] int32_t ToLong() const;
  [[nodiscard]] int16_t ToInteger() const;
  [[nodiscard]] bool ToBoolean() const;

 private:
  ValueType type_ = ValueType::kEmpty;
  int32_t integer_ = 0;
  double real_ = 0;
  std::string text_;
  std::shared_ptr<IHostObject> object_;
  std::shared_ptr<ScriptArray> array_;
};

// An array of up to 60 dimensions, each with lower bound 0. Items are stored with the first
// index varying fastest.
struct ScriptArray {
  std::vector<int32_t> upper;  // upper bound per dimension; none for an unallocated array
  std::vector<Value> items;
  bool fixed = false;  // declared with bounds (Dim a(3)); ReDim refuses it
  int32_t locks = 0;   // an element is passed by reference; ReDim, Erase and assignment refuse

  // The position of the item at `indexes`; throws ScriptError 9 when out of range.
  [[nodiscard]] size_t Offset(const std::vector<int32_t>& indexes) const;
  // Sets the bounds, keeping the items whose indexes stay in range when `preserve` is set.
  // Throws ScriptError 9 for a negative size other than -1, 7 when too large.
  void Resize(const std::vector<int32_t>& new_upper, bool preserve);
};

// The most items one array may hold and the longest text one value may hold.
inline constexpr size_t kMaxArrayItems = size_t{1} << 20;
inline constexpr size_t kMaxTextBytes = size_t{1} << 26;

// Number formatting and parsing as the language does it with "." as the decimal separator.
[[nodiscard]] std::string FormatNumber(double v);
// Reads a whole text as a number (blanks around it allowed, "&H" and "&O" forms included).
[[nodiscard]] bool ParseNumber(std::string_view text, double* out);
// Dates: the text of a serial date ("2026-12-17", "2026-12-17 13:05:09", "13:05:09") and back.
[[nodiscard]] std::string FormatDate(double serial);
[[nodiscard]] bool ParseDate(std::string_view text, double* serial);
[[nodiscard]] double DateSerial(int32_t year, int32_t month, int32_t day);
void SplitDate(double serial, int32_t* year, int32_t* month, int32_t* day, int32_t* hour,
               int32_t* minute, int32_t* second);
// Rounds to the nearest whole number, halves to even.
[[nodiscard]] double RoundHalfEven(double v);

// Text with the language's case rules (ASCII and Latin-1 letters).
[[nodiscard]] std::string ToLowerText(std::string_view text);
[[nodiscard]] std::string ToUpperText(std::string_view text);
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);
// UTF-8 text as code points and back; a byte that is no valid UTF-8 maps to U+DC80..U+DCFF and
// back to itself, so that no text is altered by the round trip.
[[nodiscard]] std::u32string DecodeText(std::string_view text);
[[nodiscard]] std::string EncodeText(std::u32string_view text);

// The type name (TypeName) and type code (VarType) of a value.
[[nodiscard]] std::string TypeNameOf(const Value& v);
[[nodiscard]] int32_t VarTypeOf(const Value& v);

}  // namespace QUARLO::Veldra::Platform::Script
