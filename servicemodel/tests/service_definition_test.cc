/*
 * Checks how an image service definition is addressed, named on disk and stored. The path tests
 * work on Windows-style literals and touch no files, while the round-trip test builds a service
 * folder, saves one VelxDefDocument into it and reads the file back through a second one. The
 * remaining tests cover decimal commas becoming dots, once through document properties under a
 * comma locale and once directly on strings.
 */
#include "servicemodel/service_definition.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <set>

#include "platform/base/os_path.h"
#include "servicemodel/service_editor_utility.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;

using QUARLO::Veldra::TestSupport::TempFolder;

TEST(ServiceDefinitionTest, PropertyTableHas77UniquePaths) {
  const auto& all = ServiceProperty::All();
  EXPECT_EQ(all.size(), 77u);
  // The set exposes duplicates that the plain count misses: two constants sharing one path would
  // still give 77 entries but only 76 unique ones.
  std::set<std::string> unique(all.begin(), all.end());
  EXPECT_EQ(unique.size(), 77u);
  EXPECT_STREQ(ServiceProperty::StatusMessage, "Info/StatusMsg");
  EXPECT_STREQ(ServiceProperty::ViewPointX, "DefaultClientProperties/ViewPointDefShiftX");
  EXPECT_STREQ(ServiceProperty::ServiceDefCompCellSize,
               "ServiceEditorDefaults/Build/ComputePixelSizeRanges");
  EXPECT_STREQ(ServiceProperty::ClientPropertiesXDefs, "ClientPropertiesXDefs/XADef/Veldra");
}

TEST(ServiceDefinitionTest, FolderLayoutAndFileNames) {
  // With an empty first argument the home folder comes from the folder that holds the definition
  // file, here D:\Svc\Survey plus the extension. A given folder wins over the file's path, and its
  // trailing backslash goes before the extension is added.
  const std::string home =
      ServiceFolderStructure::HomeFolder("", "D:\\Svc\\Survey\\ImageService.VelxDef");
  EXPECT_EQ(home, "D:\\Svc\\Survey.VelxDef");
  EXPECT_EQ(ServiceFolderStructure::HomeFolder("E:\\Other\\", "D:\\x\\ImageService.VelxDef"),
            "E:\\Other.VelxDef");
  const std::string survey = "D:\\Svc\\Survey.VelxDef";
  // For ShapefilePath, an empty or blank middle argument falls back to the default file name
  // inside the service folder. A relative one is resolved against that folder, so
  // "..\shared\fp.dbf" climbs out of Survey.VelxDef to D:\Svc\shared, and an absolute one stays
  // where it is. The result ends in .shp whether the input had no extension or another one.
  const struct {
    std::string got;
    const char* expected;
  } cases[] = {
      {ServiceFolderStructure::DefinitionFile(survey + "\\"),
       "D:\\Svc\\Survey.VelxDef\\ImageService.VelxDef"},
      {ServiceFolderStructure::DefaultCompiledFile(survey), "D:\\Svc\\Survey.VelxCDef"},
      {ServiceFolderStructure::ScriptsFolder(survey), "D:\\Svc\\Survey.VelxDef\\Scripts"},
      {ServiceFolderStructure::HomeFolderName(survey + "\\"), "Survey"},
      {ServiceFolderStructure::ShapefilePath(survey, "", "Footprint.shp"),
       "D:\\Svc\\Survey.VelxDef\\Footprint.shp"},
      {ServiceFolderStructure::ShapefilePath(survey, "  ", "Seamline.shp"),
       "D:\\Svc\\Survey.VelxDef\\Seamline.shp"},
      {ServiceFolderStructure::ShapefilePath(survey, "", "Boundary.shp"),
       "D:\\Svc\\Survey.VelxDef\\Boundary.shp"},
      {ServiceFolderStructure::ShapefilePath(survey, "tables\\fp", "Footprint.shp"),
       "D:\\Svc\\Survey.VelxDef\\tables\\fp.shp"},
      {ServiceFolderStructure::ShapefilePath(survey, "..\\shared\\fp.dbf", "Footprint.shp"),
       "D:\\Svc\\shared\\fp.shp"},
      {ServiceFolderStructure::ShapefilePath(survey, "F:\\abs\\fp.shp", "Footprint.shp"),
       "F:\\abs\\fp.shp"},
      {ServiceFolderStructure::DerivedImagesFolder(survey, "", "SO"),
       "D:\\Svc\\Survey.DerivedImages\\SO"},
      {ServiceFolderStructure::DerivedImagesFolder(survey, "G:\\di\\", "DT"), "G:\\di\\DT"},
      {ServiceFolderStructure::DerivedImageInfoFile("G:\\di\\DT\\a.JP2"), "G:\\di\\DT\\a.DIInfo"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(ServiceDefinitionTest, WrittenSavedAndLoadedInTheServiceFolder) {
  TempFolder temp;
  const std::string home =
      ServiceEditorUtility::GetValidServiceHomeFolder(temp.path() + "/Survey", nullptr);
  EXPECT_EQ(home, temp.path() + "/Survey.VelxDef");
  fs::create_directories(home);
  const std::string file = ServiceFolderStructure::DefinitionFile(home);

  VelxDefDocument document;
  document.CreateEmpty();
  // The values include quotes, commas, markup and an entity that is already escaped. Each must
  // come back character for character, so "&amp;" may not return as a bare ampersand.
  const struct {
    const char* path;
    const char* value;
  } values[] = {
      {ServiceProperty::ServiceName, "Survey"},
      {ServiceProperty::ServiceSrs, "PROJCS[\"x\",UNIT[\"Meter\",1]]"},
      {ServiceProperty::ServiceKey, "0f3c1d2e-1111-2222-3333-444455556666"},
      {ServiceProperty::ServiceEnvelopeXMin, "100.500000000000"},
      {ServiceProperty::ServiceDefCompCellSize, "True"},
      {ServiceProperty::MosaicMethod, "Viewpoint"},
      {ServiceProperty::ServiceBoundary, "<gml:Polygon>&amp;</gml:Polygon>"},
  };
  for (const auto& v : values) ASSERT_TRUE(document.SetServiceProperty(v.path, v.value)) << v.path;
  ASSERT_TRUE(document.Save(file));

  const std::string text =
      QUARLO::Veldra::TestSupport::ReadText(QUARLO::Veldra::Platform::ToOsPath(file));
  ASSERT_FALSE(text.empty());
  // The raw text is searched because a wrong element name used by both Save and Load would go
  // unnoticed in a round trip.
  EXPECT_NE(text.find("<Veldra>"), std::string::npos);
  EXPECT_NE(text.find("<ImageServiceDefinition>"), std::string::npos);

  VelxDefDocument loaded;
  ASSERT_TRUE(loaded.Load(file));
  for (const auto& v : values) EXPECT_EQ(loaded.GetServiceProperty(v.path), v.value) << v.path;
  // The test never sets LastUpdate, so the document has to fill it in itself. A property that was
  // never set reads as an empty string.
  EXPECT_EQ(loaded.GetServiceProperty(ServiceProperty::LastUpdate).size(), 8u);
  EXPECT_EQ(loaded.GetServiceProperty(ServiceProperty::ViewPointY), "");
  // Property paths are plain element steps: a leading "//" or a ".." step is refused.
  EXPECT_FALSE(loaded.SetServiceProperty("//Veldra", "x"));
  EXPECT_FALSE(loaded.SetServiceProperty("Info/../x", "x"));

  VelxDefDocument bad;
  EXPECT_FALSE(bad.Open("<Other/>"));
  EXPECT_FALSE(bad.Open("<Veldra><unclosed>"));
  EXPECT_FALSE(bad.Load(temp.path() + "/missing.VelxDef"));
}

TEST(ServiceDefinitionTest, NumbersStoredWithDotFromACommaLocale) {
  VelxDefDocument document;
  document.CreateEmpty();
  // Only the numeric category is taken from the German locale, so the decimal separator changes
  // and nothing else does. A zero result means the locale is not installed, and the skip comes
  // before the thread's locale has been touched.
  locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (comma == static_cast<locale_t>(0)) GTEST_SKIP() << "no comma locale installed";
  const locale_t before = uselocale(comma);
  // These are EXPECT checks so that a failure still reaches the lines that restore the locale.
  EXPECT_TRUE(document.SetServicePropertyInEnglish(ServiceProperty::ServiceMinPS, "12,5"));
  EXPECT_TRUE(document.SetServicePropertyInEnglish(ServiceProperty::ServiceName, "a,b,c"));
  // The previous locale must be back in place before the free, since a locale may not be freed
  // while a thread still uses it.
  uselocale(before);
  freelocale(comma);
  EXPECT_EQ(document.GetServiceProperty(ServiceProperty::ServiceMinPS), "12.5");
  EXPECT_EQ(document.GetServiceProperty(ServiceProperty::ServiceName), "a,b,c");
}

}  // namespace
}  // namespace Editora

namespace Editora {
namespace {
TEST(ServiceDefinitionTest, CommaNumberTextsBecomeDotTexts) {
  using QUARLO::Veldra::GeneralUtility::StringUtility;
  // Only text that reads as one number with a single decimal comma changes. "a,b" and "1,2,3" stay
  // as they are, which keeps names and lists intact.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"12,5", "12.5"},   {"-0,25", "-0.25"}, {"a,b", "a,b"},
               {"1,2,3", "1,2,3"}, {"7", "7"},         {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(StringUtility::ToStringInEnglishLocale(c.in, ","), c.out);
  // The second argument names the separator to be replaced, so with "." the comma in "12,5" is
  // left alone.
  EXPECT_EQ(StringUtility::ToStringInEnglishLocale("12,5", "."), "12,5");
}
}  // namespace
}  // namespace Editora
