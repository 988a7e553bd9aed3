/*
 * Pins down how definition texts are split, unescaped, expanded and sorted. Each test walks a
 * table and fills its outputs with marker values before the call, which shows whether a helper
 * replaces the output or leaves it alone on failure. Raw string literals hold the backslashes as
 * the helpers see them.
 */
#include "forms/text_escapes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QUARLO::Veldra::Formulo {
namespace {

TEST(TextEscapesTest, SplitEscapedLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // In the raw literals a line break is the two characters backslash and n. A break at the start
  // gives an empty first line, but one at the end adds no empty last line. After a double
  // backslash the n is plain text and nothing is split.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {R"(one\ntwo)", {"one", "two"}},
      {R"(ends\n)", {"ends"}},
      {R"(a\n\nb)", {"a", "", "b"}},
      {R"(a\\nb)", {R"(a\\nb)"}},
      {R"(\nx)", {"", "x"}},
      {R"(tab\t)", {R"(tab\t)"}},
  };
  for (const Case& c : cases) {
    // The old content has to be gone afterwards, even for the empty text.
    std::vector<std::string> lines = {"stale"};
    xMain::SplitEscapedLines(c.text, &lines);
    EXPECT_EQ(lines, c.lines) << c.text;
  }
}

TEST(TextEscapesTest, SplitAtUnescaped) {
  struct Case {
    std::string text;
    bool ok;
    std::string left;
    std::string right;
  };
  // In the row with two drive paths the first colon is behind a backslash, so the split is at the
  // colon after dir; unescaping then gives C:\dir and C:\dir\. Only the first free colon splits,
  // so "a:b:c" keeps "b:c" together.
  const Case cases[] = {
      {"Shown:stored", true, "Shown", "stored"},
      {R"(a\:b)", true, "a:b", "a:b"},
      {":value", true, "", "value"},
      {"plain", true, "plain", "plain"},
      {R"(C\:\\dir:C\:\\dir\\)", true, R"(C:\dir)", R"(C:\dir\)"},
      {"a:b:c", true, "a", "b:c"},
      {"", false, "left", "right"},
  };
  for (const Case& c : cases) {
    std::string left = "left";
    std::string right = "right";
    EXPECT_EQ(xMain::SplitAtUnescaped(c.text, ":", &left, &right), c.ok) << c.text;
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

TEST(TextEscapesTest, UnescapeAndExpand) {
  // "end\\" is an ordinary literal with one backslash at its end, which is dropped. The last row
  // is raw: four backslashes become two.
  const std::pair<std::string, std::string> unescape[] = {
      {R"(a\\b)", R"(a\b)"}, {R"(a\b)", "ab"}, {"end\\", "end"}, {"", ""}, {R"(\\\\)", R"(\\)"}};
  for (const auto& [text, expected] : unescape) {
    std::string result = "stale";
    modAPIIMP::UnescapeBackslashes(text, &result);
    EXPECT_EQ(result, expected) << text;
  }
  // Unlike the splitter, this helper does not look at the character before: in the second row one
  // backslash stays and the line break is still made. A real line feed is left as it is.
  const std::pair<std::string, std::string> expand[] = {
      {R"(a\nb)", "a\r\nb"}, {R"(a\\nb)", "a\\\r\nb"}, {"a\nb", "a\nb"}, {"", ""}};
  for (const auto& [text, expected] : expand) {
    std::string result;
    modCom::ExpandNewlines(text, &result);
    EXPECT_EQ(result, expected) << text;
  }
}

TEST(TextEscapesTest, SplitItem) {
  struct Case {
    std::string text;
    int32_t index;
    bool ok;
    std::string item;
  };
  // Index 7 needs eight items, so the second row with seven fails. The empty text between two
  // commas is an item of its own and succeeds.
  const Case cases[] = {
      {"a,b,c,d,e,f,g,h", 7, true, "h"},
      {"a,b,c,d,e,f,g", 7, false, "keep"},
      {"a,,c", 1, true, ""},
      {"a,b", -1, false, "keep"},
      {"", 0, false, "keep"},
  };
  for (const Case& c : cases) {
    std::string item = "keep";
    EXPECT_EQ(modCom::SplitItem(c.text, c.index, ",", &item), c.ok) << c.text;
    EXPECT_EQ(item, c.item) << c.text;
  }
}

TEST(TextEscapesTest, SortStrings) {
  struct Case {
    std::vector<std::string> items;
    int32_t order;
    bool ok;
    std::vector<std::string> sorted;
  };
  // Only order 2 sorts downwards; 5 acts like 1, and 0 refuses and leaves the list as it was.
  const Case cases[] = {
      {{"b", "A", "c"}, 2, true, {"c", "b", "A"}},
      {{"b", "A", "c"}, 1, true, {"A", "b", "c"}},
      {{"b", "A", "c"}, 5, true, {"A", "b", "c"}},
      {{"b", "A", "c"}, 0, false, {"b", "A", "c"}},
      // Equal texts (case ignored) keep their order.
      {{"x", "B", "b", "a"}, 1, true, {"a", "B", "b", "x"}},
      {{}, 1, true, {}},
      {{"only"}, 2, true, {"only"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items = c.items;
    EXPECT_EQ(modCom::SortStrings(&items, c.order), c.ok);
    EXPECT_EQ(items, c.sorted);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
