/*
 * Computes the script's binary and unary operators on Value operands and decides when a value
 * counts as true. ApplyBinary rejects objects and arrays, handles concatenation itself, and passes
 * the other operators to Compare, Logic or Arithmetic; ApplyUnary makes the same operand check.
 * Whole-number results go through WholeResult, which picks the kind from both the result and the
 * operands. Null is dealt with before operands are converted, and failures leave as ScriptError.
 * The functions share no state, so they can be called in any order.
 */
#include "platform/script/operators.h"

#include <cmath>

namespace QUARLO::Veldra::Platform::Script {

namespace {

// Empty, Boolean, Integer: results of whole-number operations on them may stay Integer.
bool IsShortKind(const Value& v) {
  return v.type() == ValueType::kEmpty || v.type() == ValueType::kBoolean ||
         v.type() == ValueType::kInteger;
}

bool IsWholeKind(const Value& v) { return IsShortKind(v) || v.type() == ValueType::kLong; }

// Expects a whole kind. True counts as -1, the value with all bits set, so True + True gives -2.
int64_t WholeOf(const Value& v) {
  if (v.type() == ValueType::kBoolean) return v.integer() != 0 ? -1 : 0;
  return v.integer();
}

// An integer result in the narrowest kind the operands allow.
Value WholeResult(int64_t r, const Value& a, const Value& b) {
  // The operands set the smallest kind: Integer 300 * 200 is 60000, too big for Integer, so it
  // becomes Long, while Long 5 + Integer 1 stays Long although 6 would fit. Past the Long range
  // the result becomes Double instead of raising an overflow.
  if (IsShortKind(a) && IsShortKind(b) && r >= INT16_MIN && r <= INT16_MAX) {
    return Value::Integer(static_cast<int16_t>(r));
  }
  if (r >= INT32_MIN && r <= INT32_MAX) return Value::Long(static_cast<int32_t>(r));
  return Value::Double(static_cast<double>(r));
}

void CheckOperand(const Value& v) {
  if (v.IsObject() || v.IsArray()) throw ScriptError(Errors::kTypeMismatch);
}

Value Arithmetic(Op op, const Value& a, const Value& b) {
  // Null wins over the text rules below, so Null + "a" is Null, whereas concatenation treats a
  // single Null as an empty text.
  if (a.IsNull() || b.IsNull()) return Value::Null();
  if (op == Op::kAdd) {
    if (a.IsString() && b.IsString()) return Value::String(a.text() + b.text());
    if (a.IsString() && b.IsEmpty()) return a;
    if (b.IsString() && a.IsEmpty()) return b;
  }
  switch (op) {
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul: {
      if (IsWholeKind(a) && IsWholeKind(b)) {
        // Both operands fit in 32 bits, so the sum, difference or product cannot overflow 64 bits.
        const int64_t x = WholeOf(a), y = WholeOf(b);
        const int64_t r = op == Op::kAdd ? x + y : op == Op::kSub ? x - y : x * y;
        return WholeResult(r, a, b);
      }
      const double x = a.ToDouble(), y = b.ToDouble();
      const double r = op == Op::kAdd ? x + y : op == Op::kSub ? x - y : x * y;
      // An infinite result is an overflow only when both operands were finite; an infinity that
      // was already there passes through.
      if (std::isinf(r) && !std::isinf(x) && !std::isinf(y)) throw ScriptError(Errors::kOverflow);
      const bool a_date = a.type() == ValueType::kDate, b_date = b.type() == ValueType::kDate;
      if (op == Op::kAdd && (a_date || b_date)) return Value::Date(r);
      // A date less a number is still a date; a date less a date falls through to a plain Double,
      // the distance between them.
      if (op == Op::kSub && a_date && !b_date) return Value::Date(r);
      return Value::Double(r);
    }
    case Op::kDiv: {
      const double x = a.ToDouble(), y = b.ToDouble();
      // 0 / 0 raises overflow, while any other number over zero raises division by zero.
      if (y == 0) throw ScriptError(x == 0 ? Errors::kOverflow : Errors::kDivisionByZero);
      return Value::Double(x / y);
    }
    case Op::kIntDiv:
    case Op::kMod: {
      const int64_t x = a.ToLong(), y = b.ToLong();
      if (y == 0) throw ScriptError(Errors::kDivisionByZero);
      // C++ division truncates toward zero and the remainder takes the sign of the left operand:
      // -7 and 2 give -3 and -1. In 64 bits, -2147483648 divided by -1 is representable and comes
      // back as Double.
      const int64_t r = op == Op::kIntDiv ? x / y : x % y;
      return WholeResult(r, a, b);
    }
    case Op::kPow: {
      const double x = a.ToDouble(), y = b.ToDouble();
      if (x == 0 && y < 0) throw ScriptError(Errors::kInvalidCall);
      const double r = std::pow(x, y);
      // NaN arises, for instance, from a negative base with a fractional exponent, such as -8 to
      // the power 0.5.
      if (std::isnan(r)) throw ScriptError(Errors::kInvalidCall);
      if (std::isinf(r)) throw ScriptError(Errors::kOverflow);
      return Value::Double(r);
    }
    default:
      throw ScriptError(Errors::kSyntax);
  }
}

bool IsNumberLike(const Value& v) { return v.IsNumeric() || v.IsEmpty(); }

// -1, 0 or 1.
int Compare(const Value& a, const Value& b) {
  auto cmp_double = [](double x, double y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (a.IsString() && b.IsString()) {
    // Texts compare by character code, with no regard to numbers or locale: "10" sorts before "9",
    // and "B" before "a".
    const int c = a.text().compare(b.text());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (IsNumberLike(a) && IsNumberLike(b)) return cmp_double(a.ToDouble(), b.ToDouble());
  if (a.IsString() && b.IsEmpty()) return a.text().empty() ? 0 : 1;
  if (b.IsString() && a.IsEmpty()) return b.text().empty() ? 0 : -1;
  // A number and a text: a text that reads as a number compares as that number; any other
  // text is greater than every number.
  if (a.IsNumeric() && b.IsString()) {
    double y = 0;
    if (ParseNumber(b.text(), &y)) return cmp_double(a.ToDouble(), y);
    return -1;
  }
  // Swapping the operands reaches the branch above, so this recurses once at most; the sign is
  // flipped to restore the order.
  if (a.IsString() && b.IsNumeric()) return -Compare(b, a);
  throw ScriptError(Errors::kTypeMismatch);
}

// The truth value of a logic operand: -1 true, 0 false, 1 Null.
Value Logic(Op op, const Value& a, const Value& b) {
  // Null means unknown, so the result is known only where the other operand settles it: Null And
  // False is False, Null Or True is True, and both Null Imp True and False Imp Null are True.
  if (a.IsNull() || b.IsNull()) {
    const Value& other = a.IsNull() ? b : a;
    const bool other_null = other.IsNull();
    switch (op) {
      case Op::kAnd:
        if (!other_null && other.ToLong() == 0 && other.type() != ValueType::kString) {
          return other.type() == ValueType::kBoolean ? Value::Boolean(false) : Value::Integer(0);
        }
        return Value::Null();
      case Op::kOr:
        if (!other_null && other.type() == ValueType::kBoolean && other.integer() != 0) {
          return Value::Boolean(true);
        }
        return Value::Null();
      case Op::kImp:
        if (a.IsNull() && !b.IsNull() && b.type() == ValueType::kBoolean && b.integer() != 0) {
          return Value::Boolean(true);
        }
        if (b.IsNull() && !a.IsNull() && a.type() == ValueType::kBoolean && a.integer() == 0) {
          return Value::Boolean(true);
        }
        return Value::Null();
      default:
        return Value::Null();
    }
  }
  const bool booleans = a.type() == ValueType::kBoolean && b.type() == ValueType::kBoolean;
  // Booleans and texts become -1 or 0 so that the bitwise operators below also work as logical
  // ones: ~(-1) is 0, whereas ~1 would be -2 and still count as true. Numbers keep their bits, so
  // True And 3 gives 3.
  const int32_t x = a.type() == ValueType::kBoolean  ? (a.integer() ? -1 : 0)
                    : a.type() == ValueType::kString ? (a.ToBoolean() ? -1 : 0)
                                                     : a.ToLong();
  const int32_t y = b.type() == ValueType::kBoolean  ? (b.integer() ? -1 : 0)
                    : b.type() == ValueType::kString ? (b.ToBoolean() ? -1 : 0)
                                                     : b.ToLong();
  int32_t r = 0;
  switch (op) {
    case Op::kAnd:
      r = x & y;
      break;
    case Op::kOr:
      r = x | y;
      break;
    case Op::kXor:
      r = x ^ y;
      break;
    case Op::kEqv:
      r = ~(x ^ y);
      break;
    case Op::kImp:
      r = ~x | y;
      break;
    default:
      throw ScriptError(Errors::kSyntax);
  }
  // Only two Booleans give a Boolean; a mixed pair gives a number.
  if (booleans) return Value::Boolean(r != 0);
  return WholeResult(r, a, b);
}

}  // namespace

Value ApplyBinary(Op op, const Value& a, const Value& b) {
  CheckOperand(a);
  CheckOperand(b);
  switch (op) {
    case Op::kConcat: {
      if (a.IsNull() && b.IsNull()) return Value::Null();
      std::string left = a.IsNull() ? std::string() : a.ToString();
      std::string right = b.IsNull() ? std::string() : b.ToString();
      // Checked before appending, so an oversized text is never built.
      if (left.size() + right.size() > kMaxTextBytes) throw ScriptError(Errors::kOutOfMemory);
      left += right;
      return Value::String(std::move(left));
    }
    case Op::kEq:
    case Op::kNe:
    case Op::kLt:
    case Op::kGt:
    case Op::kLe:
    case Op::kGe: {
      // A comparison with Null is neither true nor false; IsTrue later counts that Null as false.
      // Compare relies on this check, having no case for Null.
      if (a.IsNull() || b.IsNull()) return Value::Null();
      const int c = Compare(a, b);
      bool r = false;
      switch (op) {
        case Op::kEq:
          r = c == 0;
          break;
        case Op::kNe:
          r = c != 0;
          break;
        case Op::kLt:
          r = c < 0;
          break;
        case Op::kGt:
          r = c > 0;
          break;
        case Op::kLe:
          r = c <= 0;
          break;
        default:
          r = c >= 0;
          break;
      }
      return Value::Boolean(r);
    }
    case Op::kAnd:
    case Op::kOr:
    case Op::kXor:
    case Op::kEqv:
    case Op::kImp:
      return Logic(op, a, b);
    default:
      // Operators that Arithmetic doesn't know end there as a syntax error.
      return Arithmetic(op, a, b);
  }
}

Value ApplyUnary(Op op, const Value& a) {
  CheckOperand(a);
  if (a.IsNull()) return Value::Null();
  if (op == Op::kNot) {
    if (a.type() == ValueType::kBoolean) return Value::Boolean(a.integer() == 0);
    if (a.type() == ValueType::kString) return Value::Boolean(!a.ToBoolean());
    // Flips the bits of a number, so Not 5 is -6, which still counts as true.
    const int32_t r = ~a.ToLong();
    return WholeResult(r, a, a);
  }
  // Unary plus converts nothing but Empty; a text stays a text.
  if (op == Op::kPlus) return a.IsEmpty() ? Value::Integer(0) : a;
  switch (a.type()) {
    case ValueType::kEmpty:
      return Value::Integer(0);
    case ValueType::kBoolean:
    case ValueType::kInteger:
    case ValueType::kLong:
      // Negating can widen the kind: Integer -32768 becomes Long 32768. True, being -1, becomes
      // Integer 1.
      return WholeResult(-WholeOf(a), a, a);
    case ValueType::kDate:
      return Value::Date(-a.real());
    default:
      return Value::Double(-a.ToDouble());
  }
}

// Null and Empty are false without any conversion; objects and arrays raise a type mismatch.
bool IsTrue(const Value& v) {
  if (v.IsNull() || v.IsEmpty()) return false;
  if (v.IsObject() || v.IsArray()) throw ScriptError(Errors::kTypeMismatch);
  return v.ToBoolean();
}

}  // namespace QUARLO::Veldra::Platform::Script
