// Helpers shared by the script engine tests: run code and read results as text.
// Thread-safety: test-only; each helper uses its own control.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/script/script_control.h"

namespace QUARLO::Veldra::Platform::Script {

// The text form of a result for comparisons: "TypeName:CStr" ("Integer:3", "Null:", "Empty:").
inline std::string Describe(const Value& v) {
  std::string text;
  if (v.IsArray()) {
    text = "(";
    for (size_t i = 0; i < v.array()->items.size(); ++i) {
      if (i > 0) text += ",";
      text += Describe(v.array()->items[i]);
    }
    text += ")";
  } else if (!v.IsNull() && !v.IsObject()) {
    text = v.ToString();
  }
  return TypeNameOf(v) + ":" + text;
}

// Adds `code` to a fresh control and evaluates `expression`; the error text when either fails.
inline std::string RunAndEval(std::string_view code, std::string_view expression) {
  ScriptControl control;
  EXPECT_TRUE(control.SetLanguage("VBScript"));
  if (!code.empty() && !control.AddCode(code)) {
    return "error " + std::to_string(control.Error().number) + " line " +
           std::to_string(control.Error().line) + ": " + control.Error().description;
  }
  Value v;
  if (!control.Eval(expression, &v)) {
    return "error " + std::to_string(control.Error().number) + ": " + control.Error().description;
  }
  return Describe(v);
}

}  // namespace QUARLO::Veldra::Platform::Script
