/*
 * Runs script text for a host on an Interpreter and turns what that throws into an error record
 * and a false return. Each operation hands Guard a callable; Guard clears the last error, refuses
 * to continue without a language, copies the options into the engine and counts the operation in
 * busy_. The callable clears its `compiling` flag once nothing is left to parse, so a failure is
 * filed as a compilation or a runtime error. SetLanguage has to succeed before such an operation,
 * and while one runs neither it nor Reset replaces the engine.
 */
#include "platform/script/script_control.h"

#include <new>

#include "platform/script/syntax.h"

namespace QUARLO::Veldra::Platform::Script {

namespace {

constexpr const char* kCompileSource = "Script compilation error";

// Line `line` (1-based) of `code`, without its line break.
std::string LineOf(std::string_view code, int32_t line) {
  int32_t current = 1;
  size_t start = 0;
  for (size_t i = 0; i < code.size() && current < line; ++i) {
    if (code[i] == '\n' || (code[i] == '\r' && (i + 1 >= code.size() || code[i + 1] != '\n'))) {
      ++current;
      start = i + 1;
    }
  }
  // A line below 1 or past the end gives an empty string.
  if (current != line) return {};
  size_t end = start;
  while (end < code.size() && code[end] != '\n' && code[end] != '\r') ++end;
  return std::string(code.substr(start, end - start));
}

}  // namespace

ScriptControl::ScriptControl() : engine_(std::make_unique<Interpreter>()) {}

ScriptControl::~ScriptControl() = default;

bool ScriptControl::SetLanguage(std::string_view language) {
  error_ = {};
  if (!EqualsNoCase(language, kScriptLanguage)) {
    error_.number = Errors::kHostFailure;
    error_.description = "The script language '" + std::string(language) + "' is not available";
    error_.source = kRuntimeErrorSource;
    return false;
  }
  // Without this check Reset would do nothing while the call still reported success.
  if (busy_ > 0) {
    error_.number = Errors::kHostFailure;
    error_.description = "The script language cannot change while script runs";
    error_.source = kRuntimeErrorSource;
    return false;
  }
  language_ = kScriptLanguage;
  Reset();
  return true;
}

void ScriptControl::SetAllowUI(bool allow) { options_.allow_ui = allow; }

void ScriptControl::SetMessageBoxHandler(MessageBoxHandler handler) {
  options_.message_box = std::move(handler);
}

void ScriptControl::SetTimeout(int32_t milliseconds) { options_.timeout_ms = milliseconds; }

void ScriptControl::SetStepLimit(uint64_t steps) { options_.step_limit = steps; }

bool ScriptControl::CheckLanguage() {
  if (!language_.empty()) return true;
  error_.number = Errors::kHostFailure;
  error_.description = "The script language is not set";
  error_.source = kRuntimeErrorSource;
  return false;
}

void ScriptControl::Fail(const ScriptError& e, std::string_view code, bool compiling) {
  error_.number = e.number;
  error_.description = e.description;
  error_.source = !e.source.empty() ? e.source : compiling ? kCompileSource : kRuntimeErrorSource;
  error_.line = e.line;
  // The line of a runtime error may belong to a procedure added earlier, so quoting it from `code`
  // could show the wrong text.
  error_.column = compiling ? e.column : 0;
  error_.text = compiling ? LineOf(code, e.line) : std::string();
}

template <typename F>
bool ScriptControl::Guard(std::string_view code, F&& f) {
  error_ = {};
  if (!CheckLanguage()) return false;
  engine_->options() = options_;
  bool compiling = true;
  ++busy_;
  // The destructor lowers the count on success and failure alike; a count left above zero would
  // make Reset and SetLanguage refuse from then on.
  struct Busy {
    int32_t* count;
    ~Busy() { --*count; }
  } busy{&busy_};
  try {
    f(compiling);
    return true;
  } catch (const ScriptError& e) {
    Fail(e, code, compiling);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to come first for it to keep
    // its own error number.
    Fail(ScriptError(Errors::kOutOfMemory), code, compiling);
  } catch (const std::exception& e) {
    Fail(ScriptError(Errors::kHostFailure, e.what()), code, compiling);
  }
  return false;
}

bool ScriptControl::AddObject(std::string_view name, std::shared_ptr<IHostObject> object,
                              bool add_members) {
  return Guard({}, [&](bool& compiling) {
    compiling = false;
    engine_->AddObject(name, std::move(object), add_members);
  });
}

bool ScriptControl::AddCode(std::string_view code) {
  return Guard(code, [&](bool& compiling) {
    // The whole text is parsed before any of it runs, so a syntax error defines and runs nothing.
    std::shared_ptr<Program> program = ParseProgram(code);
    compiling = false;
    engine_->AddProgram(std::move(program));
  });
}

bool ScriptControl::ExecuteStatement(std::string_view statement) {
  return Guard(statement, [&](bool& compiling) {
    std::shared_ptr<Program> program = ParseProgram(statement);
    compiling = false;
    engine_->AddProgram(std::move(program));
  });
}

bool ScriptControl::Eval(std::string_view expression, Value* result) {
  return Guard(expression, [&](bool& compiling) {
    ExprPtr expr = ParseExpression(expression);
    compiling = false;
    Value v = engine_->Evaluate(*expr);
    // Written only on success; a null `result` drops the value.
    if (result != nullptr) *result = std::move(v);
  });
}

bool ScriptControl::Run(std::string_view procedure, std::vector<Value>& args, Value* result) {
  return Guard({}, [&](bool& compiling) {
    compiling = false;
    Value v = engine_->Run(procedure, args);
    if (result != nullptr) *result = std::move(v);
  });
}

std::vector<ProcedureInfo> ScriptControl::Procedures() const { return engine_->Procedures(); }

void ScriptControl::Reset() {
  // Called back from a host object while script runs: the running code must stay alive.
  if (busy_ > 0) return;
  // The new engine gets its options from Guard at the next operation.
  engine_ = std::make_unique<Interpreter>();
}

}  // namespace QUARLO::Veldra::Platform::Script
