// Tokenizer and recursive-descent parser of the script language.
#include <cstring>
#include <unordered_set>

#include "platform/script/syntax.h"

namespace QUARLO::Veldra::Platform::Script {

namespace {

// How deep statements may nest (blocks inside blocks), and expressions inside one statement.
constexpr int kMaxStatementDepth = 200;
// DepthGuard does the counting, and it is taken in ParseExpr, ParseNot, ParseUnary and
// ParsePowOperand, so one pair of parentheses costs three levels, not one. A plain operand inside
// n pairs needs 3 * (n + 1) levels: 65 pairs give 198 and pass, 66 give 201 and fail.
constexpr int kMaxExpressionDepth = 200;

// Keywords and names share kWord; the parser tells them apart by Token::key. Line breaks and
// colons stay separate kinds because a single-line If ends at the first but runs on past the
// second.
enum class Tok : uint8_t { kEnd, kNewline, kColon, kWord, kNumber, kString, kDate, kPunct };

// One lexical unit. The key stays empty for anything but a word, and the text is empty for
// literals, whose content is in value.
struct Token {
  Tok type = Tok::kEnd;
  std::string text;  // punctuation as written; a word as written
  std::string key;   // a word in lower case
  Value value;       // literals
  int32_t line = 0;
  int32_t column = 0;
};

// Words that cannot name a variable or procedure.
const std::unordered_set<std::string>& ReservedWords() {
  // Built on the first call and then shared. Words such as "step", "error", "resume", "goto" and
  // "explicit" are absent: the parser recognises them by position, so scripts can still use them
  // as names.
  static const std::unordered_set<std::string> words = {
      "and",     "byref",    "byval",  "call",    "case",   "class", "const",  "dim",  "do",
      "each",    "else",     "elseif", "empty",   "end",    "eqv",   "erase",  "exit", "false",
      "for",     "function", "if",     "imp",     "in",     "is",    "let",    "loop", "mod",
      "new",     "next",     "not",    "nothing", "null",   "on",    "option", "or",   "preserve",
      "private", "public",   "redim",  "rem",     "select", "set",   "sub",    "then", "to",
      "true",    "until",    "wend",   "while",   "with",   "xor",
  };
  return words;
}

// Every error raised in this parser leaves through here as an exception, so parsing stops at the
// first one and callers need no return after it.
[[noreturn]] void Fail(int32_t number, int32_t line, int32_t column) {
  ScriptError e(number);
  e.line = line;
  e.column = column;
  throw e;
}

// Plain ASCII ranges keep the result independent of the locale. An underscore may continue a name
// but not start one, which leaves a leading "_" free to mean line continuation.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Turns the source into tokens in one forward pass. The position, line number and line start move
// together, and each error position is computed from them.
class Lexer {
 public:
  // Keeps a view, not a copy, so the source must stay alive until Run returns. The tokens own
  // copies of their text and do not need it afterwards.
  explicit Lexer(std::string_view src) : src_(src) {}

  // Reads the whole source before the parser sees a token, so a bad character on the last line is
  // reported ahead of a syntax error on the first. The result always ends with a kEnd token, which
  // the parser relies on to stop.
  std::vector<Token> Run() {
    std::vector<Token> out;
    while (true) {
      SkipBlanksAndContinuations();
      // Tested after the skip, because trailing blanks or a final "_" can use up the rest of the
      // text.
      if (pos_ >= src_.size()) break;
      const char c = src_[pos_];
      Token t;
      t.line = line_;
      // Columns start at 1 and count bytes, so a tab or one byte of a multi-byte character counts
      // as one.
      t.column = static_cast<int32_t>(pos_ - line_start_) + 1;
      if (c == '\'') {
        // Stops in front of the line break, so the next round still emits the kNewline that ends
        // the statement before the comment.
        SkipToLineEnd();
        continue;
      }
      if (c == '\r' || c == '\n') {
        // CR LF makes one line break; a CR or an LF alone also counts as one. Without this step a
        // CR LF file would count each line twice.
        if (c == '\r' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        NewLine();
        t.type = Tok::kNewline;
        out.push_back(std::move(t));
        continue;
      }
      if (c == ':') {
        ++pos_;
        t.type = Tok::kColon;
        out.push_back(std::move(t));
        continue;
      }
      if (c == '"') {
        ReadString(&t);
      } else if (c == '#') {
        ReadDate(&t);
      } else if (IsDigit(c) || (c == '.' && pos_ + 1 < src_.size() && IsDigit(src_[pos_ + 1]) &&
                                !FollowsOperand(out))) {
        // A leading "." opens a number only when a digit follows and the previous token does not
        // end an operand: "= .5" gives the number 0.5, while in "x.5" the "." becomes punctuation.
        ReadNumber(&t);
      } else if (c == '&' && pos_ + 2 < src_.size() &&
                 (((src_[pos_ + 1] == 'H' || src_[pos_ + 1] == 'h') &&
                   IsHexDigit(src_[pos_ + 2])) ||
                  ((src_[pos_ + 1] == 'O' || src_[pos_ + 1] == 'o') && src_[pos_ + 2] >= '0' &&
                   src_[pos_ + 2] <= '7'))) {
        // The character after the letter decides between a literal and the concatenation operator:
        // "&H1F" is a number, while in "&house" the "o" is no hex digit, so "&" falls through to
        // ReadPunct.
        ReadRadixNumber(&t);
      } else if (IsIdentStart(c)) {
        size_t start = pos_;
        while (pos_ < src_.size() && IsIdentChar(src_[pos_])) ++pos_;
        t.type = Tok::kWord;
        t.text = std::string(src_.substr(start, pos_ - start));
        t.key = ToLowerText(t.text);
        // The word opens a comment only where a statement may begin. Elsewhere, as in "x.rem", it
        // stays an ordinary word token.
        if (t.key == "rem" && AtStatementStart(out)) {
          SkipToLineEnd();
          continue;
        }
      } else {
        ReadPunct(&t);
      }
      out.push_back(std::move(t));
    }
    // Carries the final position, so errors about a missing End, Next or Loop point at the end of
    // the text.
    Token end;
    end.type = Tok::kEnd;
    end.line = line_;
    end.column = static_cast<int32_t>(pos_ - line_start_) + 1;
    out.push_back(std::move(end));
    return out;
  }

 private:
  // Call this only after pos_ has moved past the line break, since pos_ becomes the start of the
  // new line and columns are measured from it.
  void NewLine() {
    ++line_;
    line_start_ = pos_;
  }

  int32_t Column() const { return static_cast<int32_t>(pos_ - line_start_) + 1; }

  void SkipToLineEnd() {
    while (pos_ < src_.size() && src_[pos_] != '\n' && src_[pos_] != '\r') ++pos_;
  }

  // Blanks, and " _" at the end of a line, which joins the next line to this one.
  void SkipBlanksAndContinuations() {
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++pos_;
        continue;
      }
      // An underscore inside a name was already consumed by the word loop in Run, so one seen here
      // stands alone. That is why "a_" at a line end is a name, and a continuation needs a blank
      // before its "_".
      if (c == '_') {
        size_t p = pos_ + 1;
        while (p < src_.size() && (src_[p] == ' ' || src_[p] == '\t')) ++p;
        // An underscore that is last in the text, apart from blanks, has no line to join and is
        // skipped.
        if (p >= src_.size()) {
          pos_ = p;
          continue;
        }
        if (src_[p] == '\r' || src_[p] == '\n') {
          if (src_[p] == '\r' && p + 1 < src_.size() && src_[p + 1] == '\n') ++p;
          // No kNewline token is produced, so the statement carries on, but the line count still
          // advances and later errors name the physical line.
          pos_ = p + 1;
          NewLine();
          continue;
        }
        Fail(Errors::kInvalidCharacter, line_, Column());
      }
      break;
    }
  }

  // "Then" and "Else" count as well as separators, because in a single-line If a statement follows
  // them directly.
  static bool AtStatementStart(const std::vector<Token>& out) {
    return out.empty() || out.back().type == Tok::kNewline || out.back().type == Tok::kColon ||
           (out.back().type == Tok::kWord &&
            (out.back().key == "then" || out.back().key == "else"));
  }

  // True when the previous token ends an operand, so that "." is member access.
  static bool FollowsOperand(const std::vector<Token>& out) {
    if (out.empty()) return false;
    const Token& t = out.back();
    // Reserved words do not end an operand, so after "Then" or "And" a ".5" is still read as a
    // number.
    return (t.type == Tok::kWord && !ReservedWords().contains(t.key)) ||
           (t.type == Tok::kPunct && t.text == ")");
  }

  void ReadString(Token* t) {
    // The position of the opening quote is kept because pos_ moves on while reading, and an
    // unterminated string is reported where it began.
    const int32_t line = line_;
    const int32_t column = Column();
    ++pos_;
    std::string text;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n' || src_[pos_] == '\r') {
        Fail(Errors::kUnterminatedString, line, column);
      }
      if (src_[pos_] == '"') {
        // A doubled quote stands for one quote inside the string: the source "a""b" gives the four
        // characters' worth of a, quote and b without ending early at the second quote.
        if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '"') {
          text.push_back('"');
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      text.push_back(src_[pos_++]);
    }
    t->type = Tok::kString;
    t->value = Value::String(std::move(text));
  }

  void ReadDate(Token* t) {
    const int32_t column = Column();
    // The closing "#" must be on the same line. A missing one, or text between the marks that
    // ParseDate refuses, is a syntax error at the opening "#".
    size_t end = pos_ + 1;
    while (end < src_.size() && src_[end] != '#' && src_[end] != '\n' && src_[end] != '\r') ++end;
    double serial = 0;
    if (end >= src_.size() || src_[end] != '#' ||
        !ParseDate(src_.substr(pos_ + 1, end - pos_ - 1), &serial)) {
      Fail(Errors::kSyntax, line_, column);
    }
    pos_ = end + 1;
    t->type = Tok::kDate;
    t->value = Value::Date(serial);
  }

  void ReadNumber(Token* t) {
    const size_t start = pos_;
    bool real = false;
    while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      real = true;
      ++pos_;
      while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
    }
    if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      // Looks ahead with a separate index, so the exponent is consumed only if a digit follows the
      // optional sign. For "1e+" pos_ stays on the "e", and the letter check below then rejects
      // it.
      size_t p = pos_ + 1;
      if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
      if (p < src_.size() && IsDigit(src_[p])) {
        real = true;
        pos_ = p;
        while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
      }
    }
    // A number must not run straight into a name: "2x" fails here at the "x" instead of becoming
    // two tokens.
    if (pos_ < src_.size() && IsIdentStart(src_[pos_])) {
      Fail(Errors::kExpectedEndOfStatement, line_, Column());
    }
    std::string text(src_.substr(start, pos_ - start));
    const double d = std::strtod(text.c_str(), nullptr);
    t->type = Tok::kNumber;
    // Digits alone up to 2147483647 give a whole number; 2147483648 becomes a Double, and so does
    // "1.0" because it has a point. The range is tested on the double, so a very long run of
    // digits cannot overflow the integer cast.
    if (!real && d <= 2147483647.0) {
      t->value = Value::Whole(static_cast<int64_t>(d));
    } else {
      t->value = Value::Double(d);
    }
  }

  void ReadRadixNumber(Token* t) {
    const size_t start = pos_;
    pos_ += 2;
    while (pos_ < src_.size() && IsHexDigit(src_[pos_])) ++pos_;
    double d = 0;
    if (!ParseNumber(src_.substr(start, pos_ - start), &d)) {
      Fail(Errors::kSyntax, line_, static_cast<int32_t>(start - line_start_) + 1);
    }
    if (pos_ < src_.size() && src_[pos_] == '&') ++pos_;  // the Long suffix
    t->type = Tok::kNumber;
    t->value = Value::Whole(static_cast<int64_t>(d));
  }

  void ReadPunct(Token* t) {
    // Two-character operators are tried first; otherwise "<=" would be split into "<" and "=".
    static const char* const kTwo[] = {"<>", "<=", ">=", "=<", "=>"};
    for (const char* two : kTwo) {
      if (src_.substr(pos_, 2) == two) {
        t->type = Tok::kPunct;
        t->text = two;
        // The two reversed spellings are folded into the usual ones, so ParseCompare has to know
        // just "<=" and ">=".
        if (t->text == "=<") t->text = "<=";
        if (t->text == "=>") t->text = ">=";
        pos_ += 2;
        return;
      }
    }
    const char c = src_[pos_];
    // strchr also matches the terminating zero of its list, so a NUL byte in the source needs the
    // separate test to be refused.
    if (std::strchr("()=<>+-*/\\^&,.", c) == nullptr || c == '\0') {
      Fail(Errors::kInvalidCharacter, line_, Column());
    }
    t->type = Tok::kPunct;
    t->text = std::string(1, c);
    ++pos_;
  }

  std::string_view src_;
  size_t pos_ = 0;
  int32_t line_ = 1;
  size_t line_start_ = 0;
};

// Recursive descent over the finished token list. Statement methods return syntax tree nodes,
// while procedures and declared names are stored in program_ on the way. There is no recovery: the
// first error throws out of the whole parse.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  std::shared_ptr<Program> ParseAll() {
    // The program must exist before the statements are read, because DeclareLocal and
    // ParseProcedure write into it during ParseBlock.
    program_ = std::make_shared<Program>();
    // With no terminators the block can end only at kEnd. A stray "Next" or "End" reaches
    // ParseStatement and fails there.
    program_->statements = ParseBlock({}, true);
    return program_;
  }

  // Accepts line breaks around the expression, but nothing else may follow it. program_ stays null
  // here, which works because expression parsing does not touch it.
  ExprPtr ParseWholeExpression() {
    while (Peek().type == Tok::kNewline) ++pos_;
    ExprPtr e = ParseExpr();
    while (Peek().type == Tok::kNewline) ++pos_;
    if (Peek().type != Tok::kEnd) FailAt(Errors::kExpectedEndOfStatement, Peek());
    return e;
  }

 private:
  // ---- token helpers ----
  const Token& Peek(size_t ahead = 0) const {
    // Looking past the end yields the final kEnd token, so callers need no bounds check.
    const size_t i = std::min(pos_ + ahead, toks_.size() - 1);
    return toks_[i];
  }
  // Stays on kEnd once there. The returned reference remains good after further moves, since toks_
  // is not changed after construction; many methods hold a token this way while they parse on.
  const Token& Next() {
    const Token& t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  static bool IsWord(const Token& t, const char* key) {
    return t.type == Tok::kWord && t.key == key;
  }
  static bool IsPunct(const Token& t, const char* text) {
    return t.type == Tok::kPunct && t.text == text;
  }
  bool AcceptWord(const char* key) {
    if (!IsWord(Peek(), key)) return false;
    Next();
    return true;
  }
  bool AcceptPunct(const char* text) {
    if (!IsPunct(Peek(), text)) return false;
    Next();
    return true;
  }
  // The caller chooses the error number, so the same check can report "expected Then" in one place
  // and "expected To" in another.
  void ExpectWord(const char* key, int32_t error) {
    if (!AcceptWord(key)) FailAt(error, Peek());
  }
  void ExpectPunct(const char* text, int32_t error) {
    if (!AcceptPunct(text)) FailAt(error, Peek());
  }
  [[noreturn]] static void FailAt(int32_t number, const Token& t) {
    Fail(number, t.line, t.column);
  }

  bool AtEndOfStatement() const {
    const Token& t = Peek();
    if (t.type == Tok::kEnd || t.type == Tok::kNewline || t.type == Tok::kColon) return true;
    // Else ends a statement only inside a single-line If. In block form it has to stand at the
    // start of a statement, where ParseBlock finds it as a terminator.
    return single_line_if_ > 0 && IsWord(t, "else");
  }
  void ExpectEndOfStatement() {
    if (!AtEndOfStatement()) FailAt(Errors::kExpectedEndOfStatement, Peek());
  }
  // The end of a block header line ("Do While x", "Sub F(a)") must be a line break or ":".
  void ExpectLineEnd() {
    // Unlike AtEndOfStatement, this does not accept Else, even while a single-line If is open.
    const Token& t = Peek();
    if (t.type != Tok::kEnd && t.type != Tok::kNewline && t.type != Tok::kColon) {
      FailAt(Errors::kExpectedEndOfStatement, t);
    }
  }

  std::string ExpectName() {
    const Token& t = Peek();
    if (t.type != Tok::kWord || ReservedWords().contains(t.key)) {
      FailAt(Errors::kExpectedIdentifier, t);
    }
    Next();
    return t.text;
  }

  // ---- blocks and statements ----

  // Statements up to (not including) one that starts with one of the words in `terminators`.
  // At the end of the text a block with terminators is unfinished: `missing` names the error.
  Block ParseBlock(std::initializer_list<const char*> terminators, bool top_level,
                   int32_t missing = Errors::kExpectedEnd) {
    Block block;
    while (true) {
      while (Peek().type == Tok::kNewline || Peek().type == Tok::kColon) Next();
      const Token& t = Peek();
      if (t.type == Tok::kEnd) {
        if (terminators.size() != 0) FailAt(missing, t);
        return block;
      }
      // The terminator is left unread, because the caller must see which word ended the block: an
      // If continues differently after "elseif", "else" and "end".
      for (const char* term : terminators) {
        if (IsWord(t, term)) return block;
      }
      auto stmt = ParseStatement(top_level);
      // A procedure yields no statement: ParseStatement stores it in the program and returns null.
      if (stmt) block.push_back(std::move(stmt));
      if (!AtEndOfStatement()) FailAt(Errors::kExpectedEndOfStatement, Peek());
    }
  }

  // Callers often pass Next() as the token, which consumes the keyword and records its line in one
  // step.
  std::unique_ptr<Stmt> NewStmt(Stmt::Kind kind, const Token& at) {
    auto s = std::make_unique<Stmt>();
    s->kind = kind;
    s->line = at.line;
    return s;
  }

  // Blocks nest through statements (an If holds blocks of statements, which may be Ifs): each
  // level takes stack while it is parsed, run and freed, so their depth has a bound.
  struct StatementDepthGuard {
    // If this throws, the destructor does not run and the count stays raised. That has no effect,
    // because the exception also abandons the parser that owns the count.
    explicit StatementDepthGuard(Parser* p) : parser(p) {
      if (++parser->statement_depth_ > kMaxStatementDepth) {
        FailAt(Errors::kOutOfStack, parser->Peek());
      }
    }
    ~StatementDepthGuard() { --parser->statement_depth_; }
    Parser* parser;
  };

  // Chooses the statement form by its first word and returns null for a procedure. The top_level
  // flag is true just for statements directly in the program, not inside any block.
  std::unique_ptr<Stmt> ParseStatement(bool top_level) {
    StatementDepthGuard guard(this);
    const Token& t = Peek();
    if (t.type != Tok::kWord) FailAt(Errors::kExpectedStatement, t);
    const std::string& k = t.key;
    if (k == "public" || k == "private") {
      // Before Sub, Function or Const the access word is dropped and the statement is read again
      // from the next token. Before anything else it acts like Dim, and ParseDim consumes it as
      // its own keyword.
      const Token& after = Peek(1);
      if (IsWord(after, "sub") || IsWord(after, "function") || IsWord(after, "const")) {
        Next();
        return ParseStatement(top_level);
      }
      return ParseDim(false);
    }
    if (k == "dim") return ParseDim(false);
    if (k == "redim") return ParseDim(true);
    if (k == "const") return ParseConst();
    if (k == "sub" || k == "function") {
      // Procedures are refused inside blocks and inside other procedures, so proc_ needs no stack.
      if (!top_level || proc_ != nullptr) FailAt(Errors::kSyntax, t);
      ParseProcedure();
      return nullptr;
    }
    if (k == "set") {
      Next();
      auto s = NewStmt(Stmt::Kind::kSet, t);
      // The target is a name with its member and index chain. ParseTarget does not read operators,
      // so the "=" is left for the next check and cannot be taken as a comparison.
      s->target = ParseTarget(nullptr);
      ExpectPunct("=", Errors::kExpectedEquals);
      s->value = ParseExpr();
      return s;
    }
    if (k == "let") {
      Next();
      return ParseAssignOrCall(false);
    }
    if (k == "call") {
      Next();
      return ParseAssignOrCall(true);
    }
    if (k == "if") return ParseIf();
    if (k == "select") return ParseSelect();
    if (k == "for") return ParseFor();
    if (k == "do") return ParseDo();
    if (k == "while") return ParseWhile();
    if (k == "exit") return ParseExit();
    if (k == "on") return ParseOnError();
    if (k == "erase") {
      Next();
      auto s = NewStmt(Stmt::Kind::kErase, t);
      const Token& at = Peek();
      // Takes a bare name: a member access or index after it is left over and fails the
      // end-of-statement check.
      s->target = NameExpr(ExpectName(), at);
      return s;
    }
    if (k == "option") {
      Next();
      if (!top_level || proc_ != nullptr || Peek().key != "explicit") FailAt(Errors::kSyntax, t);
      Next();
      return NewStmt(Stmt::Kind::kOptionExplicit, t);
    }
    // Catches words that open no statement, such as "Loop", "Wend" or "End" without their opening
    // line. Otherwise they would be parsed as names.
    if (ReservedWords().contains(k)) FailAt(Errors::kExpectedStatement, t);
    return ParseAssignOrCall(false);
  }

  // Blocks have no scope of their own: a Dim inside an If or a loop is listed with the enclosing
  // procedure, or with the globals outside one.
  void DeclareLocal(const std::string& key) {
    if (proc_ != nullptr) {
      proc_->locals.push_back(key);
    } else {
      program_->globals.push_back(key);
    }
  }

  std::unique_ptr<Stmt> ParseDim(bool redim) {
    auto s = NewStmt(redim ? Stmt::Kind::kReDim : Stmt::Kind::kDim, Next());
    if (redim) s->preserve = AcceptWord("preserve");
    do {
      DimItem item;
      item.name = ExpectName();
      item.key = ToLowerText(item.name);
      if (AcceptPunct("(")) {
        item.is_array = true;
        // "Dim a()" sets is_array and leaves the bounds empty, while "Dim a(3, 4)" stores two
        // bound expressions.
        if (!AcceptPunct(")")) {
          do {
            item.bounds.push_back(ParseExpr());
          } while (AcceptPunct(","));
          ExpectPunct(")", Errors::kExpectedCloseParen);
        }
      }
      // ReDim needs at least one bound, so both "ReDim a" and "ReDim a()" fail here.
      if (redim && item.bounds.empty()) FailAt(Errors::kExpectedOpenParen, Peek());
      // ReDim adds nothing to the list of declared names; it only records the new bounds.
      if (!redim) DeclareLocal(item.key);
      s->dims.push_back(std::move(item));
    } while (AcceptPunct(","));
    return s;
  }

  std::unique_ptr<Stmt> ParseConst() {
    auto s = NewStmt(Stmt::Kind::kConst, Next());
    do {
      std::string name = ExpectName();
      ExpectPunct("=", Errors::kExpectedEquals);
      // The args, keys and names lists run in parallel: entry i of each belongs to the i-th
      // constant of the statement.
      s->args.push_back(ParseExpr());
      s->keys.push_back(ToLowerText(name));
      DeclareLocal(s->keys.back());
      s->names.push_back(std::move(name));
    } while (AcceptPunct(","));
    return s;
  }

  void ParseProcedure() {
    const Token& start = Next();
    auto proc = std::make_shared<Procedure>();
    proc->is_function = start.key == "function";
    proc->line = start.line;
    proc->name = ExpectName();
    proc->key = ToLowerText(proc->name);
    // Keys are in lower case, so "Sub Foo" and "Function FOO" clash. The error is placed on the
    // Sub or Function keyword of the later one.
    for (const auto& other : program_->procedures) {
      if (other->key == proc->key) FailAt(Errors::kNameRedefined, start);
    }
    if (AcceptPunct("(")) {
      if (!AcceptPunct(")")) {
        do {
          Param p;
          // Without ByVal the parameter keeps the by_ref default of Param, so an explicit ByRef is
          // accepted but changes nothing.
          if (AcceptWord("byval")) {
            p.by_ref = false;
          } else {
            AcceptWord("byref");
          }
          p.name = ExpectName();
          p.key = ToLowerText(p.name);
          // Empty parentheses after a parameter name are allowed and leave no mark in the
          // parameter.
          if (AcceptPunct("(")) ExpectPunct(")", Errors::kExpectedCloseParen);
          for (const Param& q : proc->params) {
            if (q.key == p.key) FailAt(Errors::kNameRedefined, Peek());
          }
          proc->params.push_back(std::move(p));
        } while (AcceptPunct(","));
        ExpectPunct(")", Errors::kExpectedCloseParen);
      }
    }
    ExpectLineEnd();
    // Set before the body so that its declarations go to this procedure and Exit Sub or Exit
    // Function can be checked, then cleared before any global statement is read. The pointer does
    // not own: the local shared_ptr keeps the object alive.
    proc_ = proc.get();
    proc->body = ParseBlock({"end"}, false);
    proc_ = nullptr;
    Next();  // End
    // The body stops at any "End", so the word after it decides whether the right construct was
    // closed: a Sub ended by "End Function" fails here.
    ExpectWord(proc->is_function ? "function" : "sub",
               proc->is_function ? Errors::kExpectedFunction : Errors::kExpectedSub);
    program_->procedures.push_back(std::move(proc));
  }

  std::unique_ptr<Stmt> ParseExit() {
    auto s = NewStmt(Stmt::Kind::kExit, Next());
    const Token& what = Peek();
    if (AcceptWord("do")) {
      // Loop counters are enough to check the exit at parse time: an Exit Do outside a Do loop
      // never reaches execution.
      if (do_depth_ == 0) FailAt(Errors::kInvalidExit, what);
      s->exit_kind = Stmt::ExitKind::kDo;
    } else if (AcceptWord("for")) {
      if (for_depth_ == 0) FailAt(Errors::kInvalidExit, what);
      s->exit_kind = Stmt::ExitKind::kFor;
    } else if (AcceptWord("sub")) {
      // The procedure's kind must match too, so Exit Sub inside a Function is refused, as it is at
      // global level.
      if (proc_ == nullptr || proc_->is_function) FailAt(Errors::kInvalidExit, what);
      s->exit_kind = Stmt::ExitKind::kSub;
    } else if (AcceptWord("function")) {
      if (proc_ == nullptr || !proc_->is_function) FailAt(Errors::kInvalidExit, what);
      s->exit_kind = Stmt::ExitKind::kFunction;
    } else {
      FailAt(Errors::kInvalidExit, what);
    }
    return s;
  }

  std::unique_ptr<Stmt> ParseOnError() {
    const Token& start = Next();
    ExpectWord("error", Errors::kSyntax);
    if (AcceptWord("resume")) {
      ExpectWord("next", Errors::kSyntax);
      return NewStmt(Stmt::Kind::kOnErrorResumeNext, start);
    }
    if (!IsWord(Peek(), "goto")) FailAt(Errors::kSyntax, Peek());
    Next();
    const Token& zero = Peek();
    // Just the whole number 0 is allowed. The type test is needed for a Double such as "0.0",
    // which is refused whatever integer() returns for it.
    if (zero.type != Tok::kNumber || zero.value.integer() != 0 ||
        zero.value.type() == ValueType::kDouble) {
      FailAt(Errors::kSyntax, zero);
    }
    Next();
    return NewStmt(Stmt::Kind::kOnErrorGoto0, start);
  }

  std::unique_ptr<Stmt> ParseIf() {
    auto s = NewStmt(Stmt::Kind::kIf, Next());
    s->conds.push_back(ParseExpr());
    ExpectWord("then", Errors::kExpectedThen);
    // The token after Then selects the form. A comment there has already been dropped, so "Then '
    // note" still counts as a line end and starts the block form.
    const Tok after = Peek().type;
    if (after != Tok::kNewline && after != Tok::kEnd) {
      // Single-line form: If c Then a : b Else d : e
      ++single_line_if_;
      s->blocks.push_back(ParseLineStatements());
      if (AcceptWord("else")) s->blocks.push_back(ParseLineStatements());
      --single_line_if_;
      return s;
    }
    // Entry i of blocks belongs to entry i of conds, and an extra block at the end is the Else
    // part. If, ElseIf and Else together give two conditions and three blocks.
    s->blocks.push_back(ParseBlock({"elseif", "else", "end"}, false, Errors::kExpectedEnd));
    while (true) {
      // Consumes the word ParseBlock stopped at. ElseIf parts are handled by this loop rather than
      // by recursion, so a long chain does not add to the statement depth.
      const Token& t = Next();
      if (t.key == "elseif") {
        s->conds.push_back(ParseExpr());
        ExpectWord("then", Errors::kExpectedThen);
        s->blocks.push_back(ParseBlock({"elseif", "else", "end"}, false));
        continue;
      }
      if (t.key == "else") {
        // After Else just "End" closes the block, so a later ElseIf or second Else reaches
        // ParseStatement as a reserved word and fails.
        s->blocks.push_back(ParseBlock({"end"}, false));
        Next();
      }
      ExpectWord("if", Errors::kExpectedIf);
      return s;
    }
  }

  // Statements of a single-line If branch: up to the line end or the branch's Else.
  Block ParseLineStatements() {
    Block block;
    while (true) {
      while (Peek().type == Tok::kColon) Next();
      const Token& t = Peek();
      // The Else is left for ParseIf to accept. A line break is left too, as it also ends the
      // statement around this If.
      if (t.type == Tok::kNewline || t.type == Tok::kEnd || IsWord(t, "else")) break;
      auto stmt = ParseStatement(false);
      if (stmt) block.push_back(std::move(stmt));
      ExpectEndOfStatement();
    }
    return block;
  }

  std::unique_ptr<Stmt> ParseSelect() {
    auto s = NewStmt(Stmt::Kind::kSelect, Next());
    ExpectWord("case", Errors::kExpectedCase);
    s->value = ParseExpr();
    ExpectLineEnd();
    while (Peek().type == Tok::kNewline || Peek().type == Tok::kColon) Next();
    while (true) {
      const Token& t = Peek();
      if (IsWord(t, "end")) {
        Next();
        ExpectWord("select", Errors::kExpectedSelect);
        return s;
      }
      if (!IsWord(t, "case"))
        FailAt(t.type == Tok::kEnd ? Errors::kExpectedEnd : Errors::kExpectedCase, t);
      Next();
      CaseClause clause;
      // Case Else is recorded as a clause with an empty list of values; an ordinary Case has at
      // least one.
      if (!AcceptWord("else")) {
        do {
          clause.values.push_back(ParseExpr());
        } while (AcceptPunct(","));
      }
      // Stops before the next Case or End, which the top of the loop then reads.
      clause.body = ParseBlock({"case", "end"}, false);
      s->cases.push_back(std::move(clause));
    }
  }

  std::unique_ptr<Stmt> ParseFor() {
    const Token& start = Next();
    const bool each = AcceptWord("each");
    auto s = NewStmt(each ? Stmt::Kind::kForEach : Stmt::Kind::kFor, start);
    const Token& var = Peek();
    if (var.type != Tok::kWord || ReservedWords().contains(var.key)) {
      FailAt(Errors::kInvalidForVariable, var);
    }
    Next();
    // The loop variable is a plain name, kept as its lower-case key; a member or an array element
    // cannot be used.
    s->key = var.key;
    if (each) {
      ExpectWord("in", Errors::kExpectedIn);
      s->value = ParseExpr();
    } else {
      ExpectPunct("=", Errors::kExpectedEquals);
      s->value = ParseExpr();
      ExpectWord("to", Errors::kExpectedTo);
      s->to = ParseExpr();
      // Without Step the field stays null. The limit expression ends at "step" by itself, because
      // that word is neither an operator nor part of a postfix chain.
      if (AcceptWord("step")) s->step = ParseExpr();
    }
    ExpectLineEnd();
    // Counted around the body alone, so Exit For is accepted there and nowhere else.
    ++for_depth_;
    s->body = ParseBlock({"next"}, false, Errors::kExpectedNext);
    --for_depth_;
    Next();  // Next
    // The name after Next is optional, but if given it must be this loop's variable, which catches
    // wrongly nested loops.
    if (Peek().type == Tok::kWord && !ReservedWords().contains(Peek().key)) {
      if (Peek().key != s->key) FailAt(Errors::kInvalidForVariable, Peek());
      Next();
    }
    return s;
  }

  std::unique_ptr<Stmt> ParseDo() {
    auto s = NewStmt(Stmt::Kind::kDo, Next());
    if (IsWord(Peek(), "while") || IsWord(Peek(), "until")) {
      // Reads the While or Until word and notes which it was. A loop without either word keeps a
      // null cond.
      s->until = Next().key == "until";
      s->test_first = true;
      s->cond = ParseExpr();
    }
    ExpectLineEnd();
    ++do_depth_;
    s->body = ParseBlock({"loop"}, false, Errors::kExpectedLoop);
    --do_depth_;
    Next();  // Loop
    if (IsWord(Peek(), "while") || IsWord(Peek(), "until")) {
      // The condition may stand at the top or at the bottom, not both; a second one is an error.
      if (s->cond) FailAt(Errors::kExpectedEndOfStatement, Peek());
      s->until = Next().key == "until";
      s->test_first = false;
      s->cond = ParseExpr();
    } else if (!AtEndOfStatement()) {
      FailAt(Errors::kExpectedWhileUntil, Peek());
    }
    return s;
  }

  // Does not raise do_depth_, so a While loop alone does not make Exit Do valid inside it.
  std::unique_ptr<Stmt> ParseWhile() {
    auto s = NewStmt(Stmt::Kind::kWhile, Next());
    s->cond = ParseExpr();
    ExpectLineEnd();
    s->body = ParseBlock({"wend"}, false, Errors::kExpectedWend);
    Next();  // Wend
    return s;
  }

  // An assignment "target = value" or a call "target args" / "Call target(args)".
  std::unique_ptr<Stmt> ParseAssignOrCall(bool call_keyword) {
    const Token& start = Peek();
    size_t last_group = 0;
    ExprPtr target = ParseTarget(&last_group);
    // The first "=" after the target means assignment, and any later one in the value is a
    // comparison: "a = b = c" stores the result of b = c in a.
    if (!call_keyword && IsPunct(Peek(), "=")) {
      Next();
      auto s = NewStmt(Stmt::Kind::kAssign, start);
      s->target = std::move(target);
      s->value = ParseExpr();
      return s;
    }
    auto s = NewStmt(Stmt::Kind::kCall, start);
    s->call_keyword = call_keyword;
    if (AtEndOfStatement()) {
      if (target->kind == Expr::Kind::kCall) {
        // ParseTarget has read "F(a)" as a call expression; it is taken apart so that the
        // statement holds the callee and the arguments separately. "Call F(a, b)" gives target F
        // and two arguments, while "F(a, b)" without Call is refused.
        s->args = std::move(target->args);
        s->target = std::move(target->left);
        if (!call_keyword && s->args.size() > 1) FailAt(Errors::kParenthesesOnSubCall, start);
        if (!call_keyword && s->args.size() == 1) {
          // "F (x)": the parentheses belong to the argument, which is passed by value.
          auto paren = std::make_unique<Expr>();
          paren->kind = Expr::Kind::kParen;
          paren->line = s->args[0]->line;
          paren->left = std::move(s->args[0]);
          s->args[0] = std::move(paren);
        }
      } else {
        s->target = std::move(target);
      }
      return s;
    }
    if (call_keyword) FailAt(Errors::kExpectedEndOfStatement, Peek());
    // Since the chain ends in a group, last_group is the index of that group's "(". Groups inside
    // the arguments cannot overwrite it, because they are parsed through ParseTarget(nullptr).
    if (target->kind == Expr::Kind::kCall) {
      // "F (a) + 1, b": the last group opened the first argument; read the arguments again.
      pos_ = last_group;
      target = std::move(target->left);
    }
    s->target = std::move(target);
    do {
      s->args.push_back(ParseExpr());
    } while (AcceptPunct(","));
    return s;
  }

  ExprPtr NameExpr(const std::string& name, const Token& at) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kName;
    e->line = at.line;
    e->name = name;
    e->key = ToLowerText(name);
    return e;
  }

  // A name followed by member accesses and argument groups. `last_group` receives the token
  // position of the last "(" when the chain ends with an argument group.
  ExprPtr ParseTarget(size_t* last_group) {
    const Token& start = Peek();
    ExprPtr e = NameExpr(ExpectName(), start);
    return ParsePostfix(std::move(e), last_group);
  }

  // Builds the chain from left to right, each step wrapping what came before: "a.b(1).c" becomes
  // member c of a call with argument 1 on member b of a.
  ExprPtr ParsePostfix(ExprPtr e, size_t* last_group) {
    while (true) {
      if (IsPunct(Peek(), ".")) {
        Next();
        const Token& member = Peek();
        // Any word is accepted after ".", reserved or not, so a member may be called "End" or
        // "Next".
        if (member.type != Tok::kWord) FailAt(Errors::kExpectedIdentifier, member);
        Next();
        auto m = std::make_unique<Expr>();
        m->kind = Expr::Kind::kMember;
        m->line = member.line;
        m->name = member.text;
        m->key = member.key;
        m->left = std::move(e);
        e = std::move(m);
        continue;
      }
      if (IsPunct(Peek(), "(")) {
        if (last_group) *last_group = pos_;
        const Token& open = Next();
        auto c = std::make_unique<Expr>();
        c->kind = Expr::Kind::kCall;
        c->line = open.line;
        c->left = std::move(e);
        // "f()" still makes a call node, with no arguments, which keeps it distinct from plain
        // "f".
        if (!AcceptPunct(")")) {
          do {
            c->args.push_back(ParseExpr());
          } while (AcceptPunct(","));
          ExpectPunct(")", Errors::kExpectedCloseParen);
        }
        e = std::move(c);
        continue;
      }
      return e;
    }
  }

  // ---- expressions, lowest precedence first ----

  struct DepthGuard {
    explicit DepthGuard(Parser* p) : parser(p) {
      // As with statements, the limit turns deeply nested input into a script error before the
      // recursion can exhaust the native stack.
      if (++parser->depth_ > kMaxExpressionDepth) FailAt(Errors::kOutOfStack, parser->Peek());
    }
    ~DepthGuard() { --parser->depth_; }
    Parser* parser;
  };

  ExprPtr Binary(Op op, ExprPtr l, ExprPtr r, int32_t line) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kBinary;
    e->op = op;
    e->line = line;
    e->left = std::move(l);
    e->right = std::move(r);
    return e;
  }
  // The single operand goes in left, and right stays null.
  ExprPtr Unary(Op op, ExprPtr operand, int32_t line) {
    auto e = std::make_unique<Expr>();
    e->kind = Expr::Kind::kUnary;
    e->op = op;
    e->line = line;
    e->left = std::move(operand);
    return e;
  }

  // Entry point for a full expression. Arguments, bounds and parenthesised parts come back through
  // here, so nesting is counted at this point.
  ExprPtr ParseExpr() {
    DepthGuard guard(this);
    return ParseWordLevel(0);
  }

  // Imp, Eqv, Xor, Or, And: left-associative word operators, loosest first.
  ExprPtr ParseWordLevel(int level) {
    static const char* const kWords[] = {"imp", "eqv", "xor", "or", "and"};
    static const Op kOps[] = {Op::kImp, Op::kEqv, Op::kXor, Op::kOr, Op::kAnd};
    // The level indexes both tables, and 5 is one past their last entry, where the tighter
    // operators take over.
    if (level == 5) return ParseNot();
    ExprPtr e = ParseWordLevel(level + 1);
    while (IsWord(Peek(), kWords[level])) {
      // Consumed in a statement of its own, because C++ does not fix the order in which the
      // arguments of the call below are evaluated.
      const int32_t line = Next().line;
      e = Binary(kOps[level], std::move(e), ParseWordLevel(level + 1), line);
    }
    return e;
  }

  ExprPtr ParseNot() {
    if (IsWord(Peek(), "not")) {
      DepthGuard guard(this);
      const int32_t line = Next().line;
      // The operand reaches down to ParseCompare, so "Not a = b" means Not (a = b).
      return Unary(Op::kNot, ParseNot(), line);
    }
    return ParseCompare();
  }

  // Comparisons and Is share one level and group to the left: "a < b < c" compares the result of a
  // < b with c.
  ExprPtr ParseCompare() {
    ExprPtr e = ParseConcat();
    while (true) {
      const Token& t = Peek();
      Op op;
      if (IsPunct(t, "=")) {
        op = Op::kEq;
      } else if (IsPunct(t, "<>")) {
        op = Op::kNe;
      } else if (IsPunct(t, "<")) {
        op = Op::kLt;
      } else if (IsPunct(t, ">")) {
        op = Op::kGt;
      } else if (IsPunct(t, "<=")) {
        op = Op::kLe;
      } else if (IsPunct(t, ">=")) {
        op = Op::kGe;
      } else if (IsWord(t, "is")) {
        op = Op::kIs;
      } else {
        return e;
      }
      const int32_t line = Next().line;
      e = Binary(op, std::move(e), ParseConcat(), line);
    }
  }

  // Looser than addition, so in "x" & 2 + 3 the sum is formed first and 5 is joined to the text.
  ExprPtr ParseConcat() {
    ExprPtr e = ParseAdd();
    while (IsPunct(Peek(), "&")) {
      const int32_t line = Next().line;
      e = Binary(Op::kConcat, std::move(e), ParseAdd(), line);
    }
    return e;
  }

  ExprPtr ParseAdd() {
    ExprPtr e = ParseMod();
    while (IsPunct(Peek(), "+") || IsPunct(Peek(), "-")) {
      const Token& t = Next();
      e = Binary(t.text == "+" ? Op::kAdd : Op::kSub, std::move(e), ParseMod(), t.line);
    }
    return e;
  }

  // Looser than "\", "*" and "/": 7 Mod 2 * 3 is 7 Mod 6, which is 1.
  ExprPtr ParseMod() {
    ExprPtr e = ParseIntDiv();
    while (IsWord(Peek(), "mod")) {
      const int32_t line = Next().line;
      e = Binary(Op::kMod, std::move(e), ParseIntDiv(), line);
    }
    return e;
  }

  ExprPtr ParseIntDiv() {
    ExprPtr e = ParseMul();
    while (IsPunct(Peek(), "\\")) {
      const int32_t line = Next().line;
      e = Binary(Op::kIntDiv, std::move(e), ParseMul(), line);
    }
    return e;
  }

  ExprPtr ParseMul() {
    ExprPtr e = ParseUnary();
    while (IsPunct(Peek(), "*") || IsPunct(Peek(), "/")) {
      const Token& t = Next();
      e = Binary(t.text == "*" ? Op::kMul : Op::kDiv, std::move(e), ParseUnary(), t.line);
    }
    return e;
  }

  // A sign binds tighter than "^", as the language behaves: -3^2 is 9.
  ExprPtr ParseUnary() {
    DepthGuard guard(this);
    // Lets Not stand after an arithmetic operator. It then takes a whole comparison as its
    // operand, so "1 + Not 2 = 3" is 1 + (Not (2 = 3)).
    if (IsWord(Peek(), "not")) return ParseNot();
    return ParsePow();
  }

  // Powers group to the left: 2 ^ 3 ^ 2 is 8 ^ 2, which is 64.
  ExprPtr ParsePow() {
    ExprPtr e = ParsePowOperand();
    while (IsPunct(Peek(), "^")) {
      const int32_t line = Next().line;
      e = Binary(Op::kPow, std::move(e), ParsePowOperand(), line);
    }
    return e;
  }

  ExprPtr ParsePowOperand() {
    DepthGuard guard(this);
    const Token& t = Peek();
    if (IsPunct(t, "-") || IsPunct(t, "+")) {
      Next();
      // Signs are read as part of an operand of "^", so they may stack and may follow the
      // operator, as in "2 ^ -1".
      return Unary(t.text == "-" ? Op::kNeg : Op::kPlus, ParsePowOperand(), t.line);
    }
    return ParsePrimary();
  }

  ExprPtr ParsePrimary() {
    const Token& t = Peek();
    // The lambda refers to t, which still names the literal's token after Next has moved on.
    auto literal = [&](Value v) {
      Next();
      auto e = std::make_unique<Expr>();
      e->kind = Expr::Kind::kLiteral;
      e->line = t.line;
      e->value = std::move(v);
      return e;
    };
    switch (t.type) {
      case Tok::kNumber:
      case Tok::kString:
      case Tok::kDate:
        return literal(t.value);
      case Tok::kPunct:
        if (t.text == "(") {
          Next();
          auto e = std::make_unique<Expr>();
          // The parentheses are kept as a node rather than dropped, so a parenthesised name stays
          // distinct from the bare name.
          e->kind = Expr::Kind::kParen;
          e->line = t.line;
          e->left = ParseExpr();
          ExpectPunct(")", Errors::kExpectedCloseParen);
          return e;
        }
        break;
      case Tok::kWord:
        if (t.key == "true") return literal(Value::Boolean(true));
        if (t.key == "false") return literal(Value::Boolean(false));
        if (t.key == "empty") return literal(Value());
        if (t.key == "null") return literal(Value::Null());
        if (t.key == "nothing") return literal(Value::Nothing());
        // A reserved word cannot start an operand and leads to the error at the end; other words
        // begin a name chain.
        if (ReservedWords().contains(t.key)) break;
        return ParseTarget(nullptr);
      default:
        break;
    }
    FailAt(Errors::kExpectedExpression, t);
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  std::shared_ptr<Program> program_;
  // The procedure whose body is being parsed, or null at global level. It decides where
  // declarations go and which Exit forms are valid.
  Procedure* proc_ = nullptr;
  int single_line_if_ = 0;
  // Needs no reset when a procedure starts, because procedures are accepted only at top level,
  // where no loop is open.
  int do_depth_ = 0;
  int for_depth_ = 0;
  int depth_ = 0;
  int statement_depth_ = 0;
};

}  // namespace

std::shared_ptr<Program> ParseProgram(std::string_view source) {
  // The temporary Lexer is gone after this line, and the tokens moved into the parser hold their
  // own text.
  Parser parser(Lexer(source).Run());
  return parser.ParseAll();
}

// Empty source is an error here, since an operand is required, whereas ParseProgram turns it into
// a program without statements.
ExprPtr ParseExpression(std::string_view source) {
  Parser parser(Lexer(source).Run());
  return parser.ParseWholeExpression();
}

}  // namespace QUARLO::Veldra::Platform::Script
