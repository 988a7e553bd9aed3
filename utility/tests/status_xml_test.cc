/*
 * Checks the XML form of status items and lists, and the way back. Items are rendered one by one
 * and inside a Status element, then read again through XmlHelper or through Append and Prepend, so
 * that escaping, id texts and source names are tested against a parser as well as against exact
 * text. Text that is not a document is refused and leaves the list unchanged.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "utility/status.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

using Fields = std::tuple<uint32_t, std::string, std::string, std::string>;

// Turns the items into tuples, which can be compared directly, so one check covers the fields and
// the order of two lists.
std::vector<Fields> Items(const Status& status) {
  std::vector<Fields> out;
  for (const StatusItem& i : status.items) out.emplace_back(i.id, i.message, i.source, i.details);
  return out;
}

TEST(StatusXml, EmptyStatusGivesEmptyTexts) {
  Status status;
  EXPECT_EQ(status.ToString(), "");
  EXPECT_EQ(status.ToString("t"), "");
  EXPECT_EQ(status.ToXmlItems(), "");
}

TEST(StatusXml, ItemElementHoldsTheFieldsEscaped) {
  StatusItem item;
  item.id = 0x7901;
  item.message = "a<b & c";
  item.source = "quarlo.veldra.Store::Init";
  item.details = "d";
  XmlHelper helper;
  ASSERT_TRUE(helper.LoadXml(item.ToXml()));
  EXPECT_EQ(helper.SelectNodeText("/Item/ID", ""), "007901");
  // Two changes are made to the source: the dotted prefix goes, then the double colons become
  // dots.
  EXPECT_EQ(helper.SelectNodeText("/Item/Source", ""), "Store.Init");
  EXPECT_EQ(helper.SelectNodeText("/Item/Message", ""), "a<b & c");
  EXPECT_EQ(helper.SelectNodeText("/Item/Details", ""), "d");
  EXPECT_EQ(helper.CountNodes("/Item/Time"), 0);
  EXPECT_EQ(item.ToXml(),
            "\n\t<Item>\n\t\t<ID>007901</ID>\n\t\t<Source>Store.Init</Source>"
            "\n\t\t<Message>a&lt;b &amp; c</Message>\n\t\t<Details>d</Details>\n\t</Item>");

  // Passing a text here adds the Time element, which is absent by default.
  ASSERT_TRUE(helper.LoadXml(item.ToXml("yes")));
  EXPECT_TRUE(std::regex_match(helper.SelectNodeText("/Item/Time", ""),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})")));
  ASSERT_EQ(helper.CountChildren("/Item"), 5);
  // Positions in this path count from 0, so it picks the first of the five children; Time
  // therefore stands before the four usual fields.
  ASSERT_TRUE(helper.SelectNode("/Item/*[0]", 0));
  EXPECT_EQ(helper.GetNodeName(), "Time");
}

// Id 0 is written as six zeros here, although the plain text form leaves it out. A source with a
// double-colon prefix keeps that prefix, because shortening happens before the colons become dots.
TEST(StatusXml, IdAndSourceForms) {
  const struct {
    uint32_t id;
    const char* source;
    const char* idText;
    const char* sourceText;
  } cases[] = {
      {0, "A::B", "000000", "A.B"},
      {0xFFFFFFFF, "", "Unknown ID", ""},
      {0x1234567, "QUARLO::Veldra::A::B", "1234567", "QUARLO.Veldra.A.B"},
      {0xBB01, "ServiceProviderCore.ServiceProvider.Init", "00BB01",
       "ServiceProviderCore.ServiceProvider.Init"},
  };
  for (const auto& c : cases) {
    StatusItem item;
    item.id = c.id;
    item.source = c.source;
    XmlHelper helper;
    ASSERT_TRUE(helper.LoadXml(item.ToXml()));
    EXPECT_EQ(helper.SelectNodeText("/Item/ID", ""), c.idText);
    EXPECT_EQ(helper.SelectNodeText("/Item/Source", ""), c.sourceText);
  }
}

// The sources contain neither the removable prefix nor double colons; writing would change those,
// and the lists would no longer match.
TEST(StatusXml, RenderedStatusParsesBackToTheSameItems) {
  Status status;
  status.Append(0x3B09, "Failed <to> start & stop", "ServiceProviderCore.ServiceProvider.Init",
                "details\nwith lines");
  status.Append(0, "notice", "Store.Init");
  status.Append(static_cast<int32_t>(0xFFFFFFFF), "unknown", "", "");
  // Runs once without and once with the Time element, which must not affect the fields read back.
  for (const char* timeSwitch : {static_cast<const char*>(nullptr), "time"}) {
    const std::string xml = status.ToString(timeSwitch);
    // Searching backwards from position 0 can match just at the start, so this tests how the text
    // begins.
    ASSERT_EQ(xml.rfind("<Status>\n\t<Item>\n\t\t<", 0), 0u);
    // The line break and the closing tag together have 10 characters.
    ASSERT_EQ(xml.substr(xml.size() - 10), "\n</Status>");
    Status back;
    ASSERT_TRUE(back.Append(xml));
    EXPECT_EQ(Items(back), Items(status)) << xml;
  }
}

// Ids are read as hex up to the first character that does not fit, so 12zz gives 0x12. Text
// without digits, a minus sign, FFFFFFFF and longer numbers give 0; the value 0xFFFFFFFF comes
// from the words for an unknown id, in any case of letters.
TEST(StatusXml, ParsedIdTexts) {
  const struct {
    const char* id;
    uint32_t expected;
  } cases[] = {
      {"007901", 0x7901},
      {"FFFFFFFF", 0},
      {"1FFFFFFFF", 0},
      {"unknown id", 0xFFFFFFFF},
      {"UNKNOWN ID", 0xFFFFFFFF},
      {"xyz", 0},
      {"  0x1a", 0x1a},
      {"12zz", 0x12},
      {"-1", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    Status status;
    ASSERT_TRUE(status.Append(std::string("<Status><Item><ID>") + c.id +
                              "</ID><Message>m</Message></Item></Status>"));
    ASSERT_EQ(status.items.size(), 1u) << c.id;
    EXPECT_EQ(status.items[0].id, c.expected) << c.id;
  }
}

TEST(StatusXml, ParseEdgeCases) {
  Status status;
  status.Clear("Own.Source");
  status.Append(7, "C", "c");
  // An empty list is still a valid document, so the call succeeds and adds nothing.
  EXPECT_TRUE(status.Append("<Status/>"));
  EXPECT_FALSE(status.Append("not xml"));
  EXPECT_FALSE(status.Append(""));
  // Items below another root are ignored, yet the call reports success because the document itself
  // could be read.
  EXPECT_TRUE(status.Append("<Other><Item/></Other>"));
  ASSERT_EQ(status.items.size(), 1u);

  // A missing element gives an empty item; an item without Source keeps it empty.
  EXPECT_TRUE(status.Append("<Status><Item><Message>x</Message></Item><Item/></Status>"));
  ASSERT_EQ(status.items.size(), 3u);
  EXPECT_EQ(status.items[1].message, "x");
  // The list's own source is not filled in for parsed items, unlike for items given as arguments.
  EXPECT_EQ(status.items[1].source, "");
  EXPECT_EQ(status.items[2].message, "");

  Status ordered;
  ordered.Append(3, "C", "s");
  // A prepended document goes in as one block and keeps its inner order, A before B, whereas
  // separate Prepend calls would reverse it.
  ASSERT_TRUE(ordered.Prepend(
      "<Status><Item><ID>1</ID><Message>A</Message></Item><Item><ID>2</ID><Message>B</Message>"
      "</Item></Status>"));
  ASSERT_EQ(ordered.items.size(), 3u);
  EXPECT_EQ(ordered.items[0].message, "A");
  EXPECT_EQ(ordered.items[1].message, "B");
  EXPECT_EQ(ordered.items[2].message, "C");
  EXPECT_FALSE(ordered.Prepend("<broken"));
  EXPECT_EQ(ordered.items.size(), 3u);
}

TEST(StatusXml, DocumentTextIsNeverReadAsAFileName) {
  Status status;
  // A path is treated as document text, and since it is not XML the call fails.
  EXPECT_FALSE(status.Append("/etc/hostname"));
  EXPECT_TRUE(status.items.empty());
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
