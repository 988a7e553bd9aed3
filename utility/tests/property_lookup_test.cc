// Tests of the name/value list: case-insensitive names, trimming, typed getters, merging.
#include "utility/property_lookup.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

TEST(PropertyLookUpTest, IndexByNameTrimsTheStoredValueAndIgnoresCase) {
  PropertyLookUp list;
  list["Foo"] = " 5 ";
  // Reading by name trims the stored value in place, so this read must come before the check of
  // pairs below. The name keeps the spelling it was first stored with.
  EXPECT_EQ(list["FOO"], "5");
  EXPECT_EQ(list.pairs[0].second, "5");
  EXPECT_EQ(list.pairs[0].first, "Foo");
  EXPECT_EQ(list.size(), 1u);
}

TEST(PropertyLookUpTest, IndexByNameAddsAMissingNameButGetStringDoesNot) {
  PropertyLookUp list;
  list["a"] = "1";
  EXPECT_EQ(list.getString("missing"), "");
  EXPECT_EQ(list.size(), 1u);
  // Even a plain read through the index adds the name with an empty value, which is why the size
  // grows to 2.
  EXPECT_EQ(list["missing"], "");
  EXPECT_EQ(list.size(), 2u);
  // The unsigned literal selects the overload that takes a position.
  EXPECT_EQ(list[1u].first, "missing");
}

TEST(PropertyLookUpTest, IndexByPositionClampsToTheLastPair) {
  PropertyLookUp list;
  list["a"] = "1";
  list["b"] = "2";
  list["c"] = "3";
  EXPECT_EQ(list[10u], (PropertyLookUp::Pair("c", "3")));
  EXPECT_EQ(list[0u], (PropertyLookUp::Pair("a", "1")));
  const PropertyLookUp& constList = list;
  EXPECT_EQ(constList[1u], (PropertyLookUp::Pair("b", "2")));
}

TEST(PropertyLookUpTest, GetString) {
  PropertyLookUp list;
  list["blank"] = "   ";
  list["value"] = "  v  ";
  // A value of blanks counts as missing, and the fallback is trimmed as well.
  EXPECT_EQ(list.getString("blank", "  fb "), "fb");
  EXPECT_EQ(list.getString("VALUE"), "v");
  EXPECT_EQ(list.pairs[1].second, "  v  ");  // unchanged
  EXPECT_EQ(list.getString("none", " x"), "x");
}

TEST(PropertyLookUpTest, TypedGetters) {
  PropertyLookUp list;
  list["p"] = "25%";
  list["bad"] = "abc%";
  list["n"] = "2.9";
  list["u"] = "-1";
  list["yes"] = "Yes";
  list["maybe"] = "maybe";
  EXPECT_DOUBLE_EQ(list.getDouble("p", 0, 0), 0.25);
  // The third argument replaces a percentage whose number cannot be read, before the division by
  // 100: 10 becomes 0.1. A missing name returns the second argument undivided.
  EXPECT_DOUBLE_EQ(list.getDouble("bad", 0, 10), 0.1);
  EXPECT_DOUBLE_EQ(list.getDouble("missing", 3, 0), 3);
  EXPECT_DOUBLE_EQ(list.getDouble("n", 0), 2.9);
  EXPECT_EQ(list.getLong("n", 0), 2);
  EXPECT_EQ(list.getLong("missing", -4), -4);
  // The value -1 wraps to the largest 32-bit number.
  EXPECT_EQ(list.getULong("u", 0), 0xFFFFFFFFu);
  EXPECT_TRUE(list.getBool("yes", false));
  EXPECT_TRUE(list.getBool("maybe", true));
  EXPECT_FALSE(list.getBool("maybe", false));
}

TEST(PropertyLookUpTest, HasRemoveClear) {
  PropertyLookUp list;
  list["Name"] = "v";
  EXPECT_TRUE(list.has("NAME"));
  EXPECT_TRUE(list.remove("nAmE"));
  EXPECT_FALSE(list.remove("name"));
  EXPECT_FALSE(list.has("name"));
  list["x"] = "1";
  list.clear();
  EXPECT_EQ(list.size(), 0u);
}

TEST(PropertyLookUpTest, Merge) {
  PropertyLookUp other;
  other["X"] = "1";
  other["Empty"] = "";
  PropertyLookUp list;
  list["p_x"] = "old";
  // With true, just names already in the list are updated: p_X matches p_x regardless of case,
  // while p_Empty is left out.
  EXPECT_TRUE(list.merge(other, true, "p_", ""));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.pairs[0], (PropertyLookUp::Pair("p_x", "1")));
  // With false, names not found are added too, so both pairs arrive with the suffix.
  EXPECT_TRUE(list.merge(other, false, "", "_s"));
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list.pairs[1].first, "X_s");
  EXPECT_EQ(list.pairs[2].first, "Empty_s");
  // Merging a list into itself with a prefix reads the pairs as they were.
  EXPECT_TRUE(list.merge(list, false, "q", ""));
  // Three pairs give exactly three more; reading the growing list would pick up the new pairs as
  // well.
  EXPECT_EQ(list.size(), 6u);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
