// Fuzz target: the script parser and interpreter. The input is compiled as code; when it compiles,
// every procedure without parameters runs, bounded by a statement count.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/script/script_control.h"

namespace {

using namespace QUARLO::Veldra::Platform::Script;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  ScriptControl control;
  Check(control.SetLanguage(kScriptLanguage));
  control.SetAllowUI(false);
  control.SetTimeout(1000);
  control.SetStepLimit(5000);
  if (!control.AddCode(code)) {
    // Every failure carries its number and description.
    Check(control.Error().number != 0);
    Check(!control.Error().description.empty());
    return 0;
  }
  for (const ProcedureInfo& procedure : control.Procedures()) {
    if (procedure.num_args != 0) continue;
    std::vector<Value> args;
    Value result;
    if (!control.Run(procedure.name, args, &result)) Check(control.Error().number != 0);
  }
  return 0;
}
