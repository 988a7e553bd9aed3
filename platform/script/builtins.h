// The built-in functions and constants of the script language.
// Thread-safety: immutable tables; the functions touch only their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/script/interpreter.h"
#include "platform/script/value.h"

namespace QUARLO::Veldra::Platform::Script {

using BuiltinFunction = Value (*)(const InterpreterOptions& options, std::vector<Value>& args);

struct Builtin {
  BuiltinFunction function;
  int8_t min_args;
  int8_t max_args;
  // Arguments arrive as written: objects are not replaced by their default member.
  bool raw_args;
};

// The built-in function of a lower-case name, or null.
[[nodiscard]] const Builtin* FindBuiltin(const std::string& key);
// The built-in constant of a lower-case name (vbCrLf, vbOK, ...), or null.
[[nodiscard]] const Value* FindBuiltinConstant(const std::string& key);

}  // namespace QUARLO::Veldra::Platform::Script
