// Tests of the table definitions of a service definition.
#include "servicemodel/table_definition.h"

#include <gtest/gtest.h>

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;

// The path given to Init; it names the same nesting of elements that Definition writes around the
// fields.
constexpr char kPath[] = "//Veldra/ImageServiceDefinition/FootprintTable/TablePropertiesDefinition";

std::string Definition(const std::string& fields) {
  return "<Veldra><ImageServiceDefinition><FootprintTable><TablePropertiesDefinition><Fields>" +
         fields +
         "</Fields></TablePropertiesDefinition></FootprintTable></ImageServiceDefinition>"
         "</Veldra>";
}

// Property 0 is read as the name, 1 as the type, 2 as the length and 19 as the kind. The inputs
// mix "double" with "String" and "primary" with "Primary" to show that case does not matter.
TEST(TableDefinitionTest, ReadsFieldsTypesLengthsAndKinds) {
  TPDefDocument table;
  ASSERT_TRUE(table.Init(kPath));
  ASSERT_TRUE(table.Open(Definition(
      "<Field><Property Index=\"0\">RasterSrc</Property><Property Index=\"1\">String</Property>"
      "<Property Index=\"2\">250</Property><Property Index=\"19\">Primary</Property></Field>"
      "<Field><Property Index=\"0\">LoPS</Property><Property Index=\"1\">double</Property>"
      "<Property Index=\"2\">14</Property><Property Index=\"19\">primary</Property></Field>"
      "<Field><Property Index=\"0\">Sun</Property><Property Index=\"1\">Integer</Property>"
      "<Property Index=\"19\">Metadata</Property></Field>"
      "<Field><Property Index=\"1\">String</Property></Field>")));
  struct Expected {
    const char* name;
    Selv::FieldType type;
    int32_t length;
  };
  // Sun has no property 2, so its length is expected to be 0.
  const Expected expected[] = {{"RasterSrc", Selv::FieldType::kString, 250},
                               {"LoPS", Selv::FieldType::kDouble, 14},
                               {"Sun", Selv::FieldType::kInteger, 0}};
  ASSERT_EQ(table.Fields().size(), 3u);  // the field without a name is not a field
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(table.Fields()[i].name, expected[i].name);
    EXPECT_EQ(table.Fields()[i].type, expected[i].type);
    EXPECT_EQ(table.Fields()[i].length, expected[i].length);
  }
  // The kind is matched without regard to case, and the names come back in document order.
  EXPECT_EQ(table.FieldNames("PRIMARY"), (std::vector<std::string>{"RasterSrc", "LoPS"}));
  EXPECT_EQ(table.FieldNames("Metadata"), (std::vector<std::string>{"Sun"}));

  // The name differs from LoPS just in case, so it counts as a duplicate and is refused; the copy
  // below therefore has 3 + 1 = 4 fields.
  EXPECT_FALSE(table.AddField({"lops", Selv::FieldType::kDouble, 14, "Primary"}));
  EXPECT_TRUE(table.AddField({"Azimuth", Selv::FieldType::kDouble, 14, "Metadata"}));
  // The fields markup reads back to the same fields.
  TPDefDocument copy;
  ASSERT_TRUE(copy.Init(kPath));
  const std::string fields = table.GetFieldsXml();
  ASSERT_EQ(fields.rfind("<Fields>", 0), 0u);
  // Definition adds its own Fields element, so the 8 characters of the opening tag and the 9 of
  // the closing tag (17 together) are cut off first.
  ASSERT_TRUE(copy.Open(Definition(fields.substr(8, fields.size() - 17))));
  ASSERT_EQ(copy.Fields().size(), 4u);
  EXPECT_EQ(copy.Fields()[3].name, "Azimuth");
  EXPECT_EQ(copy.Fields()[3].kind, "Metadata");
}

TEST(TableDefinitionTest, MissingDefinitionIsEmptyAndBadTextIsRefused) {
  TPDefDocument table;
  EXPECT_FALSE(table.Open("<Veldra/>"));  // not initialised
  EXPECT_FALSE(table.Init("  "));
  ASSERT_TRUE(table.Init(kPath));
  // Well-formed text without the table opens with no fields, while the unclosed element below is
  // refused and leaves a status item.
  ASSERT_TRUE(table.Open("<Veldra><ImageServiceDefinition/></Veldra>"));
  EXPECT_TRUE(table.Fields().empty());
  EXPECT_FALSE(table.Open("<Veldra>"));
  EXPECT_FALSE(table.GetStatus().Items().empty());
}

}  // namespace
}  // namespace Editora
