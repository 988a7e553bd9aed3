// The language's operators on values: arithmetic, concatenation, comparison and logic.
// Thread-safety: pure functions.
#pragma once

#include "platform/script/syntax.h"
#include "platform/script/value.h"

namespace QUARLO::Veldra::Platform::Script {

// Applies a binary operator (not kIs, which compares object references). Operands are plain
// values (objects were replaced by their default member). Throws ScriptError.
[[nodiscard]] Value ApplyBinary(Op op, const Value& a, const Value& b);
// Applies -, + or Not.
[[nodiscard]] Value ApplyUnary(Op op, const Value& a);
// The truth of a condition (If, While, Until): Null and Empty are false.
[[nodiscard]] bool IsTrue(const Value& v);

}  // namespace QUARLO::Veldra::Platform::Script
