// The page and frame context the builder reads for each element of a form definition: page
// numbers and headings from the nearest tab, frame headings, numbers, sizes and paths from the
// frames around it, what carries over from one element to the next; and the pages the walk uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/builder/placement.h"
#include "forms/builder/tests/shown_form.h"
#include "forms/object/xfdef.h"
#include "platform/ui/window_system.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {
namespace {

// The order of the elements matters, because a heading, number or position read for one may still
// stand for the next; moving or adding one changes the values expected after it. Leaf sits
// deepest, in a frame within a frame under a tab.
const char* const kDefinition =
    "<Job><Top/>"
    "<__TAB__ INDEX='0' HEADING='Zero'><T0/></__TAB__>"
    "<__TAB__ index='-3' heading='Minus'><T1/></__TAB__>"
    "<__TAB__ Index='80'><T2/></__TAB__>"
    "<__TAB__ INDEX='77' HEADING='Last'><T3/></__TAB__>"
    "<__TAB__ INDEX='2.5' HEADING='Half'><T4/></__TAB__>"
    "<__TAB__ HEADING='No index'><T5/></__TAB__>"
    "<__TAB__ INDEX='x' HEADING='Bad'><T6/></__TAB__>"
    "<__FRAME__ heading='  Box  ' WIDTH='-120' top='7'><F1/></__FRAME__>"
    "<__frame__ WIDTH='wide'><F2/></__frame__>"
    "<Out/>"
    "<__FRAME__ HEADING='B'><F3/></__FRAME__>"
    "<__FRAME__ ID='5'><F4/></__FRAME__>"
    "<__FRAME__ ID='3'><F5/></__FRAME__>"
    "<__TAB__ INDEX='4' HEADING='Deep'><Group><__FRAME__ HEADING='Outer'><Sub>"
    "<__FRAME__ HEADING='Inner'><Leaf/></__FRAME__></Sub></__FRAME__></Group></__TAB__>"
    "</Job>";

// One record serves the elements in this order, as in the builder's walk.
TEST(PlacementContextTest, TheContextOfEachElementInTurn) {
  // What the record should hold after the element is read. Sizes are text, so "" and "0" are
  // different results, and frame number -1 goes with an element outside the frames.
  struct Case {
    const char* element;
    std::string path;
    int32_t page;
    std::string pageHeading;
    bool inFrame;
    std::string frameHeading;
    int32_t frameNumber;
    int32_t highestFrame;
    std::string framePath;
    std::string width, left, top;
  };
  // Tabs and frames are left out of an element's own path: F1 expects /#document/Job, while only
  // its frame path ends in __FRAME__.
  const std::string frame = "/#document/Job/__FRAME__";
  // INDEX 0 gives page 1, -3 gives 3, 80 gives 78, 2.5 gives 2 and x gives 1; T5 has no index and
  // keeps the 2 before it, as T2 keeps the heading "Minus". F2 keeps the heading and top of F1 but
  // not its width, and Out clears them. F3 gets number 2, one above the highest so far; F5 goes
  // back to 3 while the highest stays 5. Leaf has the inner frame's heading but the outer frame's
  // path.
  const Case cases[] = {
      {"Top", "/#document/Job", 1, "", false, "", -1, 0, "", "0", "", ""},
      {"T0", "/#document/Job", 1, "Zero", false, "", -1, 0, "", "0", "", ""},
      {"T1", "/#document/Job", 3, "Minus", false, "", -1, 0, "", "0", "", ""},
      {"T2", "/#document/Job", 78, "Minus", false, "", -1, 0, "", "0", "", ""},
      {"T3", "/#document/Job", 77, "Last", false, "", -1, 0, "", "0", "", ""},
      {"T4", "/#document/Job", 2, "Half", false, "", -1, 0, "", "0", "", ""},
      {"T5", "/#document/Job", 2, "No index", false, "", -1, 0, "", "0", "", ""},
      {"T6", "/#document/Job", 1, "Bad", false, "", -1, 0, "", "0", "", ""},
      {"F1", "/#document/Job", 1, "Bad", true, "Box", 1, 1, frame, "120", "10", "7"},
      {"F2", "/#document/Job", 1, "Bad", true, "Box", 1, 1, frame, "0", "10", "7"},
      {"Out", "/#document/Job", 1, "Bad", false, "", -1, 1, "", "0", "", ""},
      {"F3", "/#document/Job", 1, "Bad", true, "B", 2, 2, frame, "0", "10", ""},
      {"F4", "/#document/Job", 1, "Bad", true, "B", 5, 5, frame, "0", "10", ""},
      {"F5", "/#document/Job", 1, "Bad", true, "B", 3, 5, frame, "0", "10", ""},
      {"Leaf", "/#document/Job/Group/Sub", 4, "Deep", true, "Inner", 3, 5,
       "/#document/Job/Group/__FRAME__", "0", "10", ""},
  };
  Testing::PrivateAppData appData("veldra-placement");
  Platform::Ui::WindowSystem system(Platform::Ui::WindowSystem::DisplayMode::kHeadless);
  XFDef form(system);
  Platform::Xml::Document definition;
  ASSERT_TRUE(definition.LoadXml(kDefinition));
  PlacementRecord record;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    const Platform::Xml::Node node = definition.SelectSingleNode(std::string("//") + c.element);
    ASSERT_FALSE(node.IsNull());
    // A marker that is no path, so a call that leaves the path unwritten fails the comparison.
    std::string path = "<unset>";
    form.GetPlacementContext(node, record, &path);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(record.page, c.page);
    EXPECT_EQ(record.pageHeading, c.pageHeading);
    EXPECT_EQ(record.inFrame, c.inFrame);
    EXPECT_EQ(record.frameHeading, c.frameHeading);
    EXPECT_EQ(record.frameNumber, c.frameNumber);
    EXPECT_EQ(record.highestFrame, c.highestFrame);
    EXPECT_EQ(record.framePath, c.framePath);
    EXPECT_EQ(record.frameWidth, c.width);
    EXPECT_EQ(record.frameLeft, c.left);
    EXPECT_EQ(record.frameTop, c.top);
  }
  std::string path = "<unset>";
  const PlacementRecord kept = record;
  // A null node empties the path but leaves frame number 3 from Leaf in the record.
  form.GetPlacementContext(Platform::Xml::Node(), record, &path);
  EXPECT_EQ(path, "");
  EXPECT_EQ(record.frameNumber, kept.frameNumber) << "a missing node leaves the record";
}

TEST(PlacementContextTest, ThePagesTheWalkUsesInTheirOrder) {
  // No page has number -1, so the first step, to page 1, counts as a change.
  int16_t current = -1;
  int16_t highest = 0;
  std::vector<std::string> headings;
  PlacementRecord record;
  struct Step {
    int32_t page;
    const char* heading;
    bool changed;
  };
  // The repeated page 1 adds no second heading. Going from 3 back to 2 is a change, yet highest
  // stays 3, and the headings follow the steps, not the page numbers.
  const Step steps[] = {{1, "One", true}, {1, "One", false}, {3, "Three", true}, {2, "Two", true}};
  for (const Step& step : steps) {
    record.page = step.page;
    record.pageHeading = step.heading;
    EXPECT_EQ(XFDef::TrackPage(current, record, headings, highest), step.changed) << step.page;
    EXPECT_EQ(current, step.page);
  }
  EXPECT_EQ(highest, 3);
  EXPECT_EQ(headings, (std::vector<std::string>{"One", "Three", "Two"}));
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
