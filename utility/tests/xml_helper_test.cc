/*
 * These tests load small documents into a helper, select nodes by expression and read or change
 * the current node. The helper carries state from call to call: the document, the current node,
 * the list kept for the last expression and the status records. Many checks therefore depend on
 * the order of the calls before them. Failures show in two ways, as a return value and, for some
 * of them only, as a status record, and the tests pin down which failure leaves a record.
 */
#include "utility/xml_helper.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

// Requires exactly one record, so after several failing calls it also shows that records don't
// pile up. The size is asserted first because the lines below read element 0.
void ExpectOneItem(const XmlHelper& helper, uint32_t id, const std::string& message) {
  ASSERT_EQ(helper.GetStatus().items.size(), 1u);
  EXPECT_EQ(helper.GetStatus().items[0].id, id);
  EXPECT_EQ(helper.GetStatus().items[0].message, message);
  EXPECT_EQ(helper.GetStatus().items[0].source, "");
}

TEST(XmlHelper, LoadErrorMessageQuotesTheShortenedText) {
  // The code is the parser's own (a tag mismatch here); the rest is the fixed message.
  const std::string tail =
      "'.  Please ensure that the XML is accessible and valid.  Code: 'C00CE50Eh';  Line: '1';  "
      "Column: '";
  XmlHelper helper;
  EXPECT_FALSE(helper.Load("<a>"));
  // The column is that of the last character read: 3 for "<a>", and 150 for the long text below.
  ExpectOneItem(helper, kXmlLoadError,
                "Could not load XML: '<a>" + tail + "3';  Reason: 'Start-end tags mismatch'");

  // 150 characters are quoted as the first 49, "..." and the last 48.
  std::string longText = "<r>";
  while (longText.size() < 150) longText += "x";
  EXPECT_FALSE(helper.LoadXml(longText));
  // Counting from 0, the tail starts at 102 and has 150 - 102 = 48 characters. With 49 in front
  // and the three dots that makes 100.
  const std::string quoted = longText.substr(0, 49) + "..." + longText.substr(102);
  ASSERT_EQ(quoted.size(), 100u);
  ExpectOneItem(
      helper, kXmlLoadError,
      "Could not load XML: '" + quoted + tail + "150';  Reason: 'Start-end tags mismatch'");

  // A line break moves the line and column along.
  EXPECT_FALSE(helper.LoadXml("<a>\n  <b></c>\n</a>"));
  // In the second line the closing tag starts at column 6, so column 8 is the "c" where the name
  // fails to match.
  EXPECT_NE(helper.GetStatus().items[0].message.find("Line: '2';  Column: '8'"), std::string::npos)
      << helper.GetStatus().items[0].message;
}

// The empty text returns false before the status is touched, so the one record seen at the end is
// still that of "<a>".
TEST(XmlHelper, EmptyTextFailsWithoutARecord) {
  XmlHelper helper;
  EXPECT_FALSE(helper.Load("<a>"));
  EXPECT_FALSE(helper.Load(""));
  EXPECT_FALSE(helper.LoadXml(""));
  EXPECT_EQ(helper.GetStatus().items.size(), 1u);
  EXPECT_EQ(helper.GetStatus().items[0].id, kXmlLoadError);
}

// Load takes either a file path or the XML itself, while LoadXml treats its argument as XML in
// every case. The path of an existing file is then just malformed XML.
TEST(XmlHelper, LoadReadsAFileButLoadXmlNeverDoes) {
  const TestSupport::TempFolder folder("veldra-xmlhelper");
  const std::string dir = folder.path();
  const std::string path = dir + "/doc.xml";
  TestSupport::WriteText(path, "<R><A>from file</A></R>");

  XmlHelper helper;
  ASSERT_TRUE(helper.Load(path));
  EXPECT_EQ(helper.SelectNodeText("//A", ""), "from file");
  ASSERT_TRUE(helper.Load("<R><A>from text</A></R>"));
  EXPECT_EQ(helper.SelectNodeText("//A", ""), "from text");

  EXPECT_FALSE(helper.LoadXml(path)) << "a peer's text is never taken for a file name";
  EXPECT_EQ(helper.GetStatus().items[0].id, kXmlLoadError);
}

TEST(XmlHelper, SelectionsCountFromZeroAndReuseTheList) {
  XmlHelper helper;
  ASSERT_TRUE(helper.Load("<R><A>1</A><A>2</A></R>"));
  EXPECT_EQ(helper.CountNodes("//A"), 2);
  EXPECT_TRUE(helper.SelectNode("//A", 1));
  EXPECT_EQ(helper.GetNodeText("x"), "2");
  EXPECT_FALSE(helper.SelectNode("//A", 2));
  // Positions inside an expression count from 0 here as well: "*[0]" is the first child. Standard
  // XPath 1.0 would count it as 1.
  EXPECT_TRUE(helper.SelectNode("//R/*[0]", 0));
  EXPECT_EQ(helper.GetNodeText(""), "1");
  EXPECT_TRUE(helper.SelectNode("//R/*[1]", 0));
  EXPECT_EQ(helper.GetNodeText(""), "2");

  // A new expression tests the index against its list and leaves the current node alone; the
  // same expression reuses the kept list without that test, so the current node becomes null.
  ASSERT_TRUE(helper.SelectNode("//R/*[0]", 0));
  EXPECT_FALSE(helper.SelectNode("//A", 5));
  EXPECT_EQ(helper.GetNodeName(), "A") << "new expression: current node unchanged";
  EXPECT_FALSE(helper.SelectNode("//A", 5));
  EXPECT_EQ(helper.GetNodeName(), "") << "kept list reused: no node at index 5";
  // An index past the end is an ordinary false and leaves no record, unlike a negative index,
  // which is reported as a selection error.
  EXPECT_TRUE(helper.GetStatus().items.empty());
}

TEST(XmlHelper, KeptListIsReusedForTheSameExpression) {
  XmlHelper helper;
  ASSERT_TRUE(helper.Load("<R><A>1</A><A>2</A><A>3</A></R>"));
  ASSERT_EQ(helper.CountNodes("//A"), 3);
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(helper.SelectNode("//A", i));
    EXPECT_EQ(helper.GetNodeText(""), std::to_string(i + 1));
  }
  // Case matters: "//a" is another expression and matches nothing.
  EXPECT_FALSE(helper.SelectNode("//a", 0));
  // Setting a text may remove nodes of the kept list, so the list is selected anew after it.
  ASSERT_EQ(helper.CountNodes("//A"), 3);
  // CountChildren also makes R the current node, and the next line depends on it: the text "flat"
  // replaces the three A elements, so the kept list would point to nodes that are gone.
  ASSERT_EQ(helper.CountChildren("/R"), 3);
  ASSERT_TRUE(helper.SetNodeText("flat"));
  EXPECT_FALSE(helper.SelectNode("//A", 0));
  EXPECT_EQ(helper.CountNodes("//A"), 0);
}

TEST(XmlHelper, ChildrenNodeXmlAndValues) {
  XmlHelper helper;
  ASSERT_TRUE(helper.Load("<R>\n  <A>1</A>\n  <A>2</A>\n</R>"));
  // The line breaks and indents between the elements are not counted as children and do not appear
  // in the node's XML either.
  EXPECT_EQ(helper.CountChildren("//R"), 2);
  EXPECT_EQ(helper.GetNodeName(), "R");
  EXPECT_EQ(helper.GetNodeXml(), "<R><A>1</A><A>2</A></R>");
  EXPECT_EQ(helper.GetNodeValue("f"), "<R><A>1</A><A>2</A></R>");
  // A missing node and an empty expression both give -1, which keeps them apart from a node with 0
  // children.
  EXPECT_EQ(helper.CountChildren("//Missing"), -1);
  EXPECT_EQ(helper.CountChildren(""), -1);

  ASSERT_TRUE(helper.Load("<R><E/><T>text<b>x</b></T></R>"));
  ASSERT_TRUE(helper.SelectNode("//E", 0));
  EXPECT_EQ(helper.GetNodeText("x"), "x");
  EXPECT_EQ(helper.GetNodeValue("fb"), "fb");
  ASSERT_TRUE(helper.SelectNode("//T", 0));
  // T has text of its own, so its value is the joined text "text" and "x". R above holds only
  // elements and gives its XML instead.
  EXPECT_EQ(helper.GetNodeValue("fb"), "textx");
  // The fallback is for a node that exists but is empty, such as E. When nothing matches, the
  // result is an empty string even though a fallback was given.
  EXPECT_EQ(helper.SelectNodeText("//Nothing", "fallback"), "");
  EXPECT_EQ(helper.SelectNodeText("//E", "fallback"), "fallback");
  ASSERT_TRUE(helper.SelectNode("/", 0));
  EXPECT_EQ(helper.GetNodeXml(), "<R><E/><T>text<b>x</b></T></R>");
  EXPECT_TRUE(helper.GetStatus().items.empty());
}

TEST(XmlHelper, RejectedExpressionsAndMissingNodes) {
  // The id in each row also picks the method to call. The last expression is well formed but
  // yields a number and not nodes, so it can't be used to count children.
  const struct {
    const char* xpath;
    uint32_t id;
    const char* message;
  } cases[] = {
      {"//[", kXmlSelectError, "Could not select XML node; XPath: '//['"},
      {"//R[", kXmlCountNodesError, "Could not count nodes in XML; XPath: '//R['"},
      {"count(//R)", kXmlCountChildrenError,
       "Could not count children in XML; XPath: 'count(//R)'"},
  };
  for (const auto& c : cases) {
    // A new helper for each row, so that the one record found can come only from that row.
    XmlHelper helper;
    ASSERT_TRUE(helper.Load("<R/>"));
    if (c.id == kXmlSelectError) {
      EXPECT_FALSE(helper.SelectNode(c.xpath, 0));
      // The rejected expression leaves no list behind for a second call.
      EXPECT_FALSE(helper.SelectNode(c.xpath, 0));
    } else if (c.id == kXmlCountNodesError) {
      EXPECT_EQ(helper.CountNodes(c.xpath), -1);
    } else {
      EXPECT_EQ(helper.CountChildren(c.xpath), -1);
    }
    ExpectOneItem(helper, c.id, c.message);
  }

  XmlHelper helper;
  ASSERT_TRUE(helper.Load("<R/>"));
  EXPECT_FALSE(helper.SelectNode("//R", -1));
  ExpectOneItem(helper, kXmlSelectError, "Could not select XML node; XPath: '//R'");

  // Loading does not select a node. Without one, the name and the value return quietly, while
  // GetNodeText returns its fallback and also records an error.
  XmlHelper empty;
  ASSERT_TRUE(empty.Load("<R/>"));
  EXPECT_EQ(empty.GetNodeName(), "");
  EXPECT_TRUE(empty.GetStatus().items.empty());
  EXPECT_EQ(empty.GetNodeValue("v"), "v");
  EXPECT_TRUE(empty.GetStatus().items.empty());
  EXPECT_EQ(empty.GetNodeText("t"), "t");
  ExpectOneItem(empty, kXmlUndefinedError, "Undefined error;  Exception caught");
  EXPECT_FALSE(empty.SetNodeText("x"));
  EXPECT_EQ(empty.GetNodeXml(), "");
  ExpectOneItem(empty, kXmlUndefinedError, "Undefined error;  Exception caught");
}

TEST(XmlHelper, SetTextIsEscapedAndAttributesRead) {
  XmlHelper helper;
  ASSERT_TRUE(helper.Load("<R><E x=\"1\" y=\"2\"/></R>"));
  ASSERT_TRUE(helper.SelectNode("//E", 0));
  const PropertyLookUp& attributes = helper.GetNodeAttributes();
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[0u], (PropertyLookUp::Pair("x", "1")));
  EXPECT_EQ(attributes[1u], (PropertyLookUp::Pair("y", "2")));
  ASSERT_TRUE(helper.SetNodeText("a<b"));
  // The text is escaped only in the XML form; reading it back as text gives the plain "a<b".
  EXPECT_EQ(helper.GetNodeXml(), "<E x=\"1\" y=\"2\">a&lt;b</E>");
  EXPECT_EQ(helper.GetNodeText(""), "a<b");
  ASSERT_TRUE(helper.SelectNode("//R", 0));
  EXPECT_EQ(helper.GetNodeAttributes().size(), 0u) << "a selection empties the list";
}

TEST(XmlHelper, SaveWritesAFileAndThrowsWhenItCannot) {
  const TestSupport::TempFolder folder("veldra-xmlsave");
  const std::string dir = folder.path();
  XmlHelper helper;
  ASSERT_TRUE(helper.Load("<R><A>1</A></R>"));
  const std::string path = dir + "/out.xml";
  EXPECT_TRUE(helper.Save(path));
  XmlHelper again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_EQ(again.SelectNodeText("/R/A", ""), "1");
  // A file that can't be written raises an exception and does not return false, so callers of Save
  // need a handler.
  EXPECT_THROW(helper.Save(dir + "/missing/out.xml"), Platform::Xml::Error);
}

// Names are unique in the list: the second A overwrites the value 1 with 3 but keeps the first
// place, so three nodes give two entries. B has no text of its own and takes that of its child C.
// A rejected expression gives an empty list.
TEST(ReadNodesToPropertyLookUp, NamesAndTextsInOrder) {
  XmlHelper helper;
  ASSERT_TRUE(helper.LoadXml("<R><A>1</A><B><C>2</C></B><A>3</A></R>"));
  const PropertyLookUp list = ReadNodesToPropertyLookUp(helper, "//R/*");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0u], (PropertyLookUp::Pair("A", "3")));
  EXPECT_EQ(list[1u], (PropertyLookUp::Pair("B", "2")));
  EXPECT_EQ(ReadNodesToPropertyLookUp(helper, "//[").size(), 0u);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
