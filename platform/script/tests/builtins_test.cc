/*
 * Checks the built-in functions of the script language by evaluating one expression per case and
 * comparing a printed form of the outcome. The tables feed a single parameterised test, which
 * hands RunAndEval a short piece of code and the expression and gets back one string for a value
 * or an error alike. That string includes the type, so a function returning the right number as
 * the wrong type fails. Two plain tests at the end cover how built-in names behave when a script
 * defines or assigns them.
 */
#include <gtest/gtest.h>

#include "platform/script/tests/script_test_util.h"

namespace QUARLO::Veldra::Platform::Script {
namespace {

// One row of a table. To add a check, add a row; the test body stays as it is.
struct BuiltinCase {
  const char* expression;
  // Type name, colon and value, as in "Long:3", or "error 5: ..." when the expression fails. An
  // array lists its items in parentheses, each with its own type.
  const char* expected;
};

class ScriptBuiltinTest : public ::testing::TestWithParam<BuiltinCase> {};

// GoogleTest allows only letters, digits and underscores in these names and wants them unique
// within one instantiation, so the quoted expressions cannot serve. The index can, but a row
// inserted in the middle renumbers the rows after it.
std::string BuiltinIndexName(const ::testing::TestParamInfo<BuiltinCase>& info) {
  return "Case" + std::to_string(info.index);
}

TEST_P(ScriptBuiltinTest, Evaluates) {
  // The code gives the expressions two variables. `m` is a two-dimensional array with upper bounds
  // 1 and 5, so UBound(m, 2) is 5 and UBound(m, 3) is out of range. `e` is declared but not
  // assigned, so it is Empty.
  EXPECT_EQ(RunAndEval("Dim m(1, 5)\nDim e", GetParam().expression), GetParam().expected)
      << GetParam().expression;
}

// Lengths and positions count characters, not UTF-8 bytes: "\xC3\xA4" followed by "b" is three
// bytes but has length 2. Such literals are split because a hex escape takes in every hex digit
// after it, and the "b" would become part of it. Positions start at 1, and searches respect case
// unless the compare argument is 1. Replace with a start drops the text before it: from position 3
// "abcabc" is "cabc", and without "b" it is "cac". Split with a limit of 2 leaves the rest in the
// last item, "b,c".
INSTANTIATE_TEST_SUITE_P(
    Text, ScriptBuiltinTest,
    ::testing::Values(
        BuiltinCase{"Len(\"abc\")", "Long:3"},
        BuiltinCase{"Len(\"\xC3\xA4"
                    "b\")",
                    "Long:2"},
        BuiltinCase{"Len(Null)", "Null:"}, BuiltinCase{"Len(12.5)", "Long:4"},
        BuiltinCase{"Left(\"hello\", 2)", "String:he"},
        BuiltinCase{"Left(\"hi\", 10)", "String:hi"},
        BuiltinCase{"Right(\"hello\", 3)", "String:llo"},
        BuiltinCase{"Mid(\"hello\", 2, 3)", "String:ell"},
        BuiltinCase{"Mid(\"hello\", 4)", "String:lo"}, BuiltinCase{"Mid(\"hi\", 5)", "String:"},
        BuiltinCase{"Mid(\"gr\xC3\xBC\xC3\x9F"
                    "e\", 3, 2)",
                    "String:\xC3\xBC\xC3\x9F"},
        BuiltinCase{"InStr(\"hello\", \"l\")", "Long:3"},
        BuiltinCase{"InStr(4, \"hello\", \"l\")", "Long:4"},
        BuiltinCase{"InStr(\"Hello\", \"h\")", "Long:0"},
        BuiltinCase{"InStr(1, \"Hello\", \"h\", 1)", "Long:1"},
        BuiltinCase{"InStr(\"abc\", \"\")", "Long:1"}, BuiltinCase{"InStr(Null, \"a\")", "Null:"},
        BuiltinCase{"InStrRev(\"hello\", \"l\")", "Long:4"},
        BuiltinCase{"InStrRev(\"hello\", \"l\", 3)", "Long:3"},
        BuiltinCase{"InStrRev(\"hello\", \"x\")", "Long:0"},
        BuiltinCase{"LCase(\"\xC3\x84"
                    "BC\")",
                    "String:\xC3\xA4"
                    "bc"},
        BuiltinCase{"UCase(\"abc\")", "String:ABC"}, BuiltinCase{"Trim(\"  a b  \")", "String:a b"},
        BuiltinCase{"LTrim(\"  a \")", "String:a "}, BuiltinCase{"RTrim(\"  a \")", "String:  a"},
        BuiltinCase{"Replace(\"aXbXc\", \"X\", \"-\")", "String:a-b-c"},
        BuiltinCase{"Replace(\"aXbXc\", \"x\", \"-\", 1, -1, 1)", "String:a-b-c"},
        BuiltinCase{"Replace(\"aXbXc\", \"x\", \"-\")", "String:aXbXc"},
        BuiltinCase{"Replace(\"abcabc\", \"b\", \"\", 3)", "String:cac"},
        BuiltinCase{"Replace(\"aaa\", \"a\", \"b\", 1, 1)", "String:baa"},
        BuiltinCase{"Split(\"a,b,c\", \",\")", "Variant():(String:a,String:b,String:c)"},
        BuiltinCase{"Split(\"a b\")", "Variant():(String:a,String:b)"},
        BuiltinCase{"Split(\"a,b,c\", \",\", 2)", "Variant():(String:a,String:b,c)"},
        BuiltinCase{"UBound(Split(\"\", \",\"))", "Long:-1"},
        BuiltinCase{"Join(Array(1, 2, 3), \"-\")", "String:1-2-3"},
        BuiltinCase{"Join(Array(\"a\", \"b\"))", "String:a b"},
        BuiltinCase{"StrComp(\"a\", \"B\")", "Integer:1"},
        BuiltinCase{"StrComp(\"a\", \"B\", 1)", "Integer:-1"},
        BuiltinCase{"StrComp(\"x\", \"X\", vbTextCompare)", "Integer:0"},
        BuiltinCase{"StrReverse(\"abc\")", "String:cba"}, BuiltinCase{"Space(3)", "String:   "},
        BuiltinCase{"String(3, \"xy\")", "String:xxx"}, BuiltinCase{"String(2, 65)", "String:AA"},
        BuiltinCase{"Chr(65)", "String:A"}, BuiltinCase{"Asc(\"A\")", "Integer:65"},
        BuiltinCase{"ChrW(228)", "String:\xC3\xA4"},
        BuiltinCase{"AscW(\"\xC3\xA4\")", "Integer:228"},
        BuiltinCase{"Left(\"a\", -1)", "error 5: Invalid procedure call or argument"},
        BuiltinCase{"Mid(\"a\", 0)", "error 5: Invalid procedure call or argument"},
        BuiltinCase{"Chr(300)", "error 5: Invalid procedure call or argument"},
        BuiltinCase{"Asc(\"\")", "error 5: Invalid procedure call or argument"},
        BuiltinCase{"Len()", "error 450: Wrong number of arguments or invalid property assignment"},
        BuiltinCase{"Len(\"a\", \"b\")",
                    "error 450: Wrong number of arguments or invalid property assignment"}),
    BuiltinIndexName);

// Conversion to a whole number rounds halves to the even neighbour, so 2.5 gives 2 and 3.5 gives
// 4. The width of the type matters: Hex(-1) has four digits for an Integer but eight for a Long,
// and 40000 overflows CInt because an Integer ends at 32767. A date string with an impossible day,
// such as February 31, is rejected by CDate and IsDate instead of rolling into March. Empty counts
// as numeric while an empty string does not.
INSTANTIATE_TEST_SUITE_P(
    ArraysAndConversions, ScriptBuiltinTest,
    ::testing::Values(
        BuiltinCase{"UBound(Array(1, 2))", "Long:1"}, BuiltinCase{"LBound(Array(1, 2))", "Long:0"},
        BuiltinCase{"UBound(m, 2)", "Long:5"},
        BuiltinCase{"UBound(m, 3)", "error 9: Subscript out of range"},
        BuiltinCase{"UBound(1)", "error 13: Type mismatch"}, BuiltinCase{"Array()", "Variant():()"},
        BuiltinCase{"CStr(1.5)", "String:1.5"}, BuiltinCase{"CStr(True)", "String:True"},
        BuiltinCase{"CInt(2.5)", "Integer:2"}, BuiltinCase{"CInt(3.5)", "Integer:4"},
        BuiltinCase{"CInt(\" 12 \")", "Integer:12"}, BuiltinCase{"CLng(\"42\")", "Long:42"},
        BuiltinCase{"CLng(-2.5)", "Long:-2"}, BuiltinCase{"CDbl(\"1.25\")", "Double:1.25"},
        BuiltinCase{"CDbl(\"1e3\")", "Double:1000"},
        BuiltinCase{"CBool(\"False\")", "Boolean:False"}, BuiltinCase{"CBool(5)", "Boolean:True"},
        BuiltinCase{"CBool(\"1\")", "Boolean:True"},
        BuiltinCase{"CDate(\"2026-12-17\")", "Date:2026-12-17"},
        BuiltinCase{"CDate(\"12/17/2026 1:05 PM\")", "Date:2026-12-17 13:05:00"},
        BuiltinCase{"CDate(\"13:05:09\")", "Date:13:05:09"}, BuiltinCase{"Hex(255)", "String:FF"},
        BuiltinCase{"Hex(-1)", "String:FFFF"}, BuiltinCase{"Hex(CLng(-1))", "String:FFFFFFFF"},
        BuiltinCase{"Oct(8)", "String:10"}, BuiltinCase{"CInt(\"x\")", "error 13: Type mismatch"},
        BuiltinCase{"CInt(40000)", "error 6: Overflow"},
        BuiltinCase{"CStr(Null)", "error 94: Invalid use of Null"},
        BuiltinCase{"CDate(\"2026-02-31\")", "error 13: Type mismatch"},
        BuiltinCase{"IsNumeric(\"12.5\")", "Boolean:True"},
        BuiltinCase{"IsNumeric(\"&H1F\")", "Boolean:True"},
        BuiltinCase{"IsNumeric(\"abc\")", "Boolean:False"},
        BuiltinCase{"IsNumeric(\"\")", "Boolean:False"},
        BuiltinCase{"IsNumeric(Empty)", "Boolean:True"},
        BuiltinCase{"IsNumeric(Null)", "Boolean:False"}, BuiltinCase{"IsEmpty(e)", "Boolean:True"},
        BuiltinCase{"IsEmpty(\"\")", "Boolean:False"}, BuiltinCase{"IsNull(Null)", "Boolean:True"},
        BuiltinCase{"IsArray(m)", "Boolean:True"}, BuiltinCase{"IsArray(\"m\")", "Boolean:False"},
        BuiltinCase{"IsObject(Nothing)", "Boolean:True"},
        BuiltinCase{"IsObject(1)", "Boolean:False"},
        BuiltinCase{"IsDate(\"2026-01-31\")", "Boolean:True"},
        BuiltinCase{"IsDate(\"2026-02-31\")", "Boolean:False"},
        BuiltinCase{"TypeName(1)", "String:Integer"}, BuiltinCase{"TypeName(70000)", "String:Long"},
        BuiltinCase{"TypeName(1.5)", "String:Double"},
        BuiltinCase{"TypeName(\"\")", "String:String"},
        BuiltinCase{"TypeName(Nothing)", "String:Nothing"},
        BuiltinCase{"TypeName(m)", "String:Variant()"}, BuiltinCase{"TypeName(e)", "String:Empty"},
        BuiltinCase{"TypeName(Err)", "String:ErrObject"},
        BuiltinCase{"VarType(\"x\")", "Integer:8"}, BuiltinCase{"VarType(m)", "Integer:8204"}),
    BuiltinIndexName);

// Int rounds down and Fix cuts towards zero, so -2.5 gives -3 and -2. DateSerial carries parts
// that are out of range: month 13 of 2026 is January 2027, and day 0 of March 2024 is February 29.
// Weekday counts from Sunday as 1, which makes the Thursday in the table 5, or 4 when Monday comes
// first. Cases that read the clock compare against a bound or another reading, since their value
// changes from run to run. A time is a fraction of a day, hence below 1.
INSTANTIATE_TEST_SUITE_P(
    NumbersAndDates, ScriptBuiltinTest,
    ::testing::Values(BuiltinCase{"Abs(-3)", "Integer:3"}, BuiltinCase{"Abs(-2.5)", "Double:2.5"},
                      BuiltinCase{"Int(-2.5)", "Double:-3"}, BuiltinCase{"Fix(-2.5)", "Double:-2"},
                      BuiltinCase{"Int(7)", "Integer:7"}, BuiltinCase{"Round(2.5)", "Double:2"},
                      BuiltinCase{"Round(3.5)", "Double:4"},
                      BuiltinCase{"Round(3.14159, 2)", "Double:3.14"},
                      BuiltinCase{"Sqr(16)", "Double:4"}, BuiltinCase{"Sgn(-2)", "Integer:-1"},
                      BuiltinCase{"Sgn(0)", "Integer:0"}, BuiltinCase{"Exp(0)", "Double:1"},
                      BuiltinCase{"Log(1)", "Double:0"}, BuiltinCase{"Abs(Null)", "Null:"},
                      BuiltinCase{"Sqr(-1)", "error 5: Invalid procedure call or argument"},
                      BuiltinCase{"Log(0)", "error 5: Invalid procedure call or argument"},
                      BuiltinCase{"Year(#2026-12-17 13:05:09#)", "Integer:2026"},
                      BuiltinCase{"Month(#2026-12-17 13:05:09#)", "Integer:12"},
                      BuiltinCase{"Day(#2026-12-17 13:05:09#)", "Integer:17"},
                      BuiltinCase{"Hour(#2026-12-17 13:05:09#)", "Integer:13"},
                      BuiltinCase{"Minute(#2026-12-17 13:05:09#)", "Integer:5"},
                      BuiltinCase{"Second(#2026-12-17 13:05:09#)", "Integer:9"},
                      BuiltinCase{"Year(\"2024-02-29\")", "Integer:2024"},
                      BuiltinCase{"Weekday(#2026-12-17#)", "Integer:5"},
                      BuiltinCase{"Weekday(#2026-12-17#, vbMonday)", "Integer:4"},
                      BuiltinCase{"DateSerial(2026, 13, 1)", "Date:2027-01-01"},
                      BuiltinCase{"DateSerial(2024, 3, 0)", "Date:2024-02-29"},
                      BuiltinCase{"TimeSerial(13, 5, 9)", "Date:13:05:09"},
                      BuiltinCase{"Year(Now) >= 2024", "Boolean:True"},
                      BuiltinCase{"Date = Int(Now)", "Boolean:True"},
                      BuiltinCase{"Time < 1", "Boolean:True"},
                      BuiltinCase{"TypeName(Now)", "String:Date"}),
    BuiltinIndexName);

// The built-in would return Long:3 for this call, so "mine" shows that the script's own procedure
// is found first. Inside the function, assigning to its name sets the return value.
TEST(ScriptBuiltinNamesTest, UserProcedureShadowsBuiltin) {
  EXPECT_EQ(RunAndEval("Function Len(x)\n  Len = \"mine\"\nEnd Function", "Len(\"abc\")"),
            "String:mine");
}

// The failure comes from the code, not from the expression "1", which is why the expected text
// names a line.
TEST(ScriptBuiltinNamesTest, BuiltinCannotBeAssigned) {
  EXPECT_EQ(RunAndEval("Now = 5", "1"), "error 501 line 1: Illegal assignment");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Script
