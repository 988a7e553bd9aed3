/*
 * Checks that case folding touches ASCII letters alone, in whole-text and prefix comparison and at
 * the edge of the letter range.
 */
#include "platform/base/text_case.h"

#include <gtest/gtest.h>

#include <string>

namespace QUARLO::Veldra::Platform {
namespace {

TEST(TextCaseTest, EqualsAndStartsWithFoldOnlyAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
    bool aStartsWithB;
  };
  // '[' and '{' differ by 0x20, just as a letter differs from its other case, so folding by that
  // bit alone would fail here. The last row gives its length of 3 because a plain literal would
  // end at the zero byte.
  const Case cases[] = {
      {"", "", true, true},
      {"abc", "", false, true},
      {"", "a", false, false},
      {"LocalHost", "localhost", true, true},
      {"TRUE", "true", true, true},
      {"Footprint.DBF", "footprint", false, true},
      {"abc", "abd", false, false},
      {"ab", "abc", false, false},
      {"A-1_z", "a-1_Z", true, true},
      {"[", "{", false, false},        // '[' and '{' are no letters: 0x5B vs 0x7B
      {"\xC4", "\xE4", false, false},  // bytes beyond ASCII compare as they are
      {std::string("a\0b", 3), std::string("A\0B", 3), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(EqualsIgnoringCase(c.a, c.b), c.equal);
    // Equality must hold both ways round; the prefix test is not symmetric and runs one way.
    EXPECT_EQ(EqualsIgnoringCase(c.b, c.a), c.equal);
    EXPECT_EQ(StartsWithIgnoringCase(c.a, c.b), c.aStartsWithB);
  }
  EXPECT_EQ(LowerAscii('Q'), 'q');
  // '@' (0x40) is the byte just before 'A' (0x41).
  EXPECT_EQ(LowerAscii('@'), '@');
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
