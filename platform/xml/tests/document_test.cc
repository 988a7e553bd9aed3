/*
 * Covers loading, querying, changing, escaping and saving documents, mostly by parsing a short
 * text and checking what the tree or its serialised form gives back. Several tests close the
 * circle by loading their own output again, so writer and parser are held to the same rules.
 * Failure is reported in two ways that callers must tell apart: Load and LoadXml return false and
 * fill the parse error, while a bad expression, a bad target node or a failed Save throws Error.
 */
#include "platform/xml/document.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform::Xml {
namespace {

TEST(ZeroBasedToXPath, TranslatesNumericPredicatesOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"//Status/*[0]", "//Status/*[1]"},
      {"/a[9]/b[ 19 ]", "/a[10]/b[20]"},
      {"//a[99999999999999999999]", "//a[100000000000000000000]"},
      {"//a[@x='[0]']", "//a[@x='[0]']"},
      {"//a[text()=\"[3]\"][2]", "//a[text()=\"[3]\"][3]"},
      {"//a[position()=0]", "//a[position()=0]"},
      {"//a[1.5]", "//a[1.5]"},
      {"//a[-1]", "//a[-1]"},
      {"//a[b[0]]", "//a[b[1]]"},
      {"", ""},
  };
  // The expected texts also pin two side effects: blanks inside a numeric predicate are dropped,
  // so [ 19 ] becomes [20], and a number may gain a digit, as [9] does in becoming [10].
  for (const auto& c : cases) EXPECT_EQ(ZeroBasedToXPath(c.in), c.out) << c.in;
}

TEST(Document, DropsWhiteSpaceBetweenElementsAndKeepsTheDeclaration) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\"?>\n<R>\n\t<A> x </A>\n\t<B/>\n</R>"));
  const NodeList top = doc.Root().ChildNodes();
  // The declaration counts as a child of the root, so it and R make two; the line break between
  // them leaves no node.
  ASSERT_EQ(top.Length(), 2);
  EXPECT_EQ(top.Item(0).Type(), NodeType::kDeclaration);
  EXPECT_EQ(top.Item(0).Name(), "xml");
  EXPECT_EQ(doc.DocumentElement().ChildNodes().Length(), 2);
  // Blanks around real text are kept; only text made of nothing but white space between elements
  // goes.
  EXPECT_EQ(doc.SelectSingleNode("//A").Text(), " x ");
  EXPECT_EQ(doc.Xml(), "<?xml version=\"1.0\"?><R><A> x </A><B/></R>");
}

TEST(Document, PositionsCountFromZeroAndEvaluateFromTheDocument) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<R><A>1</A><A>2</A><S><A>3</A></S></R>"));
  EXPECT_EQ(doc.SelectSingleNode("//R/*[0]").Text(), "1");
  EXPECT_EQ(doc.SelectSingleNode("/R/A[1]").Text(), "2");
  // Position 2 would be a third A directly under R, but the third A sits inside S, so the result
  // is a null node and not an error.
  EXPECT_TRUE(doc.SelectSingleNode("/R/A[2]").IsNull());
  const NodeList all = doc.SelectNodes("//A");
  ASSERT_EQ(all.Length(), 3);
  EXPECT_EQ(all.Item(2).Text(), "3");
  // An index outside the list, on either side, gives a null node instead of throwing.
  EXPECT_TRUE(all.Item(3).IsNull());
  EXPECT_TRUE(all.Item(-1).IsNull());
  EXPECT_EQ(doc.SelectSingleNode("/").Type(), NodeType::kDocument);
  EXPECT_EQ(doc.SelectNodes("//Missing").Length(), 0);
}

TEST(Document, RejectedExpressionsThrow) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<R/>"));
  // Two of these are malformed, "//[" and "//R["; the other two are valid XPath but yield a
  // number, which cannot be returned as a list of nodes.
  for (const char* bad : {"//[", "1+1", "//R[", "count(//R)"}) {
    EXPECT_THROW((void)doc.SelectNodes(bad), Error) << bad;
  }
}

TEST(Node, TextXmlNameAndAttributes) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<R x=\"1\" y=\"2\"><A>a<B>b</B><![CDATA[c]]><!--n--></A></R>"));
  const Node a = doc.SelectSingleNode("//A");
  // Text joins the descendants in document order, the CDATA content included, and leaves out the
  // comment.
  EXPECT_EQ(a.Text(), "abc");
  EXPECT_EQ(a.Name(), "A");
  EXPECT_EQ(a.FirstChild().Name(), "#text");
  EXPECT_EQ(a.Xml(), "<A>a<B>b</B><![CDATA[c]]><!--n--></A>");
  const auto attributes = doc.DocumentElement().Attributes();
  ASSERT_EQ(attributes.size(), 2u);
  EXPECT_EQ(attributes[1], (std::pair<std::string, std::string>("y", "2")));
  const Node x = doc.SelectSingleNode("/R/@x");
  EXPECT_EQ(x.Type(), NodeType::kAttribute);
  EXPECT_EQ(x.Text(), "1");
  EXPECT_EQ(x.Xml(), "x=\"1\"");
}

TEST(Node, SetTextIsEscapedAndReadsBack) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<R><A><Old/></A></R>"));
  const Node a = doc.SelectSingleNode("//A");
  a.SetText("a<b & \"c\"");
  // The new text replaces the Old element. Quotes need no escaping between tags, so they stay as
  // they are.
  EXPECT_EQ(a.Xml(), "<A>a&lt;b &amp; \"c\"</A>");
  EXPECT_EQ(a.Text(), "a<b & \"c\"");
  Document again;
  ASSERT_TRUE(again.LoadXml(doc.Xml()));
  EXPECT_EQ(again.SelectSingleNode("//A").Text(), "a<b & \"c\"");
  // Neither a null node nor the document node can hold text.
  EXPECT_THROW(Node().SetText("x"), Error);
  EXPECT_THROW(doc.Root().SetText("x"), Error);
}

TEST(EscapeXmlText, EscapesAsATextNodeIsWritten) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a<b & c>d", "a&lt;b &amp; c&gt;d"},
      {"&amp;", "&amp;amp;"},
      {"'single' \"double\"", "'single' \"double\""},
      {"\xE9t\xE9\t\r\n", "\xE9t\xE9\t\r\n"},
  };
  // The input is taken as plain text, not markup, so an ampersand that already starts an entity is
  // escaped again: "&amp;" becomes "&amp;amp;".
  for (const auto& c : cases) EXPECT_EQ(EscapeXmlText(c.in), c.out) << c.in;
  // The same text set on a node is written the same way.
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<A/>"));
  const Node a = doc.DocumentElement();
  a.SetText("x > y && y < z");
  EXPECT_EQ(a.Xml(), "<A>" + EscapeXmlText("x > y && y < z") + "</A>");
  // In an attribute value the quotes are escaped too, and the value parses back unchanged.
  const std::string value = "a<\"b\" & 'c'>";
  EXPECT_EQ(EscapeXmlAttributeText(value), "a&lt;&quot;b&quot; &amp; &apos;c&apos;&gt;");
  Document withAttribute;
  ASSERT_TRUE(withAttribute.LoadXml("<A v=\"" + EscapeXmlAttributeText(value) + "\"/>"));
  EXPECT_EQ(withAttribute.DocumentElement().Attributes().at(0).second, value);
}

TEST(Document, ParseErrorsTellCodeLineColumnAndReason) {
  const struct {
    const char* text;
    uint32_t line;
    bool dtd;
  } cases[] = {
      {"<a>", 1, false},
      {"<a>\n  <b></c>\n</a>", 2, false},
      {"hello", 1, false},
      {"<a/><b/>", 0, false},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n<a>&e;</a>", 1, true},
  };
  for (const auto& c : cases) {
    Document doc;
    // Loaded first so that the check at the end of the loop has earlier content to find after the
    // failure.
    ASSERT_TRUE(doc.LoadXml("<keep/>"));
    EXPECT_FALSE(doc.LoadXml(c.text)) << c.text;
    const ParseError& e = doc.GetParseError();
    EXPECT_NE(e.errorCode, 0u) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_FALSE(e.reason.empty()) << c.text;
    if (c.dtd) {
      EXPECT_EQ(e.errorCode, kErrorDtdProhibited);
    }
    EXPECT_EQ(doc.DocumentElement().Name(), "keep") << "a failed load keeps the content";
  }
  Document doc;
  EXPECT_FALSE(doc.LoadXml("<a>\n  <b></c>\n</a>"));
  // Columns count from 1: two blanks, then "<b>" at 3 to 5, "</" at 6 and 7, and "c" at 8.
  EXPECT_EQ(doc.GetParseError().linepos, 8u);  // at "c" of "</c>"
  EXPECT_TRUE(doc.LoadXml("<a/>"));
  EXPECT_EQ(doc.GetParseError().errorCode, 0u);
}

TEST(Document, EightBitTextPassesThroughAndWideTextIsDecoded) {
  Document doc;
  // Latin-1 bytes stay the bytes they were, whatever the declaration names.
  ASSERT_TRUE(doc.LoadXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4</a>"));
  EXPECT_EQ(doc.SelectSingleNode("/a").Text(), "\xE4");
  // A leading UTF-8 byte order mark is skipped and does not count as text before the root.
  ASSERT_TRUE(doc.LoadXml("\xEF\xBB\xBF<a>x</a>"));
  EXPECT_EQ(doc.SelectSingleNode("/a").Text(), "x");
  // The length is given because the text holds zero bytes, which would end a plain literal early:
  // 2 bytes of byte order mark plus 8 characters of 2 bytes make 18.
  const std::string utf16("\xFF\xFE<\0a\0>\0y\0<\0/\0a\0>\0", 18);
  ASSERT_TRUE(doc.LoadXml(utf16));
  EXPECT_EQ(doc.SelectSingleNode("/a").Text(), "y");
}

TEST(Document, LoadAndSaveFiles) {
  const TestSupport::TempFolder folder("veldra-xml");
  const std::string dir = folder.path();
  const std::string path = dir + "/doc.xml";
  TestSupport::WriteText(path, "<R>\n  <A>1</A>\n</R>\n");
  Document doc;
  ASSERT_TRUE(doc.Load(path));
  doc.SelectSingleNode("//A").SetText("2");
  const std::string copy = dir + "/copy.xml";
  doc.Save(copy);
  Document again;
  ASSERT_TRUE(again.Load(copy));
  EXPECT_EQ(again.SelectSingleNode("/R/A").Text(), "2");

  // A file that cannot be read is a false return with an error code, like a parse error; a file
  // that cannot be written throws.
  EXPECT_FALSE(again.Load(dir + "/missing.xml"));
  EXPECT_EQ(again.GetParseError().errorCode, 0x80070002u);
  EXPECT_THROW(doc.Save(dir + "/no/such/folder.xml"), Error);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Xml
