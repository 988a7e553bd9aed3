/*
 * Pins down how numbered properties such as "Gain-0" become typed lists, and how a property list
 * is turned into names or XML lines. Each test builds its input through With and compares whole
 * results. The list tests vary the last argument, which decides whether a missing element takes
 * the property without a number or the default.
 */
#include "wirecontracts/property_conversions.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

// Adds the pairs in the order written, which the tests of name order and XML lines depend on.
PropertyLookUp With(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  PropertyLookUp properties;
  for (const auto& [name, value] : pairs) properties[name] = value;
  return properties;
}

TEST(PropertyConversionsTest, NamesInListOrder) {
  // The order b, A, c would change under any sorting, and c is listed although its value is empty.
  EXPECT_EQ(GetPropertyNames(With({{"b", "1"}, {"A", "2"}, {"c", ""}})),
            (std::vector<std::string>{"b", "A", "c"}));
  EXPECT_TRUE(GetPropertyNames(PropertyLookUp()).empty());
}

TEST(PropertyConversionsTest, DoubleListClampsAndReadsPercentages) {
  const PropertyLookUp properties = With({{"Gain-0", "20"}, {"Gain-2", "50%"}, {"Gain", "4"}});
  // 20 is cut to the maximum 10, the missing Gain-1 becomes the default 1, and 50% is read as the
  // fraction 0.5.
  EXPECT_EQ(GetDoubleList(properties, "Gain", 3, 0.0, 10.0, 1.0, 0.0, false),
            (std::vector<double>{10.0, 1.0, 0.5}));
  // Now Gain-1 falls back to the plain Gain, which is 4.
  EXPECT_EQ(GetDoubleList(properties, "Gain", 3, 0.0, 10.0, 1.0, 0.0, true),
            (std::vector<double>{10.0, 4.0, 0.5}));
  EXPECT_EQ(GetDoubleList(properties, "Gain", 2, 5.0, 10.0, 1.0, 0.0, false),
            (std::vector<double>{10.0, 5.0}))
      << "a missing element is the default, clamped";
  EXPECT_TRUE(GetDoubleList(properties, "Gain", 0, 0.0, 10.0, 1.0, 0.0, false).empty());
  // The percent default is itself a percentage, so 30 yields 0.3, and the ordinary default 1 is
  // not used.
  EXPECT_EQ(GetDoubleList(With({{"P-0", "x%"}}), "P", 1, 0.0, 10.0, 1.0, 30.0, false),
            (std::vector<double>{0.3}))
      << "the percent default for an unreadable percentage";
}

TEST(PropertyConversionsTest, IntegerListsClampMinimumFirst) {
  const PropertyLookUp properties = With({{"N-0", "1"}, {"N-1", "7"}, {"N-2", "12"}, {"N", "-3"}});
  // The minimum 5 exceeds the maximum 2 to expose the order of the checks: 1 is raised to 5 and
  // stays there, while 7 and 12 pass the minimum and drop to 2.
  EXPECT_EQ(GetULongList(properties, "N", 3, 5u, 2u, 0u, false),
            (std::vector<uint32_t>{5u, 2u, 2u}));
  EXPECT_EQ(GetULongList(properties, "N", 4, 0u, 100u, 9u, false),
            (std::vector<uint32_t>{1u, 7u, 12u, 9u}));
  // 12 is cut to 10, and the missing N-3 takes the plain N, -3, which lies within the range.
  EXPECT_EQ(GetLongList(properties, "N", 4, -5, 10, 0, true), (std::vector<int32_t>{1, 7, 10, -3}));
  EXPECT_EQ(GetLongList(properties, "N", 1, 2, 10, 0, false), (std::vector<int32_t>{2}));
}

TEST(PropertyConversionsTest, StringListCountsFromOne) {
  const PropertyLookUp properties =
      With({{"Name-0", "zero"}, {"Name-1", "one"}, {"Name-2", "two"}, {"Name", "base"}});
  // Name-0 is skipped: two elements mean Name-1 and Name-2, unlike the numeric and bool lists,
  // which start at 0.
  EXPECT_EQ(GetStringList(properties, "Name", 2, "", "", "-", false),
            (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(GetStringList(properties, "Name", 3, "", "", "-", false),
            (std::vector<std::string>{"one", "two", "-"}));
  EXPECT_EQ(GetStringList(properties, "Name", 3, "", "", "-", true),
            (std::vector<std::string>{"one", "two", "base"}));
}

TEST(PropertyConversionsTest, BoolList) {
  const PropertyLookUp properties = With({{"F-0", "yes"}, {"F-1", "off"}, {"F", "true"}});
  EXPECT_EQ(GetBoolList(properties, "F", 3, false, false, false, false),
            (std::vector<bool>{true, false, false}));
  // Only the missing F-2 changes, taking true from the plain F; F-1 is present, so its "off"
  // stands.
  EXPECT_EQ(GetBoolList(properties, "F", 3, false, false, false, true),
            (std::vector<bool>{true, false, true}));
}

TEST(PropertyConversionsTest, XmlLinesEscapeValues) {
  EXPECT_EQ(FormatPropertiesXml(With({{"a", "1"}, {"b", "x<y"}}), "  "),
            "  <a>1</a>\n  <b>x&lt;y</b>\n");
  // Markup inside a value must come out as text, so it cannot close the element early or add
  // another.
  EXPECT_EQ(FormatPropertiesXml(With({{"c", "</c><Injected/>&"}}), ""),
            "<c>&lt;/c&gt;&lt;Injected/&gt;&amp;</c>\n");
  EXPECT_EQ(FormatPropertiesXml(PropertyLookUp(), "  "), "");
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
