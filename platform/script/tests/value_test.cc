/*
 * Checks how script values are formatted, parsed, converted, copied and encoded, without running
 * any script. Several tests walk a table of inputs and print the input next to a failed assertion,
 * so a broken row can be found without a debugger. Expected errors are checked by catching
 * ScriptError and comparing its number. Each test builds its own values, so they can run in any
 * order.
 */
#include "platform/script/value.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::Platform::Script {
namespace {

TEST(ScriptValueTest, FormatsNumbersWithFifteenDigits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {2, "2"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {1e20, "1E+20"},
      {1.5e-5, "1.5E-05"},
      {123456789012345.0, "123456789012345"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(FormatNumber(v), text) << v;
}

TEST(ScriptValueTest, ParsesNumbers) {
  // &HFFFF fills all 16 bits and is read as a signed value, hence -1, while &HFF stays below the
  // sign bit and gives 255.
  const std::pair<const char*, double> good[] = {
      {"12", 12},    {" 12 ", 12},      {"-3.5", -3.5}, {"+2", 2},      {".5", 0.5},
      {"1e3", 1000}, {"1.5E-2", 0.015}, {"&HFF", 255},  {"&HFFFF", -1}, {"&O17", 15},
  };
  for (const auto& [text, v] : good) {
    double d = 0;
    EXPECT_TRUE(ParseNumber(text, &d)) << text;
    EXPECT_DOUBLE_EQ(d, v) << text;
  }
  // Reasons for refusal include no digits at all ("&H", "."), an exponent without digits ("1e"), a
  // digit outside the base ("&O8") and leftover text ("1,5", "12abc").
  for (const char* bad : {"", " ", "abc", "1,5", "1e", "--1", "12abc", "&H", "&O8", "."}) {
    double d = 0;
    EXPECT_FALSE(ParseNumber(bad, &d)) << bad;
  }
}

TEST(ScriptValueTest, DatesRoundTrip) {
  // Day 0 is 30 December 1899, so 31 December is day 1 and 1 January 1900 is day 2.
  EXPECT_EQ(DateSerial(1899, 12, 30), 0);
  EXPECT_EQ(DateSerial(1900, 1, 1), 2);
  EXPECT_EQ(DateSerial(2026, 12, 17), 46373);
  // The separator decides the field order: slashes put the month first, dots put the day first.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-17", "2026-12-17"},
      {"2026-12-17 13:05:09", "2026-12-17 13:05:09"},
      {"2026-12-17T01:02", "2026-12-17 01:02:00"},
      {"12/17/2026", "2026-12-17"},
      {"17.12.2026", "2026-12-17"},
      {"1:05 PM", "13:05:00"},
      {"12:00 AM", "00:00:00"},
  };
  for (const auto& [text, formatted] : cases) {
    double serial = 0;
    ASSERT_TRUE(ParseDate(text, &serial)) << text;
    EXPECT_EQ(FormatDate(serial), formatted) << text;
  }
  // 2026 is not a leap year, so 29 February must be refused and not rolled over into March.
  for (const char* bad : {"2026-13-01", "2026-02-29", "2026-12", "25:00", "12/17/2026 x", ""}) {
    double serial = 0;
    EXPECT_FALSE(ParseDate(bad, &serial)) << bad;
  }
  int32_t y, mo, d, h, mi, s;
  // 0.75 of a day is 64800 seconds, which is 18:00:00.
  SplitDate(46373.75, &y, &mo, &d, &h, &mi, &s);
  EXPECT_EQ(std::vector<int32_t>({y, mo, d, h, mi, s}),
            std::vector<int32_t>({2026, 12, 17, 18, 0, 0}));
}

TEST(ScriptValueTest, ConversionsFollowTheLanguage) {
  // Halves go to the even neighbour, so 2.5 goes down and 3.5 goes up.
  EXPECT_EQ(Value::Double(2.5).ToLong(), 2);
  EXPECT_EQ(Value::Double(3.5).ToLong(), 4);
  EXPECT_EQ(Value::Double(-2.5).ToInteger(), -2);
  EXPECT_EQ(Value::String("tRuE").ToBoolean(), true);
  EXPECT_EQ(Value::Boolean(true).ToDouble(), -1);
  EXPECT_EQ(Value().ToString(), "");
  EXPECT_EQ(Value::Whole(40000).type(), ValueType::kLong);
  EXPECT_EQ(Value::Whole(int64_t{1} << 40).type(), ValueType::kDouble);
  struct Bad {
    Value value;
    int32_t number;
  };
  const Bad bad[] = {
      {Value::Null(), Errors::kInvalidUseOfNull}, {Value::String("x"), Errors::kTypeMismatch},
      {Value::Double(1e10), Errors::kOverflow},   {Value::Array({}), Errors::kTypeMismatch},
      {Value::Nothing(), Errors::kTypeMismatch},
  };
  for (const Bad& b : bad) {
    try {
      (void)b.value.ToLong();
      // Reached when ToLong returns normally; without it a missing exception would go unnoticed.
      ADD_FAILURE() << "no error for " << TypeNameOf(b.value);
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.number, b.number) << TypeNameOf(b.value);
    }
  }
}

TEST(ScriptValueTest, ArraysAreCopiedNotShared) {
  Value a = Value::Array({Value::Long(1), Value::Long(2)});
  Value b = a;
  // Writes through b's own array; a keeps its 1 because copying a Value clones the array.
  b.array()->items[0] = Value::Long(9);
  EXPECT_EQ(a.array()->items[0].integer(), 1);
}

TEST(ScriptValueTest, ResizeKeepsItemsOfLastDimension) {
  ScriptArray a;
  a.Resize({1, 1}, false);
  // With bounds {1, 1} the second index has stride 2, so "x" is stored at position 1 and "y" at
  // position 2. Growing the last dimension leaves both positions valid.
  a.items[a.Offset({1, 0})] = Value::String("x");
  a.items[a.Offset({0, 1})] = Value::String("y");
  a.Resize({1, 3}, true);
  EXPECT_EQ(a.items[a.Offset({1, 0})].text(), "x");
  EXPECT_EQ(a.items[a.Offset({0, 1})].text(), "y");
  EXPECT_TRUE(a.items[a.Offset({1, 3})].IsEmpty());
  EXPECT_THROW(a.Resize({2, 3}, true), ScriptError);  // only the last dimension may change
  EXPECT_THROW((void)a.Offset({2, 0}), ScriptError);
  EXPECT_THROW(a.Resize({100000, 100000}, false), ScriptError);  // too large
}

TEST(ScriptValueTest, TextRoundTripKeepsInvalidBytes) {
  const std::string mixed =
      "a\xC3\xA4\xFF\xE2\x82\xAC\x80"
      "z";
  const std::u32string wide = DecodeText(mixed);
  EXPECT_EQ(wide.size(), 6u);  // a, ä, 0xFF, €, 0x80, z
  EXPECT_EQ(EncodeText(wide), mixed);
  // The literals are split because a hex escape takes in every hex digit that follows, and the "e"
  // would become part of it. The sharp s has no Latin-1 capital and stays as it is.
  EXPECT_EQ(ToUpperText("stra\xC3\x9F"
                        "e \xC3\xA4"),
            "STRA\xC3\x9F"
            "E \xC3\x84");
  EXPECT_TRUE(
      EqualsNoCase("\xC3\x84"
                   "Bc",
                   "\xC3\xA4"
                   "bC"));
  EXPECT_FALSE(EqualsNoCase("abc", "abd"));
}

TEST(ScriptValueTest, ErrorTexts) {
  EXPECT_EQ(ErrorText(13), "Type mismatch");
  EXPECT_EQ(ErrorText(438), "Object doesn't support this property or method");
  EXPECT_EQ(ErrorText(1002), "Syntax error");
  EXPECT_EQ(ErrorText(4242), "Unknown runtime error");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Script
