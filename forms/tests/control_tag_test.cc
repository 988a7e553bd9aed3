#include "forms/control_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace QUARLO::Veldra::Formulo {
namespace {

struct FieldCase {
  const char* tag;
  int32_t index;
  const char* field;
  const char* extra;  // "keep" when the extra output must stay as it was
};

TEST(ControlTagTest, FieldsReadByPosition) {
  const FieldCase cases[] = {
      // Nine fields: field 9 is empty.
      {"Size,3,/#document/Root/Size,,,help,0,sizeId,0", 9, "", "keep"},
      {"Size,3,/#document/Root/Size,,,help,0,sizeId,0", 7, "sizeId", "keep"},
      {"Size,3,/#document/Root/Size,,,help,0,sizeId,0", 0, "Size", "keep"},
      // The tenth field of a spatial reference element.
      {"Srs,0,/#document/Root/Srs,,,,0,,0,1", 9, "1", "keep"},
      // A bracketed list behind the flags keeps its commas and goes to the extra output.
      {"Srs,0,/#document/Root/Srs,,,,0,,0,1[a,b]", 9, "1", "[a,b]"},
      // A "[" at the very start of field 9 is not split off.
      {"Srs,0,/p,,,,0,,0,[a,b]", 9, "[a", "keep"},
      // An attribute path: the whole field comes back, the attribute name goes to extra.
      {"unit,2,/#document/Root/Size:unit,,,,1,,0", 2, "/#document/Root/Size:unit", "unit"},
      {"Size,2,/#document/Root/Size,,,,1,,0", 2, "/#document/Root/Size", "keep"},
      // Beyond the last field.
      {"a,b,c", 7, "", "keep"},
      {"a,b,c", -1, "", "keep"},
      {"", 0, "", "keep"},
  };
  for (const FieldCase& c : cases) {
    std::string extra = "keep";
    EXPECT_EQ(xMain::GetTagField(c.tag, c.index, &extra), c.field) << c.tag << " #" << c.index;
    EXPECT_EQ(extra, c.extra) << c.tag << " #" << c.index;
  }
}

TEST(ControlTagTest, GroupMarkerAndFlags) {
  struct Case {
    const char* tag;
    bool grouped;
    int16_t marker;  // expected marker after the call (starts at -5)
    bool prj;
  };
  const Case cases[] = {
      {"unit,2,/#document/Root/Item:unit,,,,1,,0", true, 1, false},
      {"Key,0,/#document/Root/Item/Key,,,,10,,0", true, 10, false},
      {"Size,3,/#document/Root/Size,,,,0,,0", false, 0, false},
      {"Srs,0,/#document/Root/Srs,,,,0,,0,1", false, 0, true},
      {"Srs,0,/#document/Root/Srs,,,,0,,0,3[a,b]", false, 0, true},
      {"Srs,0,/#document/Root/Srs,,,,0,,0,2", false, 0, false},
      {"Srs,0,/#document/Root/Srs,,,,0,,0,x", false, 0, false},
      // No numeric field 6: not grouped, marker untouched.
      {"a,b,c", false, -5, false},
      {"a,0,p,,,,zz,,0", false, -5, false},
  };
  for (const Case& c : cases) {
    int16_t marker = -5;
    EXPECT_EQ(xMain::GetCtrlGroupIndex(c.tag, &marker), c.grouped) << c.tag;
    EXPECT_EQ(marker, c.marker) << c.tag;
    EXPECT_EQ(xMain::HasTagFlag(c.tag, kTagFlagSpatialReference), c.prj) << c.tag;
  }
}

TEST(ControlTagTest, ValueKindsOfTypeWords) {
  const std::pair<const char*, int32_t> cases[] = {
      {"BOOL", 1},    {"float", 2},    {"INT", 3},     {"Color", 3},    {"DATE", 4},
      {"DATE_NR", 5}, {"TIME", 6},     {"TIME_NR", 7}, {"DATETIME", 8}, {"MEMO", 10},
      {"STRING", 0},  {"CURRENCY", 0}, {"PRJ", 0},     {"", 0},         {"FILE", 0},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(ValueKindOfType(word), kind) << word;
}

}  // namespace
}  // namespace QUARLO::Veldra::Formulo
