/*
 * Edits a parsed tree through Node handles and compares the serialised result. Handles taken
 * before an edit are used again after it, so the tests rely on edits leaving other handles valid.
 * Refusal has two forms: a removal that finds nothing returns false, while a node that cannot hold
 * the item throws Error.
 */
#include <gtest/gtest.h>

#include "platform/xml/document.h"

namespace {

using QUARLO::Veldra::Platform::Xml::Document;
using QUARLO::Veldra::Platform::Xml::Error;
using QUARLO::Veldra::Platform::Xml::Node;

TEST(DocumentEdit, AddsElementsTextAttributesAndCopies) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<r><a x=\"1\"/></r>"));
  Node root = doc.DocumentElement();
  Node b = root.AppendElement("b");
  b.AppendTextNode("t<");
  b.SetAttribute("k", "v\"");
  root.FirstChild().SetAttribute("x", "2");
  Document other;
  ASSERT_TRUE(other.LoadXml("<o><c>z</c></o>"));
  // The source belongs to another document, so its whole subtree, text included, has to be copied.
  root.AppendCopy(other.DocumentElement().FirstChild());
  EXPECT_EQ(doc.Xml(), "<r><a x=\"2\"/><b k=\"v&quot;\">t&lt;</b><c>z</c></r>");
  EXPECT_EQ(root.FirstChild().NextSibling().Name(), "b");
  EXPECT_EQ(b.AttributeNode("k").Text(), "v\"");
  EXPECT_TRUE(b.AttributeNode("none").IsNull());
}

TEST(DocumentEdit, RemovesOnlyOwnChildrenAndAttributes) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<r><a x=\"1\"><i/></a><b/></r>"));
  Node root = doc.DocumentElement();
  Node a = root.FirstChild();
  EXPECT_FALSE(root.RemoveChild(a.FirstChild()));  // a grandchild is no child
  EXPECT_TRUE(a.RemoveAttribute("x"));
  EXPECT_FALSE(a.RemoveAttribute("x"));
  EXPECT_TRUE(root.RemoveChild(a));
  // Removing a took its child i along with it.
  EXPECT_EQ(doc.Xml(), "<r><b/></r>");
}

TEST(DocumentEdit, RefusesNodesThatCannotHoldTheItem) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<r a=\"1\">text</r>"));
  const Node text = doc.DocumentElement().FirstChild();
  EXPECT_THROW(text.AppendElement("x"), Error);
  EXPECT_THROW(Node().SetAttribute("a", "b"), Error);
  EXPECT_THROW(doc.DocumentElement().AttributeNode("a").AppendTextNode("x"), Error);
}

}  // namespace
