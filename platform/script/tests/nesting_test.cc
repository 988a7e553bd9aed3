// Deeply nested code: blocks nested past the engine's limit give "Out of stack space" (28) instead
// of overflowing the host's stack, and the engine goes on working afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/script/script_control.h"
#include "platform/script/tests/script_test_util.h"

namespace QUARLO::Veldra::Platform::Script {
namespace {

constexpr int32_t kOutOfStackSpace = 28;

// n nested blocks around one statement: open(i) + inner + close(i).
std::string Nest(int n, const std::function<std::string(int)>& open, const std::string& inner,
                 const std::string& close) {
  std::string code;
  code.reserve(static_cast<size_t>(n) * 24 + inner.size());
  for (int i = 0; i < n; ++i) code += open(i);
  code += inner;
  for (int i = 0; i < n; ++i) code += close;
  return code;
}

struct NestCase {
  const char* name;
  std::function<std::string(int)> open;
  std::string close;
  int deep = 2000;                         // far past the limit
  std::string modestResult = "Integer:7";  // x after the modest nesting ran
};

std::string NestCaseName(const ::testing::TestParamInfo<NestCase>& info) { return info.param.name; }
void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class ScriptNestingTest : public ::testing::TestWithParam<NestCase> {};

TEST_P(ScriptNestingTest, DeepBlocksFailCleanlyAndModestOnesRun) {
  const NestCase& c = GetParam();
  const std::string deep = Nest(c.deep, c.open, "x = 1\n", c.close);
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  EXPECT_FALSE(control.AddCode(deep));
  EXPECT_EQ(control.Error().number, kOutOfStackSpace) << control.Error().description;
  EXPECT_EQ(control.Error().description, "Out of stack space");

  // The host lives on, and the same control takes modest code.
  const std::string modest = Nest(50, c.open, "x = 7\n", c.close);
  ASSERT_TRUE(control.AddCode("Dim x, i, a\na = Array(1)\n" + modest))
      << control.Error().description;
  Value v;
  ASSERT_TRUE(control.Eval("x", &v));
  EXPECT_EQ(Describe(v), c.modestResult);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ScriptNestingTest,
    ::testing::Values(
        // About 200 KB of code: 20,000 nested blocks.
        NestCase{"If", [](int) { return std::string("If True Then\n"); }, "End If\n", 20000},
        NestCase{"ElseBranch", [](int) { return std::string("If False Then\nElse\n"); },
                 "End If\n"},
        NestCase{"For", [](int) { return std::string("For i = 1 To 1\n"); }, "Next\n"},
        NestCase{"ForEach", [](int) { return std::string("For Each i In a\n"); }, "Next\n"},
        NestCase{"Do", [](int) { return std::string("Do\n"); }, "Exit Do\nLoop\n"},
        NestCase{"While", [](int) { return std::string("While False\n"); }, "Wend\n", 2000,
                 "Empty:"},
        NestCase{"Select", [](int) { return std::string("Select Case 1\nCase 1\n"); },
                 "End Select\n"},
        NestCase{"SingleLineIf", [](int) { return std::string("If True Then "); }, ""}),
    NestCaseName);

TEST(ScriptNestingTest, DeepRecursionThroughNestedBlocksFailsCleanly) {
  // Each call goes 150 blocks deep before it calls itself again.
  const std::string body = Nest(
      150, [](int) { return std::string("If n > 0 Then\n"); }, "Down n - 1\n", "End If\n");
  ScriptControl control;
  ASSERT_TRUE(control.SetLanguage("VBScript"));
  control.SetTimeout(kNoTimeout);
  ASSERT_TRUE(control.AddCode("Sub Down(n)\n" + body + "End Sub\n")) << control.Error().description;
  std::vector<Value> args = {Value::Long(100000)};
  Value result;
  EXPECT_FALSE(control.Run("Down", args, &result));
  EXPECT_EQ(control.Error().number, kOutOfStackSpace) << control.Error().description;
  // A shallow call of the same procedure still runs.
  args = {Value::Long(3)};
  EXPECT_TRUE(control.Run("Down", args, &result)) << control.Error().description;
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Script
