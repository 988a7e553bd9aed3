/*
 * Runs parsed programs by walking their statement and expression trees. AddProgram, Evaluate and
 * Run each take an EntryGuard, and the outermost one sets the step count, deadline and stack floor
 * that nested entries share. ExecBlock runs statements through Exec and traps errors under the
 * frame's resume flag, while Eval computes expressions. Variables are slots reached by pointer
 * through frame_, so they must stay put while by-reference parameters, loop counters and host
 * calls hold them. Errors travel as ScriptError and jumps as Flow values.
 */
#include "platform/script/interpreter.h"

#include <pthread.h>

#include <algorithm>
#include <new>

#include "platform/script/builtins.h"
#include "platform/script/operators.h"

namespace QUARLO::Veldra::Platform::Script {

namespace {

constexpr int32_t kMaxCallDepth = 200;
// The most stack the engine takes below its outermost entry.
constexpr uintptr_t kMaxStackBytes = uintptr_t{4} << 20;

// Runs a host member, turning foreign exceptions into script errors.
template <typename F>
auto GuardHost(F&& f) -> decltype(f()) {
  // The order of the handlers matters: std::bad_alloc is itself a std::exception, so it must be
  // caught first to keep its own error number. A ScriptError passes unchanged, which lets callers
  // test its number, as the search through member_objects_ does.
  try {
    return f();
  } catch (const ScriptError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw ScriptError(Errors::kOutOfMemory);
  } catch (const std::exception& e) {
    throw ScriptError(Errors::kHostFailure, e.what());
  }
}

uintptr_t StackAddress() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// The lowest address of this thread's stack (0 when it cannot be read).
uintptr_t StackLow() {
  thread_local const uintptr_t low = [] {
    uintptr_t found = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0) found = reinterpret_cast<uintptr_t>(base);
      pthread_attr_destroy(&attr);
    }
    return found;
  }();
  return low;
}

// The lowest stack address the engine may reach from here: half of the stack left below, at most
// kMaxStackBytes, so that the rest remains for one statement's expressions and the host.
uintptr_t StackFloor() {
  const uintptr_t here = StackAddress();
  const uintptr_t low = StackLow();
  // The stack is taken to grow downward. With 6 MiB left below, room is 3 MiB; with 20 MiB left,
  // half would be 10 MiB and the cap gives 4 MiB; when the low end is unknown, room is 1 MiB.
  const uintptr_t room =
      std::min(low != 0 && here > low ? (here - low) / 2 : uintptr_t{1} << 20, kMaxStackBytes);
  return here - room;
}

}  // namespace

// The Err object: the last error trapped by On Error Resume Next, and Raise.
class Interpreter::ErrObject : public IHostObject {
 public:
  Value Invoke(std::string_view name, std::vector<Value>& args) override {
    // Number doubles as the default member, so Plain turns a bare Err into its number and a script
    // can use it like a value.
    if (name.empty() || EqualsNoCase(name, "Number")) return Value::Long(number_);
    if (EqualsNoCase(name, "Description")) return Value::String(description_);
    if (EqualsNoCase(name, "Source")) return Value::String(source_);
    if (EqualsNoCase(name, "Clear")) {
      Clear();
      return {};
    }
    if (EqualsNoCase(name, "Raise")) {
      // The order is number, source, description; an Empty one keeps what the ScriptError
      // constructor set. The throw leaves this object as it is: Set runs when ExecBlock traps the
      // error or an entry passes it on.
      if (args.empty() || args.size() > 3) throw ScriptError(Errors::kWrongArgCount);
      const int32_t number = args[0].ToLong();
      if (number == 0) throw ScriptError(Errors::kInvalidCall);
      ScriptError e(number);
      if (args.size() > 1 && !args[1].IsEmpty()) e.source = args[1].ToString();
      if (args.size() > 2 && !args[2].IsEmpty()) e.description = args[2].ToString();
      throw e;
    }
    throw ScriptError(Errors::kNoSuchMember);
  }

  void PutProperty(std::string_view name, const std::vector<Value>&, const Value& value) override {
    if (EqualsNoCase(name, "Number")) {
      number_ = value.ToLong();
    } else if (EqualsNoCase(name, "Description")) {
      description_ = value.ToString();
    } else if (EqualsNoCase(name, "Source")) {
      source_ = value.ToString();
    } else {
      throw ScriptError(Errors::kNoSuchMember);
    }
  }

  [[nodiscard]] std::string TypeName() const override { return "ErrObject"; }

  void Set(const ScriptError& e) {
    number_ = e.number;
    description_ = e.description;
    source_ = e.source.empty() ? kRuntimeErrorSource : e.source;
  }
  void Clear() {
    number_ = 0;
    description_.clear();
    source_.clear();
  }

 private:
  int32_t number_ = 0;
  std::string description_;
  std::string source_;
};

// Marks one entry into the engine for its lifetime. When a host member calls back into the
// interpreter, the nested entry only raises entries_, so it draws on the same steps, deadline and
// stack floor instead of getting fresh ones.
class Interpreter::EntryGuard {
 public:
  explicit EntryGuard(Interpreter* in) : in_(in) {
    if (in_->entries_++ == 0) {
      in_->stack_floor_ = StackFloor();
      in_->steps_ = 0;
      in_->has_deadline_ = in_->options_.timeout_ms > 0;
      in_->deadline_ =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(in_->options_.timeout_ms);
      in_->frame_ = &in_->global_frame_;
      // On Error Resume Next set by earlier top-level code must not carry over into this entry.
      in_->global_frame_.resume_next = false;
    }
  }
  ~EntryGuard() { --in_->entries_; }

 private:
  Interpreter* in_;
};

// ---- scopes ----

Value* Interpreter::Scope::Find(const std::string& key) {
  auto it = vars.find(key);
  return it == vars.end() ? nullptr : it->second;
}

// Gives the existing slot, value included, when the name is known, so declaring twice does not
// reset a variable. vars holds plain pointers into storage, or to a caller's slot for by-reference
// parameters, so storage must not move its elements as it grows.
Value* Interpreter::Scope::Declare(const std::string& key) {
  if (Value* v = Find(key)) return v;
  Value* v = &storage.emplace_back();
  vars[key] = v;
  return v;
}

// ---- set-up ----

Interpreter::Interpreter() : err_(std::make_shared<ErrObject>()) {
  global_frame_.scope = &globals_;
  frame_ = &global_frame_;
}

Interpreter::~Interpreter() = default;

void Interpreter::AddObject(std::string_view name, std::shared_ptr<IHostObject> object,
                            bool global_members) {
  const std::string key = ToLowerText(name);
  if (key.empty() || !object) throw ScriptError(Errors::kInvalidCall);
  if (objects_.contains(key) || key == "err") throw ScriptError(Errors::kKeyExists);
  objects_[key] = object;
  // Kept in order of registration: when two objects have the same member, the one added first
  // answers.
  if (global_members) member_objects_.push_back(std::move(object));
}

void Interpreter::AddProgram(std::shared_ptr<Program> program) {
  EntryGuard entry(this);
  // Holding the program keeps its trees alive, so a procedure that is running stays valid even if
  // a later program redefines its name.
  programs_.push_back(program);
  for (const auto& proc : program->procedures) {
    // A redefined procedure replaces the old one but keeps its first place in the order, so
    // Procedures lists it once.
    if (!procedures_.contains(proc->key)) procedure_order_.push_back(proc->key);
    procedures_[proc->key] = proc;
  }
  for (const std::string& key : program->globals) globals_.Declare(key);
  try {
    ExecBlock(program->statements);
  } catch (ScriptError& e) {
    RecordError(e);
    throw;
  }
}

Value Interpreter::Evaluate(const Expr& expr) {
  EntryGuard entry(this);
  try {
    return Eval(expr);
  } catch (ScriptError& e) {
    if (e.line == 0) e.line = expr.line;
    RecordError(e);
    throw;
  }
}

Value Interpreter::Run(std::string_view name, std::vector<Value>& args) {
  EntryGuard entry(this);
  try {
    const Procedure* proc = FindProcedure(ToLowerText(name));
    if (proc == nullptr) throw ScriptError(Errors::kNotDefined);
    std::vector<Bound> bound(args.size());
    // The slots point into the caller's vector, so what a by-reference parameter is assigned is
    // found in args after the call.
    for (size_t i = 0; i < args.size(); ++i) bound[i].slot = &args[i];
    return CallProcedure(*proc, bound);
  } catch (ScriptError& e) {
    RecordError(e);
    throw;
  }
}

std::vector<ProcedureInfo> Interpreter::Procedures() const {
  std::vector<ProcedureInfo> out;
  for (const std::string& key : procedure_order_) {
    const Procedure& p = *procedures_.at(key);
    out.push_back({p.name, static_cast<int32_t>(p.params.size()), p.is_function});
  }
  return out;
}

void Interpreter::RecordError(const ScriptError& e) { err_->Set(e); }

void Interpreter::Tick() {
  ++steps_;
  // With a limit of 5000 the 5001st step throws; a limit of 0 means none. The clock is read only
  // on every 256th step to keep the others cheap, so a passed deadline is noticed up to 255 steps
  // late, and a long host call is not cut short.
  const bool over_steps = options_.step_limit != 0 && steps_ > options_.step_limit;
  const bool over_time =
      has_deadline_ && (steps_ & 255) == 0 && std::chrono::steady_clock::now() > deadline_;
  if (over_steps || over_time) {
    ScriptError e(Errors::kTimedOut);
    // Fatal makes ExecBlock pass the error on even under On Error Resume Next; otherwise a script
    // could trap the timeout and keep running.
    e.fatal = true;
    throw e;
  }
}

// ---- statements ----

void Interpreter::CheckStack() const {
  // Blocks and calls nest on the host's stack: past the floor the script fails, the host lives.
  if (StackAddress() < stack_floor_) throw ScriptError(Errors::kOutOfStack);
}

Interpreter::Flow Interpreter::ExecBlock(const Block& block) {
  CheckStack();
  for (const auto& stmt : block) {
    try {
      Tick();
      const Flow flow = Exec(*stmt);
      if (flow != Flow::kNormal) return flow;
    } catch (ScriptError& e) {
      if (e.line == 0) e.line = stmt->line;
      // CallProcedure restores frame_ while unwinding, so an error that leaves a procedure is
      // judged here by the caller's flag. The script goes on after the failing statement of the
      // innermost block: an error in an If condition skips the whole If, and one in a loop
      // condition ends the loop.
      if (e.fatal || !frame_->resume_next) throw;
      RecordError(e);
    } catch (const std::bad_alloc&) {
      ScriptError e(Errors::kOutOfMemory);
      e.line = stmt->line;
      if (!frame_->resume_next) throw e;
      RecordError(e);
    }
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::Exec(const Stmt& s) {
  switch (s.kind) {
    case Stmt::Kind::kDim:
    case Stmt::Kind::kReDim:
      ExecDim(s);
      return Flow::kNormal;
    case Stmt::Kind::kConst:
      for (size_t i = 0; i < s.keys.size(); ++i) {
        Value v = EvalPlain(*s.args[i]);
        Value* slot = frame_->scope->Declare(s.keys[i]);
        *slot = std::move(v);
        frame_->scope->consts.insert(s.keys[i]);
      }
      return Flow::kNormal;
    case Stmt::Kind::kAssign:
      // The right side is evaluated before any index in the target: in a(f()) = g(), g runs first.
      // EvalPlain stores an object's default value; keeping the object itself takes Set.
      Assign(*s.target, EvalPlain(*s.value));
      return Flow::kNormal;
    case Stmt::Kind::kSet: {
      Value v = Eval(*s.value);
      if (!v.IsObject()) throw ScriptError(Errors::kObjectRequired);
      Assign(*s.target, std::move(v));
      return Flow::kNormal;
    }
    case Stmt::Kind::kCall:
      ExecCallStatement(s);
      return Flow::kNormal;
    case Stmt::Kind::kIf:
      for (size_t i = 0; i < s.blocks.size(); ++i) {
        // There may be one block more than conditions, the Else: with two conditions and three
        // blocks, i = 2 is past conds.size() and runs the third without a test.
        if (i >= s.conds.size() || IsTrue(EvalPlain(*s.conds[i]))) return ExecBlock(s.blocks[i]);
      }
      return Flow::kNormal;
    case Stmt::Kind::kSelect: {
      const Value selector = EvalPlain(*s.value);
      for (const CaseClause& clause : s.cases) {
        // A clause without values is Case Else and matches at once. Values are evaluated one by
        // one up to the first match, so those after it do not run.
        bool match = clause.values.empty();
        for (const auto& v : clause.values) {
          if (match) break;
          match = IsTrue(ApplyBinary(Op::kEq, selector, EvalPlain(*v)));
        }
        if (match) return ExecBlock(clause.body);
      }
      return Flow::kNormal;
    }
    case Stmt::Kind::kFor:
      return ExecFor(s);
    case Stmt::Kind::kForEach:
      return ExecForEach(s);
    case Stmt::Kind::kDo:
    case Stmt::Kind::kWhile:
      return ExecDo(s);
    case Stmt::Kind::kExit:
      switch (s.exit_kind) {
        case Stmt::ExitKind::kDo:
          return Flow::kExitDo;
        case Stmt::ExitKind::kFor:
          return Flow::kExitFor;
        default:
          return Flow::kExitProc;
      }
    case Stmt::Kind::kOnErrorResumeNext:
      frame_->resume_next = true;
      err_->Clear();
      return Flow::kNormal;
    case Stmt::Kind::kOnErrorGoto0:
      frame_->resume_next = false;
      err_->Clear();
      return Flow::kNormal;
    case Stmt::Kind::kErase: {
      Value* slot = FindVariable(s.target->key);
      if (slot == nullptr || !slot->IsArray()) throw ScriptError(Errors::kTypeMismatch);
      ScriptArray* a = slot->array();
      // A lock means some by-reference parameter points at an item; clearing a dynamic array would
      // free that item during the call.
      if (a->locks > 0) throw ScriptError(Errors::kArrayLocked);
      if (a->fixed) {
        for (Value& v : a->items) v = Value();
      } else {
        a->upper.clear();
        a->items.clear();
      }
      return Flow::kNormal;
    }
    case Stmt::Kind::kOptionExplicit:
      option_explicit_ = true;
      return Flow::kNormal;
  }
  return Flow::kNormal;
}

void Interpreter::ExecDim(const Stmt& s) {
  const bool redim = s.kind == Stmt::Kind::kReDim;
  for (const DimItem& item : s.dims) {
    Value* slot = nullptr;
    if (redim) {
      slot = FindVariable(item.key);
      if (slot == nullptr) slot = WritableSlot(item.key);
    } else {
      slot = frame_->scope->Declare(item.key);
    }
    if (!item.is_array) continue;
    std::vector<int32_t> bounds;
    for (const auto& b : item.bounds) bounds.push_back(EvalPlain(*b).ToLong());
    if (redim) {
      if (slot->IsArray()) {
        ScriptArray* a = slot->array();
        if (a->fixed || a->locks > 0) throw ScriptError(Errors::kArrayLocked);
        a->Resize(bounds, s.preserve);
      } else {
        auto a = std::make_shared<ScriptArray>();
        a->Resize(bounds, false);
        *slot = Value::FromArray(std::move(a));
      }
      continue;
    }
    if (slot->IsArray()) continue;  // declared before (a Dim inside a loop)
    auto a = std::make_shared<ScriptArray>();
    // Dim a() gives a dynamic array, left without bounds for a later ReDim; Dim a(3) is sized here
    // and marked fixed, so ReDim refuses it.
    if (!bounds.empty()) {
      a->Resize(bounds, false);
      a->fixed = true;
    }
    *slot = Value::FromArray(std::move(a));
  }
}

void Interpreter::ExecCallStatement(const Stmt& s) {
  const Expr& target = *s.target;
  if (target.kind == Expr::Kind::kMember) {
    std::shared_ptr<IHostObject> object = EvalObject(*target.left);
    (void)InvokeHost(*object, target.name, s.args);
    return;
  }
  if (target.kind != Expr::Kind::kName) {
    // "Call a(1)(2)" and the like: an expression whose value is dropped.
    (void)Index(Eval(target), s.args);
    return;
  }
  const std::string& key = target.key;
  if (FindVariable(key) != nullptr) throw ScriptError(Errors::kTypeMismatch);
  if (const Procedure* proc = FindProcedure(key)) {
    (void)CallWithExprs(*proc, s.args);
    return;
  }
  if (FindBuiltin(key) != nullptr) {
    std::vector<Value> values;
    for (const auto& a : s.args) values.push_back(Eval(*a));
    (void)CallBuiltin(key, std::move(values));
    return;
  }
  if (auto it = objects_.find(key); it != objects_.end()) {
    (void)InvokeHost(*it->second, "", s.args);
    return;
  }
  for (const auto& object : member_objects_) {
    try {
      (void)InvokeHost(*object, target.name, s.args);
      return;
    } catch (const ScriptError& e) {
      // Only a missing member moves the search on to the next object; any other error ends it.
      if (e.number != Errors::kNoSuchMember) throw;
    }
  }
  throw ScriptError(Errors::kNotDefined);
}

Interpreter::Flow Interpreter::ExecFor(const Stmt& s) {
  Value start = EvalPlain(*s.value);
  const Value end = EvalPlain(*s.to);
  const Value step = s.step ? EvalPlain(*s.step) : Value::Integer(1);
  const double end_d = end.ToDouble();
  const double step_d = step.ToDouble();
  (void)start.ToDouble();  // a counter must be a number
  if (frame_->scope->consts.contains(s.key)) throw ScriptError(Errors::kIllegalAssignment);
  Value* counter = WritableSlot(s.key);
  Store(counter, std::move(start));
  while (true) {
    Tick();
    // The counter is read back on each pass, so the body may change it. For i = 1 To 3 runs with
    // 1, 2 and 3 and leaves i at 4; from 3 to 1 with Step -1 it leaves 0. A step of 0 counts as
    // upward and does not move the counter by itself.
    const double current = counter->ToDouble();
    if (step_d >= 0 ? current > end_d : current < end_d) break;
    const Flow flow = ExecBlock(s.body);
    if (flow == Flow::kExitFor) break;
    if (flow != Flow::kNormal) return flow;
    Store(counter, ApplyBinary(Op::kAdd, *counter, step));
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::ExecForEach(const Stmt& s) {
  const Value collection = Eval(*s.value);
  std::vector<Value> items;
  if (collection.IsArray()) {
    // A copy, so the body may resize or erase the array without disturbing the walk, and assigning
    // the loop variable does not change the array's items.
    items = collection.array()->items;
  } else if (collection.IsObject()) {
    if (!collection.object()) throw ScriptError(Errors::kObjectNotSet);
    items = GuardHost([&] { return collection.object()->Items(); });
  } else {
    throw ScriptError(Errors::kNotACollection);
  }
  Value* var = WritableSlot(s.key);
  for (Value& item : items) {
    Tick();
    Store(var, std::move(item));
    const Flow flow = ExecBlock(s.body);
    if (flow == Flow::kExitFor) break;
    if (flow != Flow::kNormal) return flow;
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::ExecDo(const Stmt& s) {
  const bool is_while = s.kind == Stmt::Kind::kWhile;
  const bool test_first = is_while || s.test_first;
  auto keep_going = [&] {
    const bool c = IsTrue(EvalPlain(*s.cond));
    return s.until ? !c : c;
  };
  while (true) {
    // Counted on each pass, because an empty body never reaches the Tick in ExecBlock and such a
    // loop would escape both limits.
    Tick();
    if (test_first && s.cond && !keep_going()) break;
    const Flow flow = ExecBlock(s.body);
    // Exit Do does not stop at a While loop; it passes on to an enclosing Do.
    if (flow == Flow::kExitDo && !is_while) break;
    if (flow != Flow::kNormal) return flow;
    if (!test_first && s.cond && !keep_going()) break;
  }
  return Flow::kNormal;
}

// ---- names and assignment ----

void Interpreter::Store(Value* slot, Value v) {
  // An array one of whose items is passed by reference must outlive the call.
  if (slot->IsArray() && slot->array()->locks > 0) throw ScriptError(Errors::kArrayLocked);
  *slot = std::move(v);
}

Value* Interpreter::FindVariable(const std::string& key) {
  if (Value* v = frame_->scope->Find(key)) return v;
  if (frame_->scope != &globals_) return globals_.Find(key);
  return nullptr;
}

const Procedure* Interpreter::FindProcedure(const std::string& key) const {
  auto it = procedures_.find(key);
  return it == procedures_.end() ? nullptr : it->second.get();
}

Value* Interpreter::WritableSlot(const std::string& key) {
  if (Value* v = FindVariable(key)) {
    // The constant mark counts in the scope where the name was found: a local variable may share
    // its name with a global constant and stay writable.
    const bool is_const = frame_->scope->consts.contains(key) ||
                          (frame_->scope->Find(key) == nullptr && globals_.consts.contains(key));
    if (is_const) throw ScriptError(Errors::kIllegalAssignment);
    return v;
  }
  if (FindProcedure(key) != nullptr || FindBuiltin(key) != nullptr ||
      FindBuiltinConstant(key) != nullptr || objects_.contains(key) || key == "err") {
    throw ScriptError(Errors::kIllegalAssignment);
  }
  if (option_explicit_) throw ScriptError(Errors::kUndefinedVariable);
  // Assigning to an unknown name creates it in the current scope, so inside a procedure it is a
  // local that ends with the call.
  return frame_->scope->Declare(key);
}

void Interpreter::Assign(const Expr& target, Value v) {
  switch (target.kind) {
    case Expr::Kind::kName: {
      Store(WritableSlot(target.key), std::move(v));
      return;
    }
    case Expr::Kind::kMember: {
      std::shared_ptr<IHostObject> object = EvalObject(*target.left);
      GuardHost([&] { object->PutProperty(target.name, {}, v); });
      return;
    }
    case Expr::Kind::kCall: {
      const Expr& callee = *target.left;
      if (callee.kind == Expr::Kind::kMember) {
        std::shared_ptr<IHostObject> object = EvalObject(*callee.left);
        std::vector<Value> args;
        for (const auto& a : target.args) args.push_back(EvalPlain(*a));
        GuardHost([&] { object->PutProperty(callee.name, args, v); });
        return;
      }
      if (callee.kind == Expr::Kind::kName) {
        Value* slot = FindVariable(callee.key);
        if (slot != nullptr && slot->IsArray()) {
          const std::vector<int32_t> indexes = Indexes(target.args);
          // Evaluating the indexes may run a function that assigns this variable, so it is checked
          // again and the array fetched only now.
          if (!slot->IsArray()) throw ScriptError(Errors::kTypeMismatch);
          Value& item = slot->array()->items[slot->array()->Offset(indexes)];
          item = std::move(v);
          return;
        }
        if (slot != nullptr && slot->IsObject() && slot->object()) {
          std::vector<Value> args;
          for (const auto& a : target.args) args.push_back(EvalPlain(*a));
          std::shared_ptr<IHostObject> object = slot->object();
          GuardHost([&] { object->PutProperty("", args, v); });
          return;
        }
        throw ScriptError(Errors::kTypeMismatch);
      }
      break;
    }
    default:
      break;
  }
  throw ScriptError(Errors::kIllegalAssignment);
}

// ---- expressions ----

Value Interpreter::Plain(Value v) {
  // An object value holding null passes through unchanged. A default member that gives another
  // object is an error; it is not followed further.
  if (v.IsObject() && v.object()) {
    std::shared_ptr<IHostObject> object = v.object();
    std::vector<Value> none;
    v = GuardHost([&] { return object->Invoke("", none); });
    if (v.IsObject()) throw ScriptError(Errors::kTypeMismatch);
  }
  return v;
}

Value Interpreter::EvalPlain(const Expr& e) { return Plain(Eval(e)); }

Value Interpreter::Eval(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::kLiteral:
      return e.value;
    case Expr::Kind::kName:
      return EvalName(e);
    case Expr::Kind::kMember: {
      std::shared_ptr<IHostObject> object = EvalObject(*e.left);
      static const std::vector<ExprPtr> kNoArgs;
      return InvokeHost(*object, e.name, kNoArgs);
    }
    case Expr::Kind::kCall:
      return EvalCall(e);
    case Expr::Kind::kParen:
      // In f((x)) the argument is a kParen, not a kName, so BindArgument and InvokeHost take its
      // value and the call cannot change x through it.
      return Eval(*e.left);
    case Expr::Kind::kUnary:
      return ApplyUnary(e.op, EvalPlain(*e.left));
    case Expr::Kind::kBinary: {
      if (e.op == Op::kIs) {
        const Value a = Eval(*e.left);
        const Value b = Eval(*e.right);
        if (!a.IsObject() || !b.IsObject()) throw ScriptError(Errors::kObjectRequired);
        return Value::Boolean(a.object() == b.object());
      }
      // Both sides are evaluated before the operator is applied, so none short-circuits: in x <> 0
      // And 6 / x > 1 the division runs for x = 0 too.
      const Value a = EvalPlain(*e.left);
      const Value b = EvalPlain(*e.right);
      return ApplyBinary(e.op, a, b);
    }
  }
  throw ScriptError(Errors::kSyntax);
}

// The order decides what hides what: variables, procedures, built-in functions, constants, Err,
// named objects, then members of global objects. A name found nowhere reads as Empty unless Option
// Explicit is on. Inside a function its own name is found first as the result variable, so a bare
// mention reads the value so far and does not recurse.
Value Interpreter::EvalName(const Expr& e) {
  const std::string& key = e.key;
  if (Value* v = FindVariable(key)) return *v;
  if (const Procedure* proc = FindProcedure(key)) {
    static const std::vector<ExprPtr> kNoArgs;
    return CallWithExprs(*proc, kNoArgs);
  }
  if (FindBuiltin(key) != nullptr) return CallBuiltin(key, {});
  if (const Value* c = FindBuiltinConstant(key)) return *c;
  if (key == "err") return Value::Object(err_);
  if (auto it = objects_.find(key); it != objects_.end()) return Value::Object(it->second);
  for (const auto& object : member_objects_) {
    try {
      std::vector<Value> none;
      return GuardHost([&] { return object->Invoke(e.name, none); });
    } catch (const ScriptError& err) {
      if (err.number != Errors::kNoSuchMember) throw;
    }
  }
  if (option_explicit_) throw ScriptError(Errors::kUndefinedVariable);
  return {};
}

std::vector<int32_t> Interpreter::Indexes(const std::vector<ExprPtr>& args) {
  std::vector<int32_t> indexes;
  indexes.reserve(args.size());
  for (const auto& a : args) indexes.push_back(EvalPlain(*a).ToLong());
  return indexes;
}

Value Interpreter::Index(const Value& v, const std::vector<ExprPtr>& args) {
  if (v.IsArray()) {
    // The indexes may run code that changes the array; look at it only afterwards.
    const std::vector<int32_t> indexes = Indexes(args);
    if (!v.IsArray()) throw ScriptError(Errors::kTypeMismatch);
    const ScriptArray& a = *v.array();
    return a.items[a.Offset(indexes)];
  }
  if (v.IsObject()) {
    if (!v.object()) throw ScriptError(Errors::kObjectNotSet);
    // Holds a pointer of its own, as v may be the script's variable, which the arguments or the
    // member can reassign during the call.
    std::shared_ptr<IHostObject> object = v.object();
    return InvokeHost(*object, "", args);
  }
  throw ScriptError(Errors::kTypeMismatch);
}

Value Interpreter::EvalCall(const Expr& e) {
  const Expr& callee = *e.left;
  if (callee.kind == Expr::Kind::kMember) {
    std::shared_ptr<IHostObject> object = EvalObject(*callee.left);
    return InvokeHost(*object, callee.name, e.args);
  }
  if (callee.kind != Expr::Kind::kName) return Index(Eval(callee), e.args);
  const std::string& key = callee.key;
  // Inside a function its own name is its result; with arguments it is a recursive call.
  const bool own_name = frame_->proc != nullptr && frame_->proc->key == key;
  if (!own_name) {
    if (Value* v = FindVariable(key)) return Index(*v, e.args);
  }
  if (const Procedure* proc = FindProcedure(key)) return CallWithExprs(*proc, e.args);
  if (FindBuiltin(key) != nullptr) {
    std::vector<Value> values;
    values.reserve(e.args.size());
    for (const auto& a : e.args) values.push_back(Eval(*a));
    return CallBuiltin(key, std::move(values));
  }
  if (key == "err") return InvokeHost(*err_, "", e.args);
  if (auto it = objects_.find(key); it != objects_.end()) {
    return InvokeHost(*it->second, "", e.args);
  }
  for (const auto& object : member_objects_) {
    try {
      return InvokeHost(*object, callee.name, e.args);
    } catch (const ScriptError& err) {
      if (err.number != Errors::kNoSuchMember) throw;
    }
  }
  throw ScriptError(Errors::kNotDefined);
}

// Gives shared ownership, so the object outlives the member call even when the call makes the
// script drop its last reference.
std::shared_ptr<IHostObject> Interpreter::EvalObject(const Expr& e) {
  const Value v = Eval(e);
  if (!v.IsObject()) throw ScriptError(Errors::kObjectRequired);
  if (!v.object()) throw ScriptError(Errors::kObjectNotSet);
  return v.object();
}

Value Interpreter::InvokeHost(IHostObject& object, std::string_view name,
                              const std::vector<ExprPtr>& args) {
  // The member works on copies in values, so if it throws, no variable is written back. Array
  // items, constants and computed values get no slot, and changes to them are lost.
  std::vector<Value> values;
  std::vector<Value*> slots;
  values.reserve(args.size());
  for (const auto& a : args) {
    Value* slot = nullptr;
    if (a->kind == Expr::Kind::kName) {
      slot = FindVariable(a->key);
      if (slot != nullptr && frame_->scope->consts.contains(a->key)) slot = nullptr;
      if (slot != nullptr && globals_.consts.contains(a->key) &&
          frame_->scope->Find(a->key) == nullptr) {
        slot = nullptr;
      }
    }
    values.push_back(slot != nullptr ? *slot : Eval(*a));
    slots.push_back(slot);
  }
  Value result = GuardHost([&] { return object.Invoke(name, values); });
  // The member may have shortened values, hence both bounds. If one variable is passed twice, its
  // last position wins: with x = 1 passed as both arguments, a member that sets the first to 2
  // still leaves x at 1.
  for (size_t i = 0; i < slots.size() && i < values.size(); ++i) {
    // Replacing a locked array could free the item a by-reference parameter points at, so that
    // write-back is skipped.
    if (slots[i] != nullptr && !(slots[i]->IsArray() && slots[i]->array()->locks > 0)) {
      *slots[i] = std::move(values[i]);
    }
  }
  return result;
}

Value Interpreter::CallBuiltin(const std::string& key, std::vector<Value> args) {
  // key must name a built-in: each caller has found it with FindBuiltin first. The function gets
  // its own argument values, so nothing is written back to variables.
  const Builtin* b = FindBuiltin(key);
  if (static_cast<int>(args.size()) < b->min_args || static_cast<int>(args.size()) > b->max_args) {
    throw ScriptError(Errors::kWrongArgCount);
  }
  if (!b->raw_args) {
    for (Value& a : args) a = Plain(std::move(a));
  }
  return b->function(options_, args);
}

// ---- procedures ----

Interpreter::Bound Interpreter::BindArgument(const Expr& e) {
  // A variable or array item gives its slot, so the procedure works on the original; constants and
  // other expressions give a value, and assignments to that parameter are lost with the call.
  Bound b;
  if (e.kind == Expr::Kind::kName) {
    Value* slot = FindVariable(e.key);
    const bool is_const =
        slot != nullptr &&
        (frame_->scope->consts.contains(e.key) ||
         (frame_->scope->Find(e.key) == nullptr && globals_.consts.contains(e.key)));
    if (slot != nullptr && !is_const) {
      b.slot = slot;
      return b;
    }
  } else if (e.kind == Expr::Kind::kCall && e.left->kind == Expr::Kind::kName) {
    Value* slot = FindVariable(e.left->key);
    if (slot != nullptr && slot->IsArray()) {
      const std::vector<int32_t> indexes = Indexes(e.args);
      if (!slot->IsArray()) throw ScriptError(Errors::kTypeMismatch);
      ScriptArray* a = slot->array();
      const size_t offset = a->Offset(indexes);
      b.slot = &a->items[offset];
      b.locked = a;
      // Store, ReDim and Erase refuse the array while it is locked, which keeps the pointer into
      // items valid. The lock comes last, so a failing index leaves the count alone. It is a count
      // because several arguments or nested calls may hold the same array.
      ++a->locks;
      return b;
    }
  }
  b.value = Eval(e);
  return b;
}

Value Interpreter::CallWithExprs(const Procedure& proc, const std::vector<ExprPtr>& args) {
  if (args.size() != proc.params.size()) throw ScriptError(Errors::kWrongArgCount);
  std::vector<Bound> bound;
  bound.reserve(args.size());
  // Gives back the locks on every way out, also when a later argument or the body throws: in f
  // a(1), g() a failing g brings the lock on a from 1 back to 0. Declared after bound, it runs
  // while the list still exists.
  struct Unlock {
    std::vector<Bound>* list;
    ~Unlock() {
      for (Bound& b : *list) {
        if (b.locked != nullptr) --b.locked->locks;
      }
    }
  } unlock{&bound};
  for (size_t i = 0; i < args.size(); ++i) {
    if (proc.params[i].by_ref) {
      bound.push_back(BindArgument(*args[i]));
    } else {
      Bound b;
      b.value = Eval(*args[i]);
      bound.push_back(std::move(b));
    }
  }
  return CallProcedure(proc, bound);
}

Value Interpreter::CallProcedure(const Procedure& proc, std::vector<Bound>& args) {
  if (args.size() != proc.params.size()) throw ScriptError(Errors::kWrongArgCount);
  if (depth_ >= kMaxCallDepth) throw ScriptError(Errors::kOutOfStack);
  CheckStack();
  Frame frame;
  frame.scope = &frame.local;
  frame.proc = &proc;
  Value* result = nullptr;
  // The result is a local variable under the function's name; assigning to that name sets it, and
  // one left unassigned gives Empty.
  if (proc.is_function) result = frame.local.Declare(proc.key);
  for (size_t i = 0; i < args.size(); ++i) {
    const Param& p = proc.params[i];
    if (p.by_ref && args[i].slot != nullptr) {
      // An alias: the parameter's name leads straight to the caller's variable or item, so writes
      // show there at once.
      frame.local.vars[p.key] = args[i].slot;
    } else {
      Value* slot = frame.local.Declare(p.key);
      *slot = args[i].slot != nullptr ? *args[i].slot : std::move(args[i].value);
    }
  }
  // Declared before the body runs, so these names hide globals from the first statement on. A name
  // that is also a parameter keeps its slot and argument, as Declare reuses it.
  for (const std::string& key : proc.locals) frame.local.Declare(key);
  // The frame is switched only after the steps above that can throw; from here Restore undoes it
  // on return and on error alike, before frame itself is destroyed.
  Frame* caller = frame_;
  frame_ = &frame;
  ++depth_;
  struct Restore {
    Interpreter* in;
    Frame* caller;
    ~Restore() {
      in->frame_ = caller;
      --in->depth_;
    }
  } restore{this, caller};
  // The Flow is dropped: an Exit has done its work once the body is left.
  ExecBlock(proc.body);
  return result != nullptr ? std::move(*result) : Value();
}

}  // namespace QUARLO::Veldra::Platform::Script
