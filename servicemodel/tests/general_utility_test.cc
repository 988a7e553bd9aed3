/*
 * Checks the general helpers: the status list, the property bag, XML access by path, number and
 * path conversion, and the default XML of attribute definitions. The XML calls take a Status that
 * they can report to, and reading falls back to a value given by the caller. Only the last test
 * touches the disk, inside a temporary folder. Expected values are written out, except that
 * fixed-point numbers are also compared with what a classic-locale stream prints.
 */
#include "servicemodel/general_utility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <locale>
#include <pugixml.hpp>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::GeneralUtility {
namespace {

namespace fs = std::filesystem;

// After Prepend and the first list append the ids run 1, 2, 3; appending the list to itself makes
// 1, 2, 3, 1, 2, 3, so index 5 holds 3 again. An item with an empty source takes the one given to
// Clear, while "Other" is kept.
TEST(GeneralUtilityTest, StatusKeepsOrderAndDefaultSource) {
  Status status;
  EXPECT_TRUE(status.Clear("Editora.X.Op"));
  status.Append(2, "second", "", "d2");
  status.Prepend(1, "first", "Other", "");
  Status other;
  other.Append(3, "third", "O.P", "");
  status.Append(other);
  status.Append(status);  // a list appended to itself doubles safely
  ASSERT_EQ(status.Items().size(), 6u);
  EXPECT_EQ(status.Items()[0].Message, "first");
  EXPECT_EQ(status.Items()[0].Source, "Other");
  EXPECT_EQ(status.Items()[1].Source, "Editora.X.Op");
  EXPECT_EQ(status.Items()[2].ID, 3);
  EXPECT_EQ(status.Items()[5].ID, 3);
  EXPECT_NE(status.ToString().find("<Status>"), std::string::npos);
  EXPECT_NE(status.ToTextString().find("second"), std::string::npos);
  status.Clear();
  EXPECT_TRUE(status.Items().empty());
  // An empty list gives an empty text, not an empty Status element.
  EXPECT_EQ(status.ToString(), "");
}

// Names ignore case: a value set as "Mode" is found as "mode". A name that was not set reads as
// empty, and an empty name is refused.
TEST(GeneralUtilityTest, PropertyBag) {
  PropertyStatusSupport bag;
  EXPECT_EQ(bag.GetProperty("Mode"), "");
  EXPECT_TRUE(bag.SetProperty("Mode", "Fast"));
  EXPECT_EQ(bag.GetProperty("mode"), "Fast");
  EXPECT_FALSE(bag.SetProperty("", "x"));
}

TEST(GeneralUtilityTest, XmlReadAndWriteByPath) {
  pugi::xml_document document;
  Status status;
  ASSERT_TRUE(XmlUtility::LoadXml("<R><A> one </A><B><C>2</C></B></R>", document, &status));
  const pugi::xml_node root = document.document_element();
  // Text is trimmed, so " one " reads as "one". B has no text of its own and yields that of its
  // descendant C. A path that finds nothing and one that is not valid XPath both give the
  // fallback.
  const struct {
    const char* xpath;
    const char* expected;
  } reads[] = {{"A", "one"}, {"B/C", "2"}, {"B", "2"}, {"Missing", "fallback"}, {"[[", "fallback"}};
  for (const auto& r : reads)
    EXPECT_EQ(XmlUtility::GetNodeText(root, r.xpath, "fallback"), r.expected);
  // With the create flag true, the steps X, Y and Z are added as needed; with false, as for Q
  // below, a path that is not there makes the call fail. The "a<b" must come back unescaped.
  EXPECT_TRUE(XmlUtility::SetNodeText(root, "X/Y/Z", "a<b", true, &status));
  EXPECT_EQ(XmlUtility::GetNodeText(root, "X/Y/Z", ""), "a<b");
  EXPECT_FALSE(XmlUtility::SetNodeText(root, "Q", "v", false, &status));
  // The old child C is replaced, not added to, so only D and E are left.
  EXPECT_TRUE(XmlUtility::SetInnerXml(root, "B", "<D>4</D><E/>", false, &status));
  EXPECT_EQ(XmlUtility::GetInnerXml(root, "B", &status), "<D>4</D><E/>");
  // Unlike GetNodeText, this keeps the blanks around the text.
  EXPECT_EQ(XmlUtility::GetOuterXml(root, "A", &status), "<A> one </A>");
  const Hashtable table =
      XmlUtility::GetNodeValuesAsTable("<R><A> 1 </A><B>2</B></R>", "/R", &status);
  EXPECT_EQ(table, (Hashtable{{"A", "1"}, {"B", "2"}}));
  // pugixml drops a document's old nodes when it is loaded again, so root must not be used from
  // here on. Unclosed markup and blank text both count as failures.
  EXPECT_FALSE(XmlUtility::LoadXml("<R>", document, &status));
  EXPECT_FALSE(XmlUtility::LoadXml("  ", document, &status));
  // No external entity is ever read.
  if (XmlUtility::LoadXml("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r>&e;</r>",
                          document, &status)) {
    EXPECT_EQ(std::string(document.document_element().child_value()).find("root:"),
              std::string::npos);
  }
}

// A number must use up the whole text: blanks around it and exponents are accepted, but "1.5x"
// gives the default and not 1.5.
TEST(GeneralUtilityTest, NumbersAndPaths) {
  const struct {
    const char* text;
    double expected;
  } numbers[] = {{"12.5", 12.5}, {" -3 ", -3}, {"1e3", 1000}, {"abc", -1}, {"", -1}, {"1.5x", -1}};
  for (const auto& n : numbers) {
    EXPECT_DOUBLE_EQ(StringUtility::ToDoubleFromEnglishLocale(n.text, -1), n.expected) << n.text;
  }
  // Fixed notation as the classic locale's stream writes it, whatever the size or sign.
  const struct {
    double value;
    int decimals;
    const char* text;
  } fixed[] = {{0.5, 12, "0.500000000000"},
               {-7499650.25, 12, "-7499650.250000000000"},
               {2.5, 0, "2"},
               {1.0 / 3, 3, "0.333"},
               {-0.0, 2, "-0.00"},
               {1e20, 1, "100000000000000000000.0"},
               {std::numeric_limits<double>::max(), 12, nullptr}};
  // The stream serves as the reference for every row. The largest double has no literal text: it
  // prints 309 digits before the point, so it also tests that long results are not cut. 2.5 with
  // no decimals gives "2", as the tie goes to the even digit.
  for (const auto& f : fixed) {
    std::ostringstream classic;
    // Keeps a changed global locale from putting a decimal comma or digit grouping into the
    // reference text.
    classic.imbue(std::locale::classic());
    classic.setf(std::ios::fixed);
    classic.precision(f.decimals);
    classic << f.value;
    EXPECT_EQ(StringUtility::FormatFixed(f.value, f.decimals), classic.str()) << f.value;
    if (f.text) {
      EXPECT_EQ(StringUtility::FormatFixed(f.value, f.decimals), f.text);
    }
  }
  // The base is taken as a folder even though its last part looks like a file name. A path that
  // already has a drive is returned as it is.
  EXPECT_EQ(StringUtility::GetAbsolutePath("D:\\Svc\\Home.VelxDef", "a\\b.shp"),
            "D:\\Svc\\Home.VelxDef\\a\\b.shp");
  EXPECT_EQ(StringUtility::GetAbsolutePath("D:\\Svc\\", "E:\\x.shp"), "E:\\x.shp");
  EXPECT_EQ(StringUtility::GetRelativePath("D:\\Svc\\", "D:\\Svc\\a\\b.shp"), "a\\b.shp");
  Hashtable target = {{"a", "1"}};
  // With false only absent keys are added, so a keeps "1" and b arrives; with true the existing
  // value is replaced.
  StringUtility::UpdateHashtable(target, {{"a", "2"}, {"b", "3"}}, false);
  EXPECT_EQ(target, (Hashtable{{"a", "1"}, {"b", "3"}}));
  StringUtility::UpdateHashtable(target, {{"a", "2"}}, true);
  EXPECT_EQ(target.at("a"), "2");
  EXPECT_LE(StringUtility::ShrinkForDisplay(std::string(200, 'x')).size(), 60u);
}

// The result is the markup inside DefaultInstance, with the comment node left out. B has no such
// element and C does not exist: both give an empty text, and two status items are there after the
// three calls.
TEST(GeneralUtilityTest, DefaultInstanceOfAnAttributeDefinition) {
  const TestSupport::TempFolder temp("edcore-gu");
  const std::string folder = temp.path();
  TestSupport::WriteText(folder + "/A.XADef",
                         "<XADef><Name>A</Name><DefaultInstance><!-- x --><Build><DeriveImages>"
                         "False</DeriveImages></Build></DefaultInstance></XADef>");
  TestSupport::WriteText(folder + "/B.XADef", "<XADef><Name>B</Name></XADef>");
  Status status;
  EXPECT_EQ(FormuloUtility::CreateDefaultXml(folder + "/A.XADef", &status),
            "<Build><DeriveImages>False</DeriveImages></Build>");
  EXPECT_EQ(FormuloUtility::CreateDefaultXml(folder + "/B.XADef", &status), "");
  EXPECT_EQ(FormuloUtility::CreateDefaultXml(folder + "/C.XADef", &status), "");
  EXPECT_EQ(status.Items().size(), 2u);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtility
