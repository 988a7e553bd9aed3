// The script control: runs script code in its one language, with host objects and an error record.
// Thread-safety: one thread at a time; each control owns its engine and shares its host objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/host_object.h"
#include "platform/script/interpreter.h"
#include "platform/script/value.h"

namespace QUARLO::Veldra::Platform::Script {

// The last error of a control: number 0 when the last operation succeeded.
struct ScriptErrorInfo {
  int32_t number = 0;
  std::string description;
  std::string source;  // "Script compilation error", "Script runtime error", or as raised
  std::string text;    // the source line of a compilation error
  int32_t line = 0;    // 1-based, in the code text of the failing operation or procedure
  int32_t column = 0;  // 1-based, for compilation errors
};

// The language the control runs; the name compares without regard to case.
inline constexpr const char* kScriptLanguage = "VBScript";
// Timeout value for "no time limit".
inline constexpr int32_t kNoTimeout = -1;

class ScriptControl {
 public:
  ScriptControl();
  ~ScriptControl();
  ScriptControl(const ScriptControl&) = delete;
  ScriptControl& operator=(const ScriptControl&) = delete;

  // The language, empty until set. Only kScriptLanguage is offered; another name fails (the
  // error says so) and leaves the language as it was. Setting it discards code and objects.
  [[nodiscard]] bool SetLanguage(std::string_view language);
  [[nodiscard]] const std::string& Language() const { return language_; }

  // Whether MsgBox may show messages (through the handler); default true.
  void SetAllowUI(bool allow);
  [[nodiscard]] bool AllowUI() const { return options().allow_ui; }
  void SetMessageBoxHandler(MessageBoxHandler handler);

  // Milliseconds one operation may run before it is stopped with an error (default 10000);
  // kNoTimeout (or 0) for none.
  void SetTimeout(int32_t milliseconds);
  [[nodiscard]] int32_t Timeout() const { return options().timeout_ms; }
  // Statements one operation may execute before it is stopped (default 0: no limit).
  void SetStepLimit(uint64_t steps);

  // Operations: each returns false on failure and leaves the error in Error(); success clears it.
  // Makes `object` reachable under `name`; with `add_members` its members become global names.
  [[nodiscard]] bool AddObject(std::string_view name, std::shared_ptr<IHostObject> object,
                               bool add_members = false);
  // Compiles code, defines its procedures and runs its statements outside procedures.
  [[nodiscard]] bool AddCode(std::string_view code);
  // Runs statements in the global scope ("x = 1" assigns).
  [[nodiscard]] bool ExecuteStatement(std::string_view statement);
  // Evaluates an expression ("x = 1" compares) into *result.
  [[nodiscard]] bool Eval(std::string_view expression, Value* result);
  // Calls a procedure by name; by-reference parameters write back into `args`.
  [[nodiscard]] bool Run(std::string_view procedure, std::vector<Value>& args, Value* result);
  // The procedures defined so far.
  [[nodiscard]] std::vector<ProcedureInfo> Procedures() const;
  // Discards all code, variables and objects; the settings stay. Ignored when a host
  // object calls it while script of this control runs.
  void Reset();

  [[nodiscard]] const ScriptErrorInfo& Error() const { return error_; }
  void ClearError() { error_ = {}; }

 private:
  [[nodiscard]] const InterpreterOptions& options() const { return options_; }
  [[nodiscard]] bool CheckLanguage();
  void Fail(const ScriptError& e, std::string_view code, bool compiling);
  template <typename F>
  bool Guard(std::string_view code, F&& f);

  std::string language_;
  InterpreterOptions options_;
  std::unique_ptr<Interpreter> engine_;
  ScriptErrorInfo error_;
  int32_t busy_ = 0;  // operations in progress (a host object may call back into the control)
};

}  // namespace QUARLO::Veldra::Platform::Script
