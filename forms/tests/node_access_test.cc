/*
 * Tests the helpers that move between XML nodes, path strings and the record model, and the
 * write-back of that model into the document. Paths come in two forms: model paths that begin with
 * /#document, and XPaths used to select nodes. Records hold a name, a path, a value and a handle
 * to a document node. Sets of records are kept either in a plain list or, for repeated groups, by
 * path and occurrence. The fixture builds such a model by hand, so these tests don't depend on the
 * builder. Indexes in XPaths start at 0 here, while occurrence numbers and group positions start
 * at 1.
 */
#include "forms/node_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace QUARLO::Veldra::Formulo {
namespace {

using Platform::Xml::Document;
using Platform::Xml::Node;

// Builds an element record. With no node given it holds an empty handle, which suits tests that
// look at names, paths and values alone.
std::shared_ptr<NodeInfo> Element(const std::string& name, const std::string& parents,
                                  const std::string& value, Node node = Node()) {
  auto record = std::make_shared<NodeInfo>();
  record->szName = name;
  record->szParents = parents;
  record->szValue = value;
  record->xmlNode_ = node;
  return record;
}

// The attribute counterpart of Element. The path passed in is that of the element owning the
// attribute, without the attribute's name.
std::shared_ptr<AttribInfo> Attribute(const std::string& name, const std::string& parents,
                                      const std::string& value, Node node = Node()) {
  auto record = std::make_shared<AttribInfo>();
  record->szAttribute = name;
  record->szParents = parents;
  record->szValue = value;
  record->xmlNode_ = node;
  return record;
}

TEST(NodeAccessTest, NodeXPathCountsAllPrecedingSiblings) {
  Document document;
  ASSERT_TRUE(document.LoadXml("<a><b>1</b><b>2</b></a>"));
  // The index in brackets is zero-based in this selector, so b[0] is the first b and b[1] the
  // second.
  const Node first = document.SelectSingleNode("/a/b[0]");
  const Node second = document.SelectSingleNode("/a/b[1]");
  std::string xpath;
  // A node's index is the number of siblings before it, and an index of 0 is left out. The second
  // b becomes //a/b[1], which selects the same node again, and the first becomes //a/b.
  ASSERT_TRUE(xMain::GetNodeXPath(second, &xpath));
  EXPECT_EQ(xpath, "//a/b[1]");
  EXPECT_EQ(document.SelectSingleNode(xpath), second);
  ASSERT_TRUE(xMain::GetNodeXPath(first, &xpath));
  EXPECT_EQ(xpath, "//a/b");

  Document commented;
  ASSERT_TRUE(commented.LoadXml("<a><!-- note --><b>1</b><b>2</b></a>"));
  // The XML comment counts as a preceding sibling, so the first b gets index 1.
  ASSERT_TRUE(xMain::GetNodeXPath(commented.SelectSingleNode("/a/b[0]"), &xpath));
  EXPECT_EQ(xpath, "//a/b[1]");

  Document deep;
  ASSERT_TRUE(deep.LoadXml("<r><g><x/></g><g><x/><x>v</x></g></r>"));
  // Indexes are worked out at each level: the second g and its second x both have one sibling
  // before them, and the root r has none.
  const Node target = deep.SelectSingleNode("/r/g[1]/x[1]");
  ASSERT_TRUE(xMain::GetNodeXPath(target, &xpath));
  EXPECT_EQ(xpath, "//r/g[1]/x[1]");
  EXPECT_EQ(deep.SelectSingleNode(xpath), target);

  // An empty node is refused and the output keeps its old content.
  xpath = "keep";
  EXPECT_FALSE(xMain::GetNodeXPath(Node(), &xpath));
  EXPECT_EQ(xpath, "keep");
}

TEST(NodeAccessTest, PathForms) {
  struct DocCase {
    const char* path;
    bool ok;
    const char* xpath;
    const char* last;
  };
  // The /#document prefix is replaced by a leading double slash, and the last name is returned
  // separately. A path without the prefix fails.
  const DocCase docs[] = {
      {"/#document/Root/Item", true, "//Root/Item", "Item"},
      {"/#document/Root", true, "//Root", "Root"},
      {"/Root/Item", false, "", ""},
  };
  for (const DocCase& c : docs) {
    // Unlike GetParentPath below, a failure here empties both outputs, so the old text must be
    // gone.
    std::string xpath = "stale";
    std::string last = "stale";
    EXPECT_EQ(xMain::DocPathToXPath(c.path, &xpath, &last), c.ok) << c.path;
    EXPECT_EQ(xpath, c.xpath) << c.path;
    EXPECT_EQ(last, c.last) << c.path;
  }
  struct ParentCase {
    const char* path;
    bool ok;
    const char* parent;
  };
  // The parent path keeps its closing slash. A path that ends in a slash or has none at all is
  // refused, and the output is then left as it was.
  const ParentCase parents[] = {
      {"/#document/Root/Item", true, "/#document/Root/"},
      {"/#document/Root/", false, "keep"},
      {"NoSlash", false, "keep"},
      {"/Top", true, "/"},
  };
  for (const ParentCase& c : parents) {
    std::string parent = "keep";
    EXPECT_EQ(xMain::GetParentPath(&parent, c.path), c.ok) << c.path;
    EXPECT_EQ(parent, c.parent) << c.path;
  }
}

TEST(NodeAccessTest, XmlDeclaration) {
  struct Case {
    const char* xml;
    bool ok;
    const char* declaration;
  };
  // The declaration is rebuilt with single quotes whatever the source used, and an encoding
  // appears only if the source had one. A document that starts with a comment or an element has
  // none to return.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", true,
       "<?xml version='1.0' encoding='UTF-8'?>"},
      {"<?xml version=\"1.0\"?><a/>", true, "<?xml version='1.0'?>"},
      {"<a/>", false, "keep"},
      {"<!-- c --><a/>", false, "keep"},
  };
  for (const Case& c : cases) {
    Document document;
    ASSERT_TRUE(document.LoadXml(c.xml)) << c.xml;
    std::string declaration = "keep";
    EXPECT_EQ(xMain::GetXmlDeclaration(document, &declaration), c.ok) << c.xml;
    EXPECT_EQ(declaration, c.declaration) << c.xml;
  }
  // A document that was never loaded must fail in the same way, not crash.
  Document empty;
  std::string declaration = "keep";
  EXPECT_FALSE(xMain::GetXmlDeclaration(empty, &declaration));
}

TEST(NodeAccessTest, FindNodeInfoNameIgnoresCasePathDoesNot) {
  xmlInstance instance;
  // Two elements share the name Size, so the path alone decides which one a lookup returns.
  instance.AddNode(Element("Size", "/#document/Root", "12"));
  instance.AddAttrib(Attribute("unit", "/#document/Root/Size", "m"));
  instance.AddNode(Element("Size", "/#document/Other", "99"));
  EXPECT_EQ(instance.nChild, 2);
  EXPECT_EQ(instance.nAttribs, 1);

  struct Case {
    const char* name;
    const char* path;
    bool found;
    const char* value;
  };
  // One lookup covers elements and attributes. Names match in any case, but the path must match
  // exactly, so /#document/root finds nothing. For an attribute it is the owning element's path:
  // unit is found at Root/Size and not at Root.
  const Case cases[] = {
      {"size", "/#document/Root", true, "12"}, {"SIZE", "/#document/Other", true, "99"},
      {"size", "/#document/root", false, ""},  {"Unit", "/#document/Root/Size", true, "m"},
      {"unit", "/#document/Root", false, ""},
  };
  for (const Case& c : cases) {
    ModelRecord record;
    EXPECT_EQ(xMain::FindNodeInfo(c.name, instance, &record, c.path), c.found) << c.name;
    EXPECT_EQ(record.Value(), c.value) << c.name;
    // A miss leaves an empty record whose value reads as an empty string, so callers can read it
    // without a check.
    EXPECT_EQ(record.IsEmpty(), !c.found);
  }

  auto occurrences = std::make_shared<clsColNames>();
  // Stores a copy of the instance as the sole occurrence.
  occurrences->addxmlInst(std::make_shared<xmlInstance>(instance));
  // Occurrences count from 1. Both 0 and a number past the end give an empty string.
  EXPECT_EQ(xMain::GetInfoValue("size", 1, "/#document/Root", *occurrences), "12");
  EXPECT_EQ(xMain::GetInfoValue("size", 2, "/#document/Root", *occurrences), "");
  EXPECT_EQ(xMain::GetInfoValue("size", 0, "/#document/Root", *occurrences), "");
}

TEST(NodeAccessTest, GroupListsGrowByPath) {
  clsGrpNames groups;
  auto first = std::make_shared<xmlInstance>();
  auto second = std::make_shared<xmlInstance>();
  EXPECT_TRUE(groups.addNode("/#document/Root/Item", first));
  // A known path gains another occurrence in its existing list, while a new path opens a list of
  // its own. Three additions therefore give two paths.
  EXPECT_TRUE(groups.addNode("/#document/Root/Item", second));
  EXPECT_TRUE(groups.addNode("/#document/Root/Other", std::make_shared<xmlInstance>()));
  ASSERT_EQ(groups.getColxPaths().size(), 2u);
  EXPECT_EQ(groups.getColxPaths()[0], "/#document/Root/Item");
  std::shared_ptr<clsColNames> names;
  ASSERT_TRUE(groups.getColGrp("/#document/Root/Item", &names));
  ASSERT_EQ(names->getColxmlInst().size(), 2u);
  std::shared_ptr<xmlInstance> last;
  // Returns the occurrence added last, and fails on an empty list.
  ASSERT_TRUE(names->getColNew(&last));
  EXPECT_EQ(last, second);
  std::shared_ptr<clsColNames> none;
  EXPECT_FALSE(groups.getColGrp("/#document/Root/Missing", &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(clsColNames().getColNew(&last));

  clssGlobals_ state;
  state.colGrps_xml = std::make_shared<clsGrpNames>(groups);
  // Group positions count from 1, so the second path gives 2. The match is case-sensitive, and a
  // miss leaves the -1 in place.
  int16_t position = -1;
  EXPECT_TRUE(xMain::FindGroupXPathIndex("/#document/Root/Other", state, &position));
  EXPECT_EQ(position, 2);
  position = -1;
  EXPECT_FALSE(xMain::FindGroupXPathIndex("/#document/root/other", state, &position));
  EXPECT_EQ(position, -1);
}

// An instance with a repeated group Item (two occurrences) under Root, and its model.
class GroupModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.xml = std::make_shared<Document>();
    ASSERT_TRUE(state_.xml->LoadXml(
        "<?xml version=\"1.0\"?><Root lang=\"en\"><Title>Old</Title>"
        "<Item id=\"a\"><Name>first</Name></Item><Item id=\"b\"><Name>second</Name></Item>"
        "</Root>"));
    const Document& doc = *state_.xml;
    // Records outside the repeated group. The title's handle is its text node rather than the
    // element, since that text is what the value stands for.
    auto whole = std::make_shared<xmlInstance>();
    whole->AddNode(Element("Title", "/#document/Root/Title", "Old",
                           doc.SelectSingleNode("/Root/Title").FirstChild()));
    whole->AddAttrib(
        Attribute("lang", "/#document/Root", "en", doc.SelectSingleNode("/Root/@lang")));
    state_.colNodes_.push_back(whole);
    for (int i = 0; i < 2; ++i) {
      auto occurrence = std::make_shared<xmlInstance>();
      // The selector counts from 0, while lookups by occurrence count from 1: Item[0] is
      // occurrence 1.
      const std::string item = "/Root/Item[" + std::to_string(i) + "]";
      // The marker comes first and refers to the Item element, which puts Name at index 1 of
      // cNodes_. The tests below rely on that position.
      occurrence->AddNode(Element("__GROUP__", "/#document/Root", "", doc.SelectSingleNode(item)));
      occurrence->AddNode(Element("Name", "/#document/Root/Item/Name", i == 0 ? "first" : "second",
                                  doc.SelectSingleNode(item + "/Name").FirstChild()));
      occurrence->AddAttrib(Attribute("id", "/#document/Root/Item", i == 0 ? "a" : "b",
                                      doc.SelectSingleNode(item + "/@id")));
      ASSERT_TRUE(state_.colGrps_xml->addNode("/#document/Root/Item", occurrence));
    }
  }
  // Made anew for every test, so edits to the model or document don't carry over.
  clssGlobals_ state_;
};

TEST_F(GroupModelTest, GroupRecordsByOccurrence) {
  struct Case {
    const char* name;
    const char* path;
    const char* attrib;
    int32_t occurrence;
    const char* valueIn;
    bool found;
    const char* value;
  };
  // The group is normally found by the parent of the path: Root/Item/Name belongs to Root/Item.
  // Passing GRP_ATT in the value, in any case, makes the path itself the group, which reaches
  // attributes of the group element. Other input such as "junk" is overwritten by the result.
  const Case cases[] = {
      {"Name", "/#document/Root/Item/Name", "", 1, "", true, "first"},
      {"Name", "/#document/Root/Item/Name", "", 2, "junk", true, "second"},
      {"name", "/#document/Root/Item/Name", "", 1, "", false, ""},  // exact name here
      {"Name", "/#document/Root/Item/Name", "", 3, "", false, ""},  // no third occurrence
      {"Name", "/#document/Root/Item/Name", "", 0, "", false, ""},
      {"Name", "/#document/Other/Item/Name", "", 1, "", false, ""},
      // An attribute of the group element itself.
      {"id", "/#document/Root/Item", "id", 2, "GRP_ATT", true, "b"},
      {"id", "/#document/Root/Item", "id", 1, "grp_att", true, "a"},
      {"id", "/#document/Root/Item", "", 1, "", false, ""},  // Root is no group
  };
  for (const Case& c : cases) {
    // The value goes both ways: it carries the GRP_ATT switch in and the found text out.
    std::string value = c.valueIn;
    ModelRecord record;
    EXPECT_EQ(xMain::GetGroupXADAttrib(*state_.colGrps_xml, c.name, c.path, c.attrib, c.occurrence,
                                       &value, state_, &record),
              c.found)
        << c.name << " #" << c.occurrence;
    EXPECT_EQ(value, c.value) << c.name << " #" << c.occurrence;
  }
}

TEST_F(GroupModelTest, GroupPositionBeyondTheGivenListIsNotFound) {
  // A list that lacks the group the instance list knows: no out-of-range read.
  clsGrpNames shorter;
  // The instance list in the state still has Item at position 1, but the empty list passed in has
  // nothing there.
  std::string value;
  ModelRecord record;
  EXPECT_FALSE(xMain::GetGroupXADAttrib(shorter, "Name", "/#document/Root/Item/Name", "", 1, &value,
                                        state_, &record));
  // The attribute-definition list is searched by its own paths.
  state_.colGrps_xad->addNode("/#document/Root/Other", std::make_shared<xmlInstance>());
  // Other now stands at position 1 of this list, the position Item has in the instance list. Using
  // that position here would search the wrong group.
  EXPECT_FALSE(xMain::GetGroupXADAttrib(*state_.colGrps_xad, "Name", "/#document/Root/Item/Name",
                                        "", 1, &value, state_, &record));
  // Once Item is added it is second in this list and first in the instance list, and the lookup
  // must still find the template's value.
  auto templ = std::make_shared<xmlInstance>();
  templ->AddNode(Element("Name", "/#document/Root/Item/Name", "template"));
  state_.colGrps_xad->addNode("/#document/Root/Item", templ);
  EXPECT_TRUE(xMain::GetGroupXADAttrib(*state_.colGrps_xad, "Name", "/#document/Root/Item/Name", "",
                                       1, &value, state_, &record));
  EXPECT_EQ(value, "template");
}

TEST_F(GroupModelTest, UpdateXmlFromModelWritesEveryRecord) {
  // The angle brackets must arrive as text and not as a new element, which the later read of Title
  // confirms.
  state_.colNodes_[0]->cNodes_[0]->szValue = "New <title>";
  state_.colNodes_[0]->aNodes_[0]->szValue = "de";
  // The list is shared with the state, so edits made through it are what the update writes. Index
  // 1 skips the group marker.
  std::shared_ptr<clsColNames> items;
  ASSERT_TRUE(state_.colGrps_xml->getColGrp("/#document/Root/Item", &items));
  items->getColxmlInst()[0]->cNodes_[1]->szValue = "one";
  items->getColxmlInst()[1]->cNodes_[1]->szValue = "two";
  items->getColxmlInst()[0]->aNodes_[0]->szValue = "x";
  items->getColxmlInst()[1]->aNodes_[0]->szValue = "y";

  // Writes the plain records as well as those of both occurrences, and the document is then read
  // afresh by XPath to compare.
  ASSERT_TRUE(xMain::UpdateXmlFromModel(state_));
  const Document& doc = *state_.xml;
  EXPECT_EQ(doc.SelectSingleNode("/Root/Title").Text(), "New <title>");
  EXPECT_EQ(doc.SelectSingleNode("/Root/@lang").Text(), "de");
  EXPECT_EQ(doc.SelectSingleNode("/Root/Item[0]/Name").Text(), "one");
  EXPECT_EQ(doc.SelectSingleNode("/Root/Item[1]/Name").Text(), "two");
  // Each occurrence's attribute goes to its own occurrence.
  EXPECT_EQ(doc.SelectSingleNode("/Root/Item[0]/@id").Text(), "x");
  EXPECT_EQ(doc.SelectSingleNode("/Root/Item[1]/@id").Text(), "y");
  // The group elements keep their children.
  EXPECT_EQ(doc.SelectNodes("/Root/Item/Name").Length(), 2);
  // The record now refers to the written text.
  EXPECT_EQ(items->getColxmlInst()[1]->cNodes_[1]->xmlNode_.Text(), "two");
}

TEST_F(GroupModelTest, OccurrenceMissingFromTheDocumentIsLeftAlone) {
  // A third occurrence with no node behind it, while the document has two Items.
  auto extra = std::make_shared<xmlInstance>();
  extra->AddNode(Element("Name", "/#document/Root/Item/Name", "third"));
  ASSERT_TRUE(state_.colGrps_xml->addNode("/#document/Root/Item", extra));
  // The update still succeeds. It adds no Item and does not write "third" into the last existing
  // one.
  ASSERT_TRUE(xMain::UpdateXmlFromModel(state_));
  EXPECT_EQ(state_.xml->SelectNodes("/Root/Item").Length(), 2);
  EXPECT_EQ(state_.xml->SelectSingleNode("/Root/Item[1]/Name").Text(), "second");
}

TEST_F(GroupModelTest, UpdateWithoutDocumentFails) {
  // The model stays filled, so the missing document alone causes the failure.
  state_.xml.reset();
  EXPECT_FALSE(xMain::UpdateXmlFromModel(state_));
}

TEST(NodeAccessTest, ResetCtrlCounters) {
  clssGlobals_ state;
  // Counters of several control kinds start above zero, 10 in total, so a reset that skips one of
  // them shows in the sum below.
  state.nCtrlTxt = 3;
  state.nCtrlPic = 2;
  state.nCtrlMatgrid = 1;
  state.nCtrlLn = 4;
  state.bxfdAccepted = true;
  state.gnStatusCode = 7;
  xMain::ResetCtrlCounters(state);
  EXPECT_EQ(state.nCtrlTxt + state.nCtrlmTxt + state.nCtrlLbl + state.nCtrlCb + state.nCtrlCbNS +
                state.nCtrllst + state.nCtrlChk + state.nCtrlBtn + state.nCtrlMatgrid +
                state.nCtrlCmdBtn + state.nCtrlSldr + state.nCtrlLn + state.nCtrlFrm +
                state.nCtrlPic,
            0);
  // The accepted flag is cleared along with the counters, but the status code must survive because
  // it is not part of the control count.
  EXPECT_FALSE(state.bxfdAccepted);
  EXPECT_EQ(state.gnStatusCode, 7);
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
