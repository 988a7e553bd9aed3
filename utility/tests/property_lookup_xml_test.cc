/*
 * Checks the XML form of the name/value list in both directions. Writing turns a pair into an
 * element named after it, with an optional root around them; loading takes a document or the path
 * of one and replaces the pairs with the elements found. A failed load leaves the list as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"
#include "utility/property_lookup.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

TEST(PropertyLookUpXml, WrittenAsStoredWithOrWithoutRoot) {
  PropertyLookUp list;
  list["A"] = "1";
  list["B"] = "x y";
  EXPECT_EQ(list.toXml("Props"), "<Props><A>1</A>\n<B>x y</B>\n</Props>");
  EXPECT_EQ(list.toXml(""), "<A>1</A>\n<B>x y</B>\n");
  PropertyLookUp raw;
  raw["Srs"] = "<Prj>a<b</Prj>";
  // Values are written without escaping, so stored markup comes out as markup.
  EXPECT_EQ(raw.toXml(""), "<Srs><Prj>a<b</Prj></Srs>\n");
}

TEST(PropertyLookUpXml, LoadTakesEveryElementBelowTheRoot) {
  PropertyLookUp list;
  list["Old"] = "gone";
  ASSERT_TRUE(list.loadXml("<R><A>1</A><B><C>2</C></B></R>"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.pairs[0], (PropertyLookUp::Pair("A", "1")));
  // B has no text of its own; its value is the text of the C inside it, and C is listed separately
  // after its parent.
  EXPECT_EQ(list.pairs[1], (PropertyLookUp::Pair("B", "2")));
  EXPECT_EQ(list.pairs[2], (PropertyLookUp::Pair("C", "2")));

  EXPECT_FALSE(list.loadXml("<R><A>"));
  EXPECT_EQ(list.size(), 3u) << "a document that does not load changes nothing";
  EXPECT_FALSE(list.loadXml(""));
}

TEST(PropertyLookUpXml, WrittenListReadsBack) {
  PropertyLookUp list;
  list["Name"] = "image service";
  list["Count"] = "12";
  list["Ratio"] = "25%";
  list["Empty"] = "";
  PropertyLookUp back;
  ASSERT_TRUE(back.loadXml(list.toXml("Properties")));
  EXPECT_EQ(back.pairs, list.pairs);
  EXPECT_DOUBLE_EQ(back.getDouble("ratio", 0.0), 0.25);
}

TEST(PropertyLookUpXml, LoadReadsTheFileItNames) {
  const TestSupport::TempFolder folder("veldra-props");
  const std::string dir = folder.path();
  const std::string path = dir + "/props.xml";
  TestSupport::WriteText(path, "<Config>\n  <Endpoint>5001</Endpoint>\n</Config>\n");
  PropertyLookUp list;
  ASSERT_TRUE(list.loadXml(path));
  EXPECT_EQ(list.getLong("endpoint", 0), 5001);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
