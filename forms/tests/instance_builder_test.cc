/*
 * Runs the instance builder over small XML texts and compares the records it leaves with expected
 * ones. The builder takes an XPath, a document and a walk mode. It puts a record set in the
 * caller's list and files occurrences of repeated groups in the group list passed to it. The tests
 * therefore read both places, and also the document, since a walk can change it. Further tests
 * cover splitting of meta names, file names, popup entries and the default XPath of the form
 * object.
 */
#include "forms/instance_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/definition_names.h"
#include "forms/form_object.h"

namespace {

using namespace QUARLO::Veldra::Formulo;
using QUARLO::Veldra::Platform::Xml::Document;

// Flattens a record set to one string per record so that a single comparison covers content and
// order. Elements come first as name=value@path, then attributes as node.attribute=value@path.
std::vector<std::string> Describe(const xmlInstance& records) {
  std::vector<std::string> out;
  for (const auto& n : records.cNodes_)
    out.push_back(n->szName + "=" + n->szValue + "@" + n->szParents);
  for (const auto& a : records.aNodes_) {
    out.push_back(a->szNode_ + "." + a->szAttribute + "=" + a->szValue + "@" + a->szParents);
  }
  return out;
}

TEST(InstanceBuilder, RecordsElementsAttributesAndRepeatedGroups) {
  clssGlobals_ state;
  Document doc;
  ASSERT_TRUE(
      doc.LoadXml("<R v=\"1\"><A>x\ny</A><A>second</A><E/><F/>"
                  "<Items><Item><N>a</N></Item><Item><N>b</N></Item></Items>"
                  "<__LINE__/><__LINE__/><SCRIPT>s</SCRIPT><xfd_HEADER/></R>"));
  RecordSets sets;
  // The second A is missing from the expected records because its name and path repeat the first,
  // while both __LINE__ elements stay. SCRIPT and xfd_HEADER give no record. The line feed in A
  // becomes CR LF in the record but not in the document.
  ASSERT_TRUE(BuildInstances("/", &sets, doc, *state.colGrps_xml, kWalkInstance, state));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(Describe(*sets[0]),
            (std::vector<std::string>{"A=x\r\ny@/#document/R/A", "E=@/#document/R/E",
                                      "F=@/#document/R/F", "__GROUP__=/#document/R/Items/Item@",
                                      "__LINE__=@/#document/R/__LINE__",
                                      "__LINE__=@/#document/R/__LINE__", "R.v=1@/#document/R"}));
  // E, F and the two __LINE__ elements make 4.
  EXPECT_EQ(sets[0]->nEmptyNodeCnt, 4);
  // The walk changes the document: empty elements it recorded now print with separate start and
  // end tags, while the skipped xfd_HEADER keeps its short form.
  EXPECT_EQ(doc.Xml(),
            "<R v=\"1\"><A>x\ny</A><A>second</A><E></E><F></F>"
            "<Items><Item><N>a</N></Item><Item><N>b</N></Item></Items>"
            "<__LINE__></__LINE__><__LINE__></__LINE__><SCRIPT>s</SCRIPT><xfd_HEADER/></R>");
  // The main set holds just a __GROUP__ marker for Item. The contents of the two occurrences are
  // found in the group list, under the path of the repeated element.
  std::shared_ptr<clsColNames> items;
  ASSERT_TRUE(state.colGrps_xml->getColGrp("/#document/R/Items/Item", &items));
  ASSERT_EQ(items->getColxmlInst().size(), 2u);
  EXPECT_EQ(items->getColxmlInst()[1]->nFlags, kInstanceGroupOccurrence);
  EXPECT_EQ(Describe(*items->getColxmlInst()[1]),
            (std::vector<std::string>{"N=b@/#document/R/Items/Item/N"}));
}

// A chain of `depth` nested elements named "N" around a text.
std::string Chain(size_t depth) {
  std::string xml;
  // A level takes 7 characters and the text 4, so 8 per level plus 8 is enough to avoid regrowth:
  // 1000 levels need 7004 of 8008.
  xml.reserve(depth * 8 + 8);
  for (size_t i = 0; i < depth; ++i) xml += "<N>";
  xml += "deep";
  for (size_t i = 0; i < depth; ++i) xml += "</N>";
  return xml;
}

TEST(InstanceBuilder, DeepDocumentsAreWalkedUpToTheLimitAndRefusedBeyondIt) {
  struct Case {
    const char* name;
    size_t depth;
    int mode;
    bool built;
  };
  const Case cases[] = {
      {"instance at the limit", kMaxNestingDepth, kWalkInstance, true},
      {"definition at the limit", kMaxNestingDepth, kWalkDefinition, true},
      {"instance one level deeper", kMaxNestingDepth + 1, kWalkInstance, false},
      {"instance 100,000 deep", 100000, kWalkInstance, false},
      {"definition 100,000 deep", 100000, kWalkDefinition, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // State and document are new for each case, so a status code or group left by one case can't
    // satisfy the next.
    clssGlobals_ state;
    Document doc;
    ASSERT_TRUE(doc.LoadXml(Chain(c.depth)));
    // Depth counts elements and not the text inside them, so the chain's depth equals its number
    // of N elements.
    EXPECT_EQ(NestingDepth(doc.DocumentElement()), c.depth);
    RecordSets sets;
    clsGrpNames& groups = c.mode == kWalkDefinition ? *state.colGrps_xad : *state.colGrps_xml;
    EXPECT_EQ(BuildInstances("/*", &sets, doc, groups, c.mode, state), c.built);
    // A refusal must leave status 3, a message and no record set. The loop moves on here because
    // sets[0] would not exist.
    if (!c.built) {
      EXPECT_EQ(state.gnStatusCode, 3);
      EXPECT_NE(state.gszStatusString.find("nested more than 1000 levels"), std::string::npos)
          << state.gszStatusString;
      EXPECT_TRUE(sets.empty());
      continue;
    }
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(sets[0]->cNodes_.size(), 1u);
    EXPECT_EQ(sets[0]->cNodes_[0]->szValue, "deep");
    // Every level adds "/N", two characters, to the path: 1000 levels give 10 + 2000 = 2010.
    EXPECT_EQ(sets[0]->cNodes_[0]->szParents.size(),
              std::string("/#document").size() + 2 * c.depth);
  }
}

TEST(InstanceBuilder, SelectedAttributesAndNothingSelected) {
  clssGlobals_ state;
  Document doc;
  ASSERT_TRUE(doc.LoadXml("<R><A k=\"1\"/><A k=\"2\"/></R>"));
  RecordSets sets;
  // An XPath that selects nothing makes the build return false. The same list is then reused for
  // the attribute selection.
  EXPECT_FALSE(BuildInstances("//Missing", &sets, doc, *state.colGrps_xml, 0, state));
  ASSERT_TRUE(BuildInstances("//A/@k", &sets, doc, *state.colGrps_xml, 0, state));
  ASSERT_EQ(sets[0]->aNodes_.size(), 2u);
  EXPECT_EQ(sets[0]->aNodes_[1]->szValue, "2");
  sets[0]->aNodes_[1]->xmlNode_.SetText("3");  // the record holds the attribute of the document
  EXPECT_EQ(doc.Xml(), "<R><A k=\"1\"/><A k=\"3\"/></R>");
}

TEST(InstanceBuilder, KeyedDefinitionGroupsAndHiddenFormElements) {
  clssGlobals_ state;
  Document xad;
  // Both groups name Id as their key, but P declares it as INT and S as DATE. The checks below
  // expect a key on some occurrence and an empty one under S.
  ASSERT_TRUE(xad.LoadXml(
      "<R><L><P P_GROUP_=\"true\" P_KEY_=\"Id\"><Id Id_TYPE_=\"INT\">1</Id><V>a</V></P></L>"
      "<Q><S S_GROUP_=\"yes\" S_KEY_=\"Id\"><Id Id_TYPE_=\"DATE\">1</Id></S></Q></R>"));
  RecordSets templates;
  ASSERT_TRUE(BuildInstances("/*", &templates, xad, *state.colGrps_xad, kWalkDefinition, state));
  const auto& paths = state.colGrps_xad->getColxPaths();
  ASSERT_FALSE(paths.empty());
  bool keyed = false;
  bool unkeyed = false;
  for (const auto& path : paths) {
    std::shared_ptr<clsColNames> list;
    ASSERT_TRUE(state.colGrps_xad->getColGrp(path, &list));
    for (const auto& occurrence : list->getColxmlInst()) {
      if (occurrence->szKey == "Id") keyed = true;
      // The path test ties the empty key to group S, so a missing key elsewhere can't make this
      // pass.
      if (path.find("/S") != std::string::npos && occurrence->szKey.empty()) unkeyed = true;
    }
  }
  EXPECT_TRUE(keyed);
  EXPECT_TRUE(unkeyed);

  Document xfd;
  // A visibility of "no" drops the element from the records of a form walk, while an empty value
  // leaves it in.
  ASSERT_TRUE(xfd.LoadXml("<R><A A_VISIBLE_=\"no\">1</A><B B_VISIBLE_=\"\">2</B></R>"));
  RecordSets form;
  ASSERT_TRUE(BuildInstances("/*", &form, xfd, *state.colGrps_xfd, kWalkForm, state));
  std::vector<std::string> names;
  for (const auto& n : form[0]->cNodes_) names.push_back(n->szName);
  EXPECT_EQ(names, std::vector<std::string>{"B"});
}

TEST(InstanceBuilder, GroupMarkerIsAddedOnce) {
  xmlInstance records;
  // The first call adds the marker and returns true. Repeating it for the same path returns false
  // and leaves the count at 1.
  EXPECT_TRUE(EnsureGroupMarker(records, "/g", {}));
  EXPECT_FALSE(EnsureGroupMarker(records, "/g", {}));
  EXPECT_EQ(records.nChild, 1);
}

TEST(DefinitionNames, MetaNamesAndLayoutAttributes) {
  struct Case {
    std::string name;
    bool found;
    std::string item, meta;
  } cases[] = {{"Name_TYPE_", true, "Name", "TYPE"},
               {"a_b", false, "-", "-"},
               {"_type_", true, "", "TYPE"},
               {"x__", true, "x", ""},
               {"Long_Name_deu_", true, "Long_Name", "DEU"}};
  // The name must end in an underscore, and the split falls at the underscore before that one:
  // Long_Name_deu_ gives Long_Name and DEU, in upper case. Without a match the outputs keep their
  // "-".
  for (const Case& c : cases) {
    std::string item = "-";
    std::string meta = "-";
    // Starts as the opposite of the expected result, so a call that never sets it fails.
    bool found = !c.found;
    SplitMetaName(c.name, &item, &meta, &found);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(item, c.item) << c.name;
    EXPECT_EQ(meta, c.meta) << c.name;
  }
  std::string meta;
  EXPECT_TRUE(IsLayoutAttribute("A_visible_", &meta));
  EXPECT_FALSE(IsLayoutAttribute("A_TYPE_", &meta));
  // Both kinds of slash end a directory part, and ".." does not count as a file name.
  EXPECT_EQ(FileNameWithExtension("C:/a/b\\c.XADef"), "c.XADef");
  EXPECT_EQ(FileNameWithExtension("C:\\a\\.."), "");
}

TEST(FormObjectLookups, PopupEntriesAndXPathDefaults) {
  FormObject form;
  std::string kind;
  std::string rest;
  // With true the entry carries a value after the equals sign. The kind is trimmed and put in
  // upper case, but the value keeps its leading space.
  EXPECT_TRUE(form.IsPopupEntry(" [ color = 255] ", true, &kind, &rest));
  EXPECT_EQ(kind, "COLOR");
  EXPECT_EQ(rest, " 255");
  EXPECT_TRUE(form.IsPopupEntry("[tpdef]", false, &kind, &rest));
  EXPECT_FALSE(form.IsPopupEntry("[]", false, &kind, &rest));
  EXPECT_FALSE(form.IsPopupEntry("[NOPE]", false, &kind, &rest));
  EXPECT_FALSE(form.IsPopupEntry("COLOR", false, &kind, &rest));

  // The input has to be set first, because an XPath is kept when it finds something there: //A
  // stays, //Missing falls back to "/".
  form.SetInputXml("<R><A/></R>");
  for (const auto& [in, out] : {std::pair{"//", "/"}, std::pair{"//Missing", "/"},
                                std::pair{" //A ", "//A"}, std::pair{"", "/"}}) {
    form.SetXMLXPath(in);
    EXPECT_EQ(form.XMLXPath(), out) << in;
  }
}

}  // namespace
