/*
 * Pins down how the script language behaves through tables of short programs and their expected
 * outcomes. One group evaluates bare expressions, a second runs code and then evaluates an
 * expression against what the code left behind, and both compare the single string that RunAndEval
 * returns for a value or an error. The syntax group works on a ScriptControl directly, because it
 * checks the separate fields of the error record. Two closing tests keep one control across
 * several operations to show what survives a failed compilation and what carries over from one
 * call to the next.
 */
#include <gtest/gtest.h>

#include "platform/script/tests/script_test_util.h"

namespace QUARLO::Veldra::Platform::Script {
namespace {

// A row for an expression that needs no code before it. Both strings are literals, so rows can be
// copied and kept by pointer.
struct ExprCase {
  const char* expression;
  // The type is part of the expectation: "Integer:3" and "Long:3" are different results. A failing
  // expression gives "error", the number and the message.
  const char* expected;
};

class ScriptExpressionTest : public ::testing::TestWithParam<ExprCase> {};

// Numbered names, because operators and quotes are not allowed in GoogleTest parameter names. The
// failing expression itself is printed by the test's message.
std::string ExprIndexName(const ::testing::TestParamInfo<ExprCase>& info) {
  return "Case" + std::to_string(info.index);
}

TEST_P(ScriptExpressionTest, Evaluates) {
  // The code is empty, so the expression can use only literals, constants and built-in functions.
  EXPECT_EQ(RunAndEval("", GetParam().expression), GetParam().expected) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(
    Operators, ScriptExpressionTest,
    ::testing::Values(
        ExprCase{"1 + 2", "Integer:3"}, ExprCase{"1 + 2 * 3", "Integer:7"},
        ExprCase{"(1 + 2) * 3", "Integer:9"}, ExprCase{"10 - 2 - 3", "Integer:5"},
        ExprCase{"2 ^ 3 ^ 2", "Double:64"}, ExprCase{"-2 ^ 2", "Double:4"},
        ExprCase{"2 ^ -1", "Double:0.5"}, ExprCase{"10 / 4", "Double:2.5"},
        // A sign binds tighter than "^": the language gives 9 for -3^2 and -9 for -(3^2).
        ExprCase{"-3^2", "Double:9"}, ExprCase{"-(3^2)", "Double:-9"},
        ExprCase{"2 - 3 ^ 2", "Double:-7"}, ExprCase{"2 * -3 ^ 2", "Double:18"},
        ExprCase{"-2 ^ 3 ^ 2", "Double:64"},
        // The colour constants.
        ExprCase{"vbBlack", "Integer:0"}, ExprCase{"vbRed", "Integer:255"},
        ExprCase{"vbGreen", "Long:65280"}, ExprCase{"vbYellow", "Long:65535"},
        ExprCase{"vbBlue", "Long:16711680"}, ExprCase{"vbMagenta", "Long:16711935"},
        ExprCase{"vbCyan", "Long:16776960"}, ExprCase{"vbWhite", "Long:16777215"},
        ExprCase{"7 \\ 2", "Integer:3"}, ExprCase{"7 Mod 3", "Integer:1"},
        ExprCase{"2 * 3 \\ 4", "Integer:1"}, ExprCase{"7 \\ 2 Mod 2", "Integer:1"},
        ExprCase{"8 - 3 Mod 2", "Integer:7"}, ExprCase{"7.5 \\ 2", "Long:4"},
        ExprCase{"1 + 2 & 3", "String:33"}, ExprCase{"\"a\" & Null", "String:a"},
        ExprCase{"Null & Null", "Null:"}, ExprCase{"\"1\" + 2", "Double:3"},
        ExprCase{"\"a\" + \"b\"", "String:ab"}, ExprCase{"32767 + 1", "Long:32768"},
        ExprCase{"2147483647 + 1", "Double:2147483648"}, ExprCase{"-32768", "Long:-32768"},
        ExprCase{"1 = 1", "Boolean:True"}, ExprCase{"1 <> 1", "Boolean:False"},
        ExprCase{"2 >= 3", "Boolean:False"}, ExprCase{"2 <= 2", "Boolean:True"},
        ExprCase{"\"abc\" < \"abd\"", "Boolean:True"}, ExprCase{"\"B\" < \"a\"", "Boolean:True"},
        ExprCase{"5 = \"5\"", "Boolean:True"}, ExprCase{"5 < \"x\"", "Boolean:True"},
        ExprCase{"Empty = 0", "Boolean:True"}, ExprCase{"Empty = \"\"", "Boolean:True"},
        ExprCase{"Null = 1", "Null:"}, ExprCase{"Not True", "Boolean:False"},
        ExprCase{"Not 0", "Integer:-1"}, ExprCase{"Not 1 = 2", "Boolean:True"},
        ExprCase{"True And False", "Boolean:False"}, ExprCase{"True Or False", "Boolean:True"},
        ExprCase{"True Xor True", "Boolean:False"}, ExprCase{"True Eqv False", "Boolean:False"},
        ExprCase{"False Imp False", "Boolean:True"}, ExprCase{"12 And 10", "Integer:8"},
        ExprCase{"12 Or 3", "Integer:15"}, ExprCase{"1 < 2 And 2 < 3", "Boolean:True"},
        ExprCase{"True Or False And False", "Boolean:True"},
        ExprCase{"Null And False", "Boolean:False"}, ExprCase{"Null Or True", "Boolean:True"},
        ExprCase{"Null And True", "Null:"}, ExprCase{"Empty + 1", "Integer:1"},
        ExprCase{"Null + 1", "Null:"}, ExprCase{"True + True", "Integer:-2"},
        ExprCase{"#2026-12-17# + 1", "Date:2026-12-18"},
        ExprCase{"#12/17/2026 13:05:09#", "Date:2026-12-17 13:05:09"},
        ExprCase{"#2026-12-18# - #2026-12-17#", "Double:1"}, ExprCase{"&HFF", "Integer:255"},
        ExprCase{"&HFFFF", "Integer:-1"}, ExprCase{"&H10000", "Long:65536"},
        ExprCase{"&O17", "Integer:15"}, ExprCase{"1.5E3", "Double:1500"},
        ExprCase{".5 + .25", "Double:0.75"}, ExprCase{"0.1 + 0.2", "Double:0.3"},
        ExprCase{"1 / 3", "Double:0.333333333333333"}, ExprCase{"1E+20 * 10", "Double:1E+21"},
        ExprCase{"\"He said \"\"hi\"\"\"", "String:He said \"hi\""},
        ExprCase{"Nothing Is Nothing", "Boolean:True"},
        ExprCase{"vbCrLf = Chr(13) & Chr(10)", "Boolean:True"},
        ExprCase{"1 / 0", "error 11: Division by zero"},
        ExprCase{"1 \\ 0", "error 11: Division by zero"},
        ExprCase{"\"abc\" + 1", "error 13: Type mismatch"},
        ExprCase{"-\"x\"", "error 13: Type mismatch"},
        ExprCase{"1 Is 1", "error 424: Object required"},
        ExprCase{"Undefined(1)", "error 35: Sub or Function not defined"},
        ExprCase{"(1", "error 1006: Expected ')'"},
        ExprCase{"1 +", "error 1023: Expected expression"},
        ExprCase{"1 2", "error 1025: Expected end of statement"}),
    ExprIndexName);

// A row for code that runs first and an expression that then inspects its variables and
// procedures.
struct ScriptCase {
  // Becomes the test name, so it has to be unique within its table and hold only letters, digits
  // and underscores.
  const char* name;
  const char* code;
  // When the code is expected to fail, this is a filler such as "1" and its value is not what the
  // row checks.
  const char* expression;
  const char* expected;
};

class ScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, Runs) {
  // The code is printed on a mismatch, since the expression alone seldom explains the result.
  EXPECT_EQ(RunAndEval(GetParam().code, GetParam().expression), GetParam().expected)
      << GetParam().code;
}

std::string ScriptCaseName(const ::testing::TestParamInfo<ScriptCase>& info) {
  return info.param.name;
}

// Loop bounds are inclusive and the counter ends one step beyond: 1, 4, 7 and 10 add up to 22 and
// leave i at 13. A loop that never runs still sets its counter, hence "05". An argument in
// parentheses is passed as a value, so Inc (x) leaves x at 1 while Inc y makes y 2. Assigning an
// undeclared name in a procedure reaches a global that already exists, as n in ExitSubInLoop, and
// otherwise makes a local, as y in LocalsShadowGlobals. In ProcedureSeesGlobals the left operand
// runs first: 8 plus the g it has just cleared.
INSTANTIATE_TEST_SUITE_P(
    ControlFlow, ScriptTest,
    ::testing::Values(
        ScriptCase{"BlockIf",
                   "Function Grade(n)\n"
                   "  If n >= 90 Then\n    Grade = \"A\"\n"
                   "  ElseIf n >= 50 Then\n    Grade = \"B\"\n"
                   "  Else\n    Grade = \"C\"\n  End If\nEnd Function",
                   "Grade(95) & Grade(50) & Grade(10)", "String:ABC"},
        ScriptCase{"SingleLineIf",
                   "Function F(n)\n  If n > 1 Then F = \"big\" : n = 0 Else F = \"small\"\n"
                   "  If n = 0 Then F = F & \"!\"\nEnd Function",
                   "F(5) & \"/\" & F(1)", "String:big!/small"},
        ScriptCase{"NestedSingleLineIf", "x = 0\nIf True Then If False Then x = 1 Else x = 2", "x",
                   "Integer:2"},
        ScriptCase{"IfNullIsFalse", "If Null Then x = 1 Else x = 2", "x", "Integer:2"},
        ScriptCase{"SelectCase",
                   "Function Kind(v)\n  Select Case v\n"
                   "    Case 1, 2, 3\n      Kind = \"low\"\n"
                   "    Case \"x\"\n      Kind = \"text\"\n"
                   "    Case Else\n      Kind = \"other\"\n  End Select\nEnd Function",
                   "Kind(2) & Kind(\"x\") & Kind(9)", "String:lowtextother"},
        ScriptCase{"ForStep", "s = 0\nFor i = 1 To 10 Step 3\n  s = s + i\nNext", "s & \",\" & i",
                   "String:22,13"},
        ScriptCase{"ForNegativeStep", "s = \"\"\nFor i = 3 To 1 Step -1 : s = s & i : Next i", "s",
                   "String:321"},
        ScriptCase{"ForNeverRuns", "s = 0\nFor i = 5 To 1\n  s = 1\nNext", "s & i", "String:05"},
        ScriptCase{"ForEach", "s = 0\nFor Each v In Array(1, 2, 3)\n  s = s + v\nNext", "s",
                   "Integer:6"},
        ScriptCase{"DoWhile", "i = 0\nDo While i < 5\n  i = i + 1\nLoop", "i", "Integer:5"},
        ScriptCase{"DoUntil", "i = 0\nDo Until i = 3\n  i = i + 1\nLoop", "i", "Integer:3"},
        ScriptCase{"DoLoopWhileRunsOnce", "i = 10\nDo\n  i = i + 1\nLoop While i < 5", "i",
                   "Integer:11"},
        ScriptCase{"DoLoopUntil", "i = 0\nDo\n  i = i + 2\nLoop Until i >= 7", "i", "Integer:8"},
        ScriptCase{"WhileWend", "i = 0\nWhile i < 4\n  i = i + 1\nWend", "i", "Integer:4"},
        ScriptCase{"ExitDo", "i = 0\nDo\n  i = i + 1\n  If i = 3 Then Exit Do\nLoop", "i",
                   "Integer:3"},
        ScriptCase{"ExitForInnerOnly",
                   "n = 0\nFor a = 1 To 3\n  For b = 1 To 3\n    If b = 2 Then Exit For\n"
                   "    n = n + 1\n  Next\nNext",
                   "n", "Integer:3"},
        ScriptCase{"ExitDoThroughFor",
                   "n = 0\nDo\n  For k = 1 To 10\n    n = n + 1\n    If n = 4 Then Exit Do\n"
                   "  Next\nLoop",
                   "n", "Integer:4"},
        ScriptCase{"ExitFunction", "Function F()\n  F = 1\n  Exit Function\n  F = 2\nEnd Function",
                   "F()", "Integer:1"},
        ScriptCase{"ExitSubInLoop",
                   "Sub S()\n  Do\n    n = n + 1\n    If n > 2 Then Exit Sub\n  Loop\nEnd Sub\n"
                   "n = 0\nS",
                   "n", "Integer:3"},
        ScriptCase{"CallForms",
                   "Sub AddTo(t, v)\n  t = t + v\nEnd Sub\nx = 1\nCall AddTo(x, 2)\nAddTo x, 3",
                   "x", "Integer:6"},
        ScriptCase{"ParenthesisedArgumentIsByValue",
                   "Sub Inc(t)\n  t = t + 1\nEnd Sub\nx = 1\nInc (x)\ny = 1\nInc y", "x & y",
                   "String:12"},
        ScriptCase{"ParenthesisedFirstArgument",
                   "Sub AddTo(t, v)\n  t = t + v\nEnd Sub\nx = 1\nAddTo (x), 5\ny = 1\n"
                   "AddTo y, (2) * 3",
                   "x & \",\" & y", "String:1,7"},
        ScriptCase{"ByValLeavesCaller",
                   "Sub S(ByVal a, ByRef b)\n  a = 10 : b = 20\nEnd Sub\nx = 1 : y = 2\nS x, y",
                   "x & \",\" & y", "String:1,20"},
        ScriptCase{"ByRefArrayItem",
                   "Sub Bump(v)\n  v = v * 10\nEnd Sub\nDim a(2)\na(1) = 4\nBump a(1)", "a(1)",
                   "Integer:40"},
        ScriptCase{"ByRefExpressionIsCopy", "Sub Bump(v)\n  v = v * 10\nEnd Sub\nx = 2\nBump x + 0",
                   "x", "Integer:2"},
        ScriptCase{"Recursion",
                   "Function Fact(n)\n  If n <= 1 Then\n    Fact = 1\n  Else\n"
                   "    Fact = n * Fact(n - 1)\n  End If\nEnd Function",
                   "Fact(10)", "Long:3628800"},
        ScriptCase{"FunctionResultReadBack", "Function F()\n  F = 2\n  F = F * 3\nEnd Function",
                   "F", "Integer:6"},
        ScriptCase{"SubHasNoValue", "Sub S()\nEnd Sub", "IsEmpty(S)", "Boolean:True"},
        ScriptCase{"CaseInsensitiveNames",
                   "DIM Foo\nfoo = 3\nFunction TWICE(V)\n twice = v * 2\nEnd Function",
                   "Twice(FOO)", "Integer:6"},
        ScriptCase{"LocalsShadowGlobals", "x = 1\nSub S()\n  Dim x\n  x = 5\n  y = 7\nEnd Sub\nS",
                   "x & \"/\" & y", "String:1/"},
        ScriptCase{"ProcedureSeesGlobals",
                   "g = 4\nFunction F()\n  F = g * 2\n  g = 0\nEnd Function", "F() + g",
                   "Integer:8"},
        ScriptCase{"ProceduresDefinedLaterAreCallable",
                   "x = Later()\nFunction Later()\n"
                   "  Later = 9\nEnd Function",
                   "x", "Integer:9"},
        ScriptCase{"Continuation", "x = 1 + _\n    2 + _\n    3", "x", "Integer:6"},
        ScriptCase{"Comments",
                   "' a comment\nx = 1 ' trailing\nRem another\ny = 2 : Rem after colon\n"
                   "z = \"it's ' not a comment\"",
                   "x + y & z", "String:3it's ' not a comment"},
        ScriptCase{"ColonSeparators", "a = 1 : b = 2 : c = a + b", "c", "Integer:3"},
        ScriptCase{"Const", "Const Limit = 10, Name = \"n\"\nx = Limit * 2", "x & Name",
                   "String:20n"},
        ScriptCase{"ConstAssignmentFails", "Const K = 1\nK = 2", "K",
                   "error 501 line 2: Illegal assignment"},
        ScriptCase{"OptionExplicit", "Option Explicit\nDim a\na = 1\nb = 2", "a",
                   "error 500 line 4: Variable is undefined"},
        ScriptCase{"Set", "Set o = Nothing\nSet p = o", "p Is Nothing", "Boolean:True"},
        ScriptCase{"SetNeedsObject", "Set o = 5", "o", "error 424 line 1: Object required"},
        ScriptCase{"PublicPrivate",
                   "Private p\nPublic q\np = 1 : q = 2\nPrivate Function F()\n  F = p + q\n"
                   "End Function",
                   "F()", "Integer:3"},
        ScriptCase{"WrongArgCount", "Function F(a)\nEnd Function\nx = F(1, 2)", "x",
                   "error 450 line 3: Wrong number of arguments or invalid property assignment"},
        ScriptCase{"RunawayRecursion", "Function F(n)\n  F = F(n + 1)\nEnd Function\nx = F(1)", "x",
                   "error 28 line 2: Out of stack space"}),
    ScriptCaseName);

// Bounds are inclusive, so Dim a(2) holds three items. Assigning an array copies it: after b(0) =
// 9, a(0) is still 1, giving "19". Erase empties a fixed array but removes the bounds of a dynamic
// one. In IndexReplacesArray and IndexResizesArray the index expression itself changes the array,
// so the array has to be looked up and checked after the index is known; an element found earlier
// would belong to storage that is gone. LockedWhilePassedByRef covers the related case, where
// ReDim must fail while a by-reference parameter still refers to an item.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ScriptTest,
    ::testing::Values(
        ScriptCase{"DimFixed", "Dim a(2)\na(0) = \"x\" : a(2) = 5", "a",
                   "Variant():(String:x,Empty:,Integer:5)"},
        ScriptCase{"MultiDimensional",
                   "Dim m(1, 2)\nFor i = 0 To 1\n  For j = 0 To 2\n    m(i, j) = i * 10 + j\n"
                   "  Next\nNext",
                   "m(1, 2) & \"/\" & UBound(m, 1) & UBound(m, 2)", "String:12/12"},
        ScriptCase{"ReDimPreserve",
                   "Dim a()\nReDim a(1)\na(0) = 1 : a(1) = 2\nReDim Preserve a(3)\na(3) = 4", "a",
                   "Variant():(Integer:1,Integer:2,Empty:,Integer:4)"},
        ScriptCase{"ReDimWithoutPreserveClears", "ReDim a(1)\na(0) = 1\nReDim a(2)", "a",
                   "Variant():(Empty:,Empty:,Empty:)"},
        ScriptCase{"ReDimFixedFails", "Dim a(2)\nReDim a(5)", "1",
                   "error 10 line 2: This array is fixed or temporarily locked"},
        ScriptCase{"AssignmentCopies", "a = Array(1, 2)\nb = a\nb(0) = 9", "a(0) & b(0)",
                   "String:19"},
        ScriptCase{"ArrayArgumentByRef",
                   "Sub Fill(arr)\n  arr(0) = \"set\"\nEnd Sub\nDim a(1)\nFill a", "a(0)",
                   "String:set"},
        ScriptCase{"FunctionReturnsArray",
                   "Function Pair(x)\n  Pair = Array(x, x * 2)\nEnd Function", "Pair(4)(1)",
                   "Integer:8"},
        ScriptCase{"ArrayOfArrays", "a = Array(Array(1, 2), Array(3, 4))", "a(1)(0)", "Integer:3"},
        ScriptCase{"EraseFixed", "Dim a(1)\na(0) = 5\nErase a", "UBound(a) & IsEmpty(a(0))",
                   "String:1True"},
        ScriptCase{"EraseDynamic", "ReDim a(3)\nErase a", "UBound(a)",
                   "error 9: Subscript out of range"},
        ScriptCase{"OutOfRange", "Dim a(2)\nx = a(3)", "x",
                   "error 9 line 2: Subscript out of range"},
        ScriptCase{"IndexNonArray", "x = 5\ny = x(0)", "y", "error 13 line 2: Type mismatch"},
        ScriptCase{"IndexReplacesArray",
                   "Function F()\n  a = 0\n  F = 1\nEnd Function\na = Array(1, 2)\nx = a(F())", "x",
                   "error 13 line 6: Type mismatch"},
        ScriptCase{"IndexResizesArray",
                   "Function F()\n  ReDim a(0)\n  F = 0\nEnd Function\nReDim a(100)\n"
                   "a(F()) = 7",
                   "a(0) & UBound(a)", "String:70"},
        ScriptCase{"LockedWhilePassedByRef",
                   "Dim a()\nReDim a(2)\nSub S(v)\n  ReDim a(5)\nEnd Sub\nS a(1)", "1",
                   "error 10 line 4: This array is fixed or temporarily locked"}),
    ScriptCaseName);

// With Resume Next, execution goes on after the failing statement in the procedure that set it. S
// has no handler, so its error ends S and the caller continues: the trace is "ac", without "b". A
// failing If condition skips the entire If, and a failing statement in a loop body skips only
// itself, so n still reaches 3. Err keeps its values after the code ends, which lets the
// expression read them. CreateObject, GetObject and Execute are expected to be unknown names, so a
// change that defines one of them breaks these rows.
INSTANTIATE_TEST_SUITE_P(
    Errors, ScriptTest,
    ::testing::Values(
        ScriptCase{"ResumeNextRecordsError",
                   "On Error Resume Next\nx = 1 / 0\nn = Err.Number\nd = Err.Description\n"
                   "y = \"after\"",
                   "n & \"|\" & d & \"|\" & y", "String:11|Division by zero|after"},
        ScriptCase{"ErrClear", "On Error Resume Next\nx = CInt(\"a\")\nErr.Clear", "Err.Number",
                   "Long:0"},
        ScriptCase{"ErrDefaultMemberIsNumber", "On Error Resume Next\nx = 1 / 0\nn = Err + 0", "n",
                   "Long:11"},
        ScriptCase{"RaiseCustom",
                   "On Error Resume Next\nErr.Raise 1234, \"MySource\", \"Bad thing\"",
                   "Err.Number & \"|\" & Err.Source & \"|\" & Err.Description",
                   "String:1234|MySource|Bad thing"},
        ScriptCase{"RaiseStandardText", "On Error Resume Next\nErr.Raise 9", "Err.Description",
                   "String:Subscript out of range"},
        ScriptCase{"RaiseObjectError", "On Error Resume Next\nErr.Raise vbObjectError + 1",
                   "Err.Number = vbObjectError + 1", "Boolean:True"},
        ScriptCase{"UnhandledRaise", "Err.Raise 5000, \"src\", \"custom failure\"", "1",
                   "error 5000 line 1: custom failure"},
        ScriptCase{"CalleeErrorSkipsRestOfCallee",
                   "Sub S()\n  trace = trace & \"a\"\n  x = 1 / 0\n  trace = trace & \"b\"\n"
                   "End Sub\nOn Error Resume Next\ntrace = \"\"\nS\ntrace = trace & \"c\"",
                   "trace & Err.Number", "String:ac11"},
        ScriptCase{"HandlerInCalleeOnly",
                   "Function Safe()\n  On Error Resume Next\n  Safe = 1 / 0\n"
                   "  Safe = \"recovered \" & Err.Number\nEnd Function",
                   "Safe()", "String:recovered 11"},
        ScriptCase{"GotoZeroRestoresRaising",
                   "On Error Resume Next\nx = 1 / 0\nOn Error GoTo 0\nn = Err.Number\ny = 1 / 0",
                   "n", "error 11 line 5: Division by zero"},
        ScriptCase{"ErrorInsideLoopBodyContinues",
                   "On Error Resume Next\nn = 0\nFor i = 1 To 3\n  x = 1 / (i - 2)\n"
                   "  n = n + 1\nNext",
                   "n", "Integer:3"},
        ScriptCase{"ErrorInIfConditionSkipsIf",
                   "On Error Resume Next\nx = \"none\"\nIf 1 / 0 Then\n  x = \"then\"\nEnd If", "x",
                   "String:none"},
        ScriptCase{"RuntimeErrorLineInProcedure",
                   "Function F()\n  a = 1\n  F = a / 0\nEnd Function\n\nx = F()", "x",
                   "error 11 line 3: Division by zero"},
        ScriptCase{"NoCreateObject", "Set fs = CreateObject(\"Scripting.FileSystemObject\")", "1",
                   "error 35 line 1: Sub or Function not defined"},
        ScriptCase{"NoGetObject", "Set o = GetObject(\"winmgmts:\")", "1",
                   "error 35 line 1: Sub or Function not defined"},
        ScriptCase{"NoExecute", "Execute \"x = 1\"", "1",
                   "error 35 line 1: Sub or Function not defined"}),
    ScriptCaseName);

// A row for code that must be rejected by the parser, with the error number and line expected in
// the record.
struct SyntaxCase {
  const char* name;
  const char* code;
  int32_t number;
  // Counted from 1. A block that is never closed is reported where the text ends, and a final line
  // break starts one more line: MissingEndIf has three lines of code but expects 4, while
  // MissingLoop has no final break and expects 2.
  int32_t line;
};

class ScriptSyntaxErrorTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(ScriptSyntaxErrorTest, ReportsNumberAndLine) {
  // A new control for each row, so procedures of one row cannot clash with those of another; the
  // Redefined row has both definitions in its own text.
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  // Stops the test if the code is accepted, because the record would then be blank and the checks
  // below would only add noise.
  ASSERT_FALSE(control.AddCode(GetParam().code));
  EXPECT_EQ(control.Error().number, GetParam().number) << control.Error().description;
  EXPECT_EQ(control.Error().line, GetParam().line);
  // Spelled out because the constant behind it is local to script_control.cc; the two texts have
  // to change together. It also shows that the failure came from parsing and not from running the
  // code.
  EXPECT_EQ(control.Error().source, "Script compilation error");
  // The description has to be exactly the standard text for the number, with no detail about the
  // code added.
  EXPECT_EQ(control.Error().description, ErrorText(GetParam().number));
}

std::string SyntaxName(const ::testing::TestParamInfo<SyntaxCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Compile, ScriptSyntaxErrorTest,
    ::testing::Values(
        SyntaxCase{"MissingParen", "x = (1 + 2", 1006, 1},
        SyntaxCase{"MissingEndIf", "x = 1\nIf x Then\n  y = 1\n", 1014, 4},
        SyntaxCase{"WrongEnd", "Sub A\n  x = 1\nEnd Function", 1016, 3},
        SyntaxCase{"MissingTo", "For i = 1 5\nNext", 1013, 1},
        SyntaxCase{"UnterminatedString", "a = 1\nx = \"abc", 1033, 2},
        SyntaxCase{"MissingLoop", "Do\n  x = 1", 1019, 2},
        SyntaxCase{"MissingNext", "For i = 1 To 2\n  x = 1\n", 1020, 3},
        SyntaxCase{"MissingWend", "While True\n  x = 1", 1018, 2},
        SyntaxCase{"MissingThen", "If x\n  y = 1\nEnd If", 1017, 1},
        SyntaxCase{"DanglingOperator", "x = 1 +\ny = 2", 1023, 1},
        SyntaxCase{"ExitOutsideLoop", "x = 1\nExit Do", 1039, 2},
        SyntaxCase{"ExitSubInFunction", "Function F()\n  Exit Sub\nEnd Function", 1039, 2},
        SyntaxCase{"ParensOnSubCall", "Sub S(a, b)\nEnd Sub\nS(1, 2)", 1044, 3},
        SyntaxCase{"ExtraTokens", "a = 1\nb = 2 3", 1025, 2},
        SyntaxCase{"InvalidCharacter", "x = 1 $ 2", 1032, 1},
        SyntaxCase{"Redefined", "Function F()\nEnd Function\nFunction f()\nEnd Function", 1041, 3},
        SyntaxCase{"StrayWend", "x = 1\nWend", 1024, 2},
        SyntaxCase{"SecondElse", "If x Then\nElse\nElse\nEnd If", 1024, 3},
        SyntaxCase{"NestedSub", "Sub A()\n  Sub B()\n  End Sub\nEnd Sub", 1002, 2},
        SyntaxCase{"MissingEquals", "Const K 5", 1011, 1},
        SyntaxCase{"ReservedName", "Dim If", 1010, 1},
        SyntaxCase{"LineAfterContinuation", "x = 1 + _\n  2 +\n\ny = 1", 1023, 2},
        SyntaxCase{"DeepNesting",
                   "x = "
                   "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                   "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                   "((((((((((((((((((((((((((((((((((((((((1",
                   28, 1}),
    SyntaxName);

// A rejected piece of code must leave variables and procedures from earlier pieces as they were.
TEST(ScriptLanguageTest, CompilationErrorKeepsEarlierCode) {
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  ASSERT_TRUE(control.AddCode("x = 1\nFunction F()\n  F = 2\nEnd Function"));
  // The first line is valid and only the second is broken. If statements ran as they were parsed,
  // x would already be 5 when the error appeared.
  ASSERT_FALSE(control.AddCode("x = 5\ny = ("));
  // "y = (" has five characters, so column 6 is the place just after the parenthesis, where an
  // expression was expected.
  EXPECT_EQ(control.Error().column, 6);
  // The record quotes the faulty line alone, without the line before it or a line break.
  EXPECT_EQ(control.Error().text, "y = (");
  Value v;
  // x is 1 and F() returns 2, so the sum is 3; had the failed code assigned x, it would be 7. The
  // call also shows that an error does not block later operations.
  ASSERT_TRUE(control.Eval("x + F()", &v));
  EXPECT_EQ(Describe(v), "Integer:3");  // the failed code ran not even its first line
}

// Variables and procedures live in the engine of one control, so AddCode, ExecuteStatement and
// Eval see the same globals.
TEST(ScriptLanguageTest, GlobalsPersistAcrossOperations) {
  ScriptControl control;
  // Called once and first: a later call would discard the code and the counter with it.
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  ASSERT_TRUE(
      control.AddCode("Dim counter\ncounter = 1\nSub Bump()\n counter = counter + 1\nEnd Sub"));
  // Calls a procedure defined by an earlier operation, twice on one line; counter goes from 1 to
  // 3.
  ASSERT_TRUE(control.ExecuteStatement("Bump : Bump"));
  // Here "=" assigns, so counter becomes 3 * 10 = 30.
  ASSERT_TRUE(control.ExecuteStatement("counter = counter * 10"));
  Value v;
  // The same sign in an expression must leave counter alone and give a Boolean.
  ASSERT_TRUE(control.Eval("counter = 30", &v));
  EXPECT_EQ(Describe(v), "Boolean:True");  // in Eval "=" compares
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Script
