// Tree-walking interpreter of parsed script code: variables, procedures, host objects, errors.
// Thread-safety: one thread at a time; the interpreter owns its state and shares host objects.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/script/host_object.h"
#include "platform/script/syntax.h"
#include "platform/script/value.h"

namespace QUARLO::Veldra::Platform::Script {

// The source a runtime error reports when whatever raised it named none.
inline constexpr char kRuntimeErrorSource[] = "Script runtime error";

// Shows a message box for MsgBox: prompt, button and icon flags, title (empty for the default);
// returns the number of the button chosen (1 OK, 2 Cancel, 6 Yes, 7 No, ...).
using MessageBoxHandler =
    std::function<int32_t(const std::string& prompt, int32_t flags, const std::string& title)>;

struct InterpreterOptions {
  // Milliseconds one top-level call may run; 0 or less: no limit.
  int32_t timeout_ms = 10000;
  // Statements one top-level call may execute; 0: no limit.
  uint64_t step_limit = 0;
  // MsgBox may show a message through `message_box`; otherwise it fails with error 70.
  bool allow_ui = true;
  MessageBoxHandler message_box;
};

struct ProcedureInfo {
  std::string name;
  int32_t num_args = 0;
  bool has_return_value = false;
};

// Every operation throws ScriptError for a failure; the error is also left in the Err object.
class Interpreter {
 public:
  Interpreter();
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  InterpreterOptions& options() { return options_; }

  // Makes `object` reachable under `name`; with `global_members` its members are also reachable
  // as plain names. Throws ScriptError 457 when the name is taken.
  void AddObject(std::string_view name, std::shared_ptr<IHostObject> object, bool global_members);
  // Defines the program's procedures (replacing ones of the same name) and runs its statements.
  void AddProgram(std::shared_ptr<Program> program);
  // Evaluates an expression in the global scope.
  [[nodiscard]] Value Evaluate(const Expr& expr);
  // Calls a procedure; by-reference parameters write back into `args`. Throws ScriptError 35
  // when there is no such procedure and 450 when the number of arguments differs.
  Value Run(std::string_view name, std::vector<Value>& args);
  // The defined procedures in the order of their first definition.
  [[nodiscard]] std::vector<ProcedureInfo> Procedures() const;

 private:
  // The script's Err object.
  class ErrObject;

  struct Scope {
    std::unordered_map<std::string, Value*> vars;
    std::deque<Value> storage;
    std::unordered_set<std::string> consts;
    Value* Find(const std::string& key);
    Value* Declare(const std::string& key);
  };
  struct Frame {
    Scope* scope = nullptr;
    Scope local;
    const Procedure* proc = nullptr;
    bool resume_next = false;
  };
  enum class Flow { kNormal, kExitDo, kExitFor, kExitProc };
  // An argument as a procedure receives it: a variable or array item, or a value of its own.
  struct Bound {
    Value* slot = nullptr;
    ScriptArray* locked = nullptr;
    Value value;
  };

  // Entering a top-level call: starts the clock and the step count.
  class EntryGuard;

  Flow ExecBlock(const Block& block);
  Flow Exec(const Stmt& s);
  void ExecDim(const Stmt& s);
  void ExecCallStatement(const Stmt& s);
  Flow ExecFor(const Stmt& s);
  Flow ExecForEach(const Stmt& s);
  Flow ExecDo(const Stmt& s);

  Value Eval(const Expr& e);
  // Eval, with an object replaced by the value of its default member.
  Value EvalPlain(const Expr& e);
  Value Plain(Value v);
  Value EvalName(const Expr& e);
  Value EvalCall(const Expr& e);
  std::shared_ptr<IHostObject> EvalObject(const Expr& e);
  Value InvokeHost(IHostObject& object, std::string_view name, const std::vector<ExprPtr>& args);
  Value CallBuiltin(const std::string& key, std::vector<Value> args);
  Value Index(const Value& v, const std::vector<ExprPtr>& args);
  std::vector<int32_t> Indexes(const std::vector<ExprPtr>& args);

  void Assign(const Expr& target, Value v);
  void Store(Value* slot, Value v);
  // The storage of a name for writing; declared in the current scope when new.
  Value* WritableSlot(const std::string& key);
  Value* FindVariable(const std::string& key);
  const Procedure* FindProcedure(const std::string& key) const;
  Bound BindArgument(const Expr& e);
  Value CallProcedure(const Procedure& proc, std::vector<Bound>& args);
  Value CallWithExprs(const Procedure& proc, const std::vector<ExprPtr>& args);

  void Tick();
  // Fails with "Out of stack space" once the engine has gone too deep into the host's stack.
  void CheckStack() const;
  void RecordError(const ScriptError& e);

  InterpreterOptions options_;
  Scope globals_;
  Frame global_frame_;
  Frame* frame_ = nullptr;
  std::vector<std::shared_ptr<Program>> programs_;
  std::unordered_map<std::string, std::shared_ptr<const Procedure>> procedures_;
  std::vector<std::string> procedure_order_;
  std::unordered_map<std::string, std::shared_ptr<IHostObject>> objects_;
  std::vector<std::shared_ptr<IHostObject>> member_objects_;
  std::shared_ptr<ErrObject> err_;
  bool option_explicit_ = false;
  int32_t depth_ = 0;    // procedure calls in progress
  int32_t entries_ = 0;  // nested top-level calls (a host calling back into the engine)
  uint64_t steps_ = 0;
  uintptr_t stack_floor_ = 0;  // set when the outermost call enters
  std::chrono::steady_clock::time_point deadline_;
  bool has_deadline_ = false;
};

}  // namespace QUARLO::Veldra::Platform::Script
