// Syntax tree of script code and the parser that builds it from source text.
// Thread-safety: a parsed program is immutable and may be shared; parsing keeps no global state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/value.h"

namespace QUARLO::Veldra::Platform::Script {

enum class Op : uint8_t {
  kPow,
  kNeg,
  kPlus,
  kMul,
  kDiv,
  kIntDiv,
  kMod,
  kAdd,
  kSub,
  kConcat,
  kEq,
  kNe,
  kLt,
  kGt,
  kLe,
  kGe,
  kIs,
  kNot,
  kAnd,
  kOr,
  kXor,
  kEqv,
  kImp,
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind : uint8_t {
    kLiteral,  // value
    kName,     // name
    kMember,   // left . name
    kCall,     // left ( args ) — a call or an array index, decided when it runs
    kParen,    // ( left ): a value, never a reference
    kUnary,    // op left
    kBinary,   // left op right
  };
  Kind kind = Kind::kLiteral;
  int32_t line = 0;
  Op op = Op::kAdd;
  Value value;
  std::string name;  // as written
  std::string key;   // lower case, for lookups
  ExprPtr left;
  ExprPtr right;
  std::vector<ExprPtr> args;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct DimItem {
  std::string name;
  std::string key;
  bool is_array = false;        // written with parentheses
  std::vector<ExprPtr> bounds;  // upper bounds; empty for a dynamic array
};

struct CaseClause {
  std::vector<ExprPtr> values;  // empty for Case Else
  Block body;
};

struct Stmt {
  enum class Kind : uint8_t {
    kDim,      // dims
    kReDim,    // dims, preserve
    kConst,    // names/keys + exprs
    kAssign,   // target = value
    kSet,      // Set target = value
    kCall,     // target (a name, member or call expression) + args
    kIf,       // conds[i] -> blocks[i]; an extra block is Else
    kSelect,   // value, cases
    kFor,      // key (counter), from=value, to, step, body
    kForEach,  // key, value (collection), body
    kDo,       // cond (may be null), test_first, until, body
    kWhile,    // cond, body
    kExit,     // exit_kind
    kOnErrorResumeNext,
    kOnErrorGoto0,
    kErase,  // target
    kOptionExplicit,
  };
  enum class ExitKind : uint8_t { kDo, kFor, kSub, kFunction };

  Kind kind = Kind::kCall;
  int32_t line = 0;
  ExprPtr target;
  ExprPtr value;
  ExprPtr to;
  ExprPtr step;
  ExprPtr cond;
  std::vector<ExprPtr> args;
  std::vector<ExprPtr> conds;
  std::vector<Block> blocks;
  std::vector<CaseClause> cases;
  std::vector<DimItem> dims;
  std::vector<std::string> names;  // Const names as written
  std::vector<std::string> keys;   // lower case
  std::string key;                 // loop counter
  Block body;
  bool preserve = false;
  bool test_first = false;
  bool until = false;
  bool call_keyword = false;  // written with Call
  ExitKind exit_kind = ExitKind::kSub;
};

struct Param {
  std::string name;
  std::string key;
  bool by_ref = true;
};

struct Procedure {
  std::string name;
  std::string key;
  bool is_function = false;
  int32_t line = 0;
  std::vector<Param> params;
  std::vector<std::string> locals;  // lower-case names declared with Dim anywhere in the body
  Block body;
};

// One piece of code: its procedures and its statements outside them, in order.
struct Program {
  std::vector<std::shared_ptr<const Procedure>> procedures;
  std::vector<std::string> globals;  // lower-case names declared outside procedures
  Block statements;
};

// Parses statements (and procedure definitions). Throws ScriptError (10xx numbers) with the line
// and column of the fault.
[[nodiscard]] std::shared_ptr<Program> ParseProgram(std::string_view source);
// Parses one expression, the whole text.
[[nodiscard]] ExprPtr ParseExpression(std::string_view source);

}  // namespace QUARLO::Veldra::Platform::Script
