// Tests of the string helpers: comparisons, trimming, formatting, conversions, paths, tokens.
#include "utility/string_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

using SU = StringUtility;

TEST(StringUtilityTest, ComparisonAndCase) {
  // The tolerance is inclusive: a difference of exactly 0.5 still counts as equal. These numbers
  // have exact binary forms, so rounding plays no part.
  EXPECT_TRUE(SU::isEqual(1.0, 1.5, 0.5));
  EXPECT_FALSE(SU::isEqual(1.0, 1.5001, 0.5));
  EXPECT_TRUE(SU::isEqualString("", "", false));
  EXPECT_TRUE(SU::isEqualString("", "", true));
  EXPECT_FALSE(SU::isEqualString("", "a", true));
  EXPECT_TRUE(SU::isEqualString("AbC", "aBc", true));
  EXPECT_FALSE(SU::isEqualString("AbC", "aBc", false));
  EXPECT_FALSE(SU::startsWith("ab", "abc", false));
  // An empty prefix matches any text, while a prefix longer than the text, as above, does not
  // match.
  EXPECT_TRUE(SU::startsWith("abc", "", false));
  EXPECT_TRUE(SU::startsWith("ABcd", "abc", true));
  EXPECT_FALSE(SU::startsWith("ABcd", "abc", false));
  EXPECT_TRUE(SU::endsWith("file.XML", ".xml", true));
  EXPECT_FALSE(SU::endsWith("file.XML", ".xml", false));
  EXPECT_FALSE(SU::endsWith("ml", ".xml", true));
  EXPECT_EQ(SU::toUpper("aB1z"), "AB1Z");
  EXPECT_EQ(SU::toLower("aB1Z"), "ab1z");
}

TEST(StringUtilityTest, Trimming) {
  EXPECT_EQ(trimLeft(" \t\n\v\f\rx y "), "x y ");
  EXPECT_EQ(trimRight(" x y \t\n\v\f\r"), " x y");
  EXPECT_EQ(chopSpaces("  x  "), "x");
  EXPECT_EQ(chopSpaces("   "), "");
}

TEST(StringUtilityTest, PrintToStringReturnsLongResultsWhole) {
  const std::string longText(5000, 'x');
  // The result has 5002 characters, so it cannot come from a buffer sized for short texts.
  EXPECT_EQ(SU::printToString("%s|%d", longText.c_str(), 7), longText + "|7");
  EXPECT_EQ(SU::printToString("%04lu-%s", 5ul, "a"), "0005-a");
}

TEST(StringUtilityTest, PrintToStringFixedCutsAtTheBufferInsteadOfOverrunning) {
  const std::string longText(5000, 'y');
  // Of the 5000 characters the first 4095 remain; the rest is dropped without an error.
  EXPECT_EQ(SU::printToStringFixed("%s", longText.c_str()), std::string(4095, 'y'));
  EXPECT_EQ(SU::printToStringFixed("%d-%s", 3, "b"), "3-b");
}

TEST(StringUtilityTest, Abbreviate) {
  std::string text;
  // The letters repeat after 26 places, so a cut that is off by one shows up as a different text.
  for (int i = 0; i < 150; ++i) text += static_cast<char>('a' + i % 26);
  const std::string shortened = SU::abbreviate(text, "...", 100);
  EXPECT_EQ(shortened.size(), 100u);
  // The marker uses 3 of the 100 characters. The other 97 are divided into 49 from the front and
  // 48 from the end, with the odd one going to the front.
  EXPECT_EQ(shortened, text.substr(0, 49) + "..." + text.substr(150 - 48));
  EXPECT_EQ(SU::abbreviate("short", "...", 5), "short");
  // A limit smaller than the marker leaves no room for anything, so the result is empty; a limit
  // equal to the marker gives the marker alone.
  EXPECT_EQ(SU::abbreviate("longer text", "...", 2), "");
  EXPECT_EQ(SU::abbreviate("abcdef", "...", 3), "...");
  EXPECT_EQ(SU::abbreviate("abcdef", "..", 5), "ab..f");
}

TEST(StringUtilityTest, TimeStampHasTheIsoForm) {
  const std::string stamp = SU::getTimeStamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3})")))
      << stamp;
}

TEST(StringUtilityTest, DefaultIfEmptyAndClamp) {
  EXPECT_EQ(SU::defaultIfEmpty("", "fb"), "fb");
  // A blank is not empty, so no fallback is used.
  EXPECT_EQ(SU::defaultIfEmpty(" ", "fb"), " ");
  // The value stands between its limits: lower, value, upper. std::clamp takes the value first, so
  // the two are easy to mix up.
  EXPECT_EQ(clamp(1, 0, 5), 1);
  EXPECT_EQ(clamp(1, 9, 5), 5);
  EXPECT_EQ(clamp(1, 3, 5), 3);
}

struct DoubleCase {
  const char* text;
  double fallback;
  double expected;
};

// Just a complete decimal number is accepted, with spaces allowed around it. Hex, inf, nan, an
// unfinished exponent and trailing text return the fallback. Blanks alone give 0, while an empty
// text gives the fallback.
TEST(StringUtilityTest, ToDouble) {
  const DoubleCase cases[] = {
      {"1e3", 5, 1000}, {"0x10", 5, 5},    {"inf", 5, 5},      {"nan", 5, 5},   {"infinity", 5, 5},
      {"", 5, 5},       {"   ", 7, 0},     {" 12 ", 5, 12},    {"12 kg", 5, 5}, {"-2.5", 5, -2.5},
      {"+.5", 5, 0.5},  {"3.", 5, 3},      {".", 5, 5},        {"-", 5, 5},     {"1e", 5, 5},
      {"1e+", 5, 5},    {"1E-2", 5, 0.01}, {"1.5e+2", 5, 150}, {"1,5", 5, 5},   {"abc", 5, 5},
      {"1d3", 5, 5},    {"\t42\n", 5, 42}, {"0", 5, 0},        {"--1", 5, 5},
  };
  for (const DoubleCase& c : cases) {
    EXPECT_DOUBLE_EQ(SU::toDouble(c.text, c.fallback), c.expected) << "'" << c.text << "'";
  }
  // A number too large for a double becomes infinity, although the word inf is refused.
  EXPECT_TRUE(std::isinf(SU::toDouble("1e999", 5)));
}

struct LongCase {
  const char* text;
  int32_t fallback;
  int32_t expected;
};

// The text is read as a double and its fraction dropped, so -2.9 gives -2. Values outside the
// 32-bit range become INT32_MIN whichever side they leave it on the large end: 2147483648 and 1e20
// give the same result.
TEST(StringUtilityTest, ToLongTruncatesTowardZeroTo32Bits) {
  const LongCase cases[] = {
      {"2.9", 0, 2},
      {"-2.9", 0, -2},
      {"   ", 7, 0},
      {"", 7, 7},
      {"x", 7, 7},
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"2147483648", 0, INT32_MIN},
      {"1e20", 0, INT32_MIN},
      {"12 ", 0, 12},
  };
  for (const LongCase& c : cases) {
    EXPECT_EQ(SU::toLong(c.text, c.fallback), c.expected) << "'" << c.text << "'";
  }
}

struct ULongCase {
  const char* text;
  uint32_t fallback;
  uint32_t expected;
};

// The fraction goes first, then the upper half: 4294967297.9 becomes 4294967297, which is 2^32 +
// 1, and leaves 1. A value too large for 64 bits, such as 1e30, gives 0 and not the fallback.
TEST(StringUtilityTest, ToULongKeepsTheLow32BitsOfA64BitValue) {
  const ULongCase cases[] = {
      {"-1", 0, 0xFFFFFFFFu}, {"4294967295", 0, 0xFFFFFFFFu},
      {"4294967296", 0, 0},   {"4294967297.9", 0, 1},
      {"3.7", 0, 3},          {"", 9, 9},
      {"0x10", 9, 9},         {"1e30", 9, 0},
      {"-2", 0, 0xFFFFFFFEu},
  };
  for (const ULongCase& c : cases) {
    EXPECT_EQ(SU::toULong(c.text, c.fallback), c.expected) << "'" << c.text << "'";
  }
}

TEST(StringUtilityTest, ToBoolean) {
  for (const char* text : {"yes", "True", "1", "10", "on", " ON ", "t", "Y"}) {
    // The fallback is the opposite of the expected answer, so the result must come from the text.
    EXPECT_TRUE(SU::toBoolean(text, false)) << text;
  }
  for (const char* text : {"no", "false", "0", "Off", "F", "n"}) {
    EXPECT_FALSE(SU::toBoolean(text, true)) << text;
  }
  // Unknown words, other numbers and blanks are tried with both fallbacks to show that the
  // fallback decides.
  for (const char* text : {"ONE", "2", "maybe", "", "   "}) {
    EXPECT_TRUE(SU::toBoolean(text, true)) << text;
    EXPECT_FALSE(SU::toBoolean(text, false)) << text;
  }
}

TEST(StringUtilityTest, Percent) {
  EXPECT_TRUE(SU::isPercent("50%"));
  EXPECT_FALSE(SU::isPercent("50"));
  // The number before the sign is returned undivided; PropertyLookUp's getDouble turns 25% into
  // 0.25.
  EXPECT_DOUBLE_EQ(SU::percentToDouble("50%", 1), 50);
  EXPECT_DOUBLE_EQ(SU::percentToDouble("abc%", 10), 10);
  EXPECT_DOUBLE_EQ(SU::percentToDouble("%", 3), 3);
  // The percent sign is optional.
  EXPECT_DOUBLE_EQ(SU::percentToDouble("12.5", 3), 12.5);
}

struct PathCase {
  const char* path;
  const char* folder;
  const char* fileName;
  const char* name;
  const char* extension;
};

// The folder, file name, name and extension are put together from the platform's splitter (whose
// own cases are in platform/base's tests): drive and folder joined, the extension without its dot.
TEST(StringUtilityTest, PathParts) {
  // A drive without a separator is a folder by itself: C:file.txt splits into C: and file.txt. A
  // path ending in a separator has a folder and no name.
  const PathCase cases[] = {
      {"C:\\a\\b\\file.txt", "C:\\a\\b\\", "file.txt", "file", "txt"},
      {"C:file.txt", "C:", "file.txt", "file", "txt"},
      {"file.", "", "file.", "file", ""},
      {"C:\\dir\\", "C:\\dir\\", "", "", ""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(SU::getFolder(c.path), c.folder) << c.path;
    EXPECT_EQ(SU::splitPath(c.path).first, c.folder) << c.path;
    EXPECT_EQ(SU::splitPath(c.path).second, c.fileName) << c.path;
    EXPECT_EQ(SU::splitFileName(c.path).first, c.name) << c.path;
    EXPECT_EQ(SU::splitFileName(c.path).second, c.extension) << c.path;
  }
}

TEST(StringUtilityTest, ReplaceExtensionCutsAtTheLastDotAnywhere) {
  // The last dot here belongs to the folder a.b, so everything after C:\a is replaced, including
  // the file name.
  EXPECT_EQ(SU::replaceExtension("C:\\a.b\\file", "xml"), "C:\\a.xml");
  // An empty extension removes the old one without leaving a dot.
  EXPECT_EQ(SU::replaceExtension("C:\\a.b\\file", ""), "C:\\a");
  EXPECT_EQ(SU::replaceExtension("C:\\dir\\file.txt", "xml"), "C:\\dir\\file.xml");
  EXPECT_EQ(SU::replaceExtension("noext", "xml"), "noext.xml");
}

TEST(StringUtilityTest, Find) {
  // The pair holds the position and the length of the match; a failed search gives npos and 0.
  EXPECT_EQ(SU::find("Hello World", "world", true), (std::pair<std::size_t, std::size_t>(6, 5)));
  EXPECT_EQ(SU::find("Hello World", "world", false).first, std::string::npos);
  EXPECT_EQ(SU::find("Hello World", "world", false).second, 0u);
  EXPECT_EQ(SU::findFrom(3, "abcabc", "abc", false).first, 3u);
  EXPECT_EQ(SU::findFrom(4, "abcabc", "abc", false).first, std::string::npos);
  // A start beyond the end of the text counts as not found and is no error.
  EXPECT_EQ(SU::findFrom(99, "abc", "a", false).first, std::string::npos);
  EXPECT_EQ(SU::find("abc", "", false), (std::pair<std::size_t, std::size_t>(0, 0)));
}

TEST(StringUtilityTest, ReplaceAllMakesAFixedNumberOfPassesFromTheStart) {
  std::string text = "a-b-c";
  EXPECT_EQ(SU::replaceAll(text, "-", "+", false, 100), 2u);
  EXPECT_EQ(text, "a+b+c");

  text = "A-a-A";
  // The limit of 2 stops the work before the third match, which stays as it was.
  EXPECT_EQ(SU::replaceAll(text, "a", "x", true, 2), 2u);
  EXPECT_EQ(text, "x-x-A");

  // Each pass searches from the start, so a replacement holding the pattern is found again.
  text = "ab";
  // The passes are limited by the text's original size, not by the matches left: ab becomes abb,
  // then abbb, and stops there although a b remains.
  EXPECT_EQ(SU::replaceAll(text, "b", "bb", false, 100), 2u);
  EXPECT_EQ(text, "abbb");

  // An empty pattern inserts at the front once per pass (passes = text length).
  text = "xyz";
  EXPECT_EQ(SU::replaceAll(text, "", "-", false, 100), 3u);
  EXPECT_EQ(text, "---xyz");

  // The text holds four backslashes. One pass turns the first pair into a single one, so the count
  // goes 4, 3, 2, 1 in three replacements.
  text = "a\\\\\\\\b";
  EXPECT_EQ(SU::replaceAll(text, "\\\\", "\\", false, 0xFFFFFFFFu), 3u);
  EXPECT_EQ(text, "a\\b");
}

TEST(StringUtilityTest, Split) {
  // Empty parts are dropped wherever they occur, and any character of the second argument
  // separates.
  EXPECT_EQ(split(",,a,,b,", ","), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split("a b;c", " ;"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split(",,,", ",").empty());
  EXPECT_TRUE(split("", ",").empty());
}

// A count of -1 asks for no padding; a larger one is the smallest number of tokens wanted.
struct TokenizeCase {
  const char* text;
  int32_t count;
  std::vector<std::string> expected;
};

// Unlike split, empty tokens in the middle and at the end are kept, though a leading one is
// dropped. A count of 3 pads 7 with two empty tokens, but a count of 2 does not cut four tokens
// down. Blanks around a token are trimmed.
TEST(StringUtilityTest, Tokenize) {
  const TokenizeCase cases[] = {
      {"1;2", -1, {"1", "2"}},     {"1,,2", -1, {"1", "", "2"}},
      {";1", -1, {"1"}},           {"1;", -1, {"1", ""}},
      {"7", 3, {"7", "", ""}},     {"1:2;3,4", 2, {"1", "2", "3", "4"}},
      {" a ; b ", -1, {"a", "b"}},
  };
  for (const TokenizeCase& c : cases) {
    EXPECT_EQ(SU::tokenize(c.text, c.count, ";:,"), c.expected) << c.text;
  }
}

TEST(StringUtilityTest, TokenizeToDoubles) {
  // A token that is no number becomes the fallback 9 and keeps its place.
  EXPECT_EQ(SU::tokenizeToDoubles("1;x;3", -1, 9, false, ";"), (std::vector<double>{1, 9, 3}));
  // With true, the missing places repeat the value already read, not the fallback.
  EXPECT_EQ(SU::tokenizeToDoubles("4", 3, 9, true, ";"), (std::vector<double>{4, 4, 4}));
  EXPECT_EQ(SU::tokenizeToDoubles("x", 2, 9, true, ";"), (std::vector<double>{9, 9}));
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
