/*
 * Exercises the helpers used while editing an image service: names for folders and rasters,
 * creating and deleting folders, number formatting, logging, reading fields from a definition, and
 * edit sessions on layers. Many helpers take an optional status as last argument; where one is
 * passed, failures are checked as items in it, with the specific cause ahead of the general
 * message. Tests that need a disk work in their own temporary folder, and the layer tests build
 * small shapefile workspaces there. The locale and the global reporter are shared by the whole
 * process, so the tests that change them put them back.
 */
#include "servicemodel/service_editor_utility.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "outside/ambrel/reporter.h"
#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "tests/support/reporting/collected_lines.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;

using QUARLO::Veldra::TestSupport::TempFolder;

void Touch(const std::string& path) { QUARLO::Veldra::TestSupport::WriteText(path, "x"); }

TEST(ServiceEditorUtilityTest, ValidServiceHomeFolder) {
  // An extension is added only to a name that has none: "Roads.old" keeps its own. A trailing
  // backslash is dropped first, and a blank path gives an empty result instead of a bare
  // extension.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"D:\\Services\\Roads\\", "D:\\Services\\Roads.VelxDef"},
      {"D:\\Services\\Roads.VelxDef", "D:\\Services\\Roads.VelxDef"},
      {"D:\\Services\\Roads.old", "D:\\Services\\Roads.old"},
      {"/srv/Survey", "/srv/Survey.VelxDef"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceEditorUtility::GetValidServiceHomeFolder(c.in, nullptr), c.out) << c.in;
  }
}

TEST(ServiceEditorUtilityTest, RasterIdsAndTimeForms) {
  struct tm t {};
  // struct tm counts years from 1900 and months from zero, so 11 stands for December and shows up
  // as 12 in the expected texts.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(ServiceEditorUtility::FormatTime(t), "090507");
  EXPECT_EQ(ServiceEditorUtility::FormatDate(t), "20261217");
  // The id is twelve digits of date and time (261217 090507), three of milliseconds (42 becomes
  // 042) and five for the number. 123456 ends up as 03456: its last four digits, padded to five.
  // That keeps the id at 20 characters.
  EXPECT_EQ(ServiceEditorUtility::FormatRasterId(t, 42, 123456), "26121709050704203456");
  const std::string id = ServiceEditorUtility::GetUniqueRasterId(123456, nullptr);
  EXPECT_EQ(id.size(), 20u);
  EXPECT_EQ(id.substr(15), "03456");
  // The extension may come with or without its dot and the folder with or without its trailing
  // backslash, as this call and the next show; the result has exactly one of each.
  EXPECT_EQ(
      ServiceEditorUtility::GetRasterFilePathBasedOnRasterId("R1", "C:\\out\\", "RPDef", nullptr),
      "C:\\out\\R1.RPDef");
  // A blank id makes the helper generate one, so only the length and the tail can be predicted: 20
  // characters of id, 4 of ".tif", and a closing number of 00001.
  const std::string generated =
      ServiceEditorUtility::GetRasterFilePathBasedOnRasterId("  ", "C:\\out", ".tif", nullptr);
  EXPECT_EQ(generated.size(), std::string("C:\\out\\").size() + 20 + 4);
  EXPECT_EQ(generated.substr(generated.size() - 9), "00001.tif");
  const std::string unique =
      ServiceEditorUtility::GetUniqueRasterFilePath(7, "C:\\o\\", "tif", nullptr);
  EXPECT_EQ(unique.substr(0, 11), "C:\\o\\00007-");
  // The timestamp comes from the current clock, so the pattern text serves only as a ruler for the
  // length.
  EXPECT_EQ(unique.size(), std::string("C:\\o\\00007-yyyyMMdd-HHmmssfff.tif").size());
}

TEST(ServiceEditorUtilityTest, UniqueSubFolderGetsMillisecondsWhenTaken) {
  TempFolder temp;
  // Passing true has the folder made on disk. It must exist before the second call, or the name
  // would not count as taken.
  const std::string first = ServiceEditorUtility::GetUniqueSubFolder(temp.path(), true, nullptr);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(fs::is_directory(QUARLO::Veldra::Platform::ToOsPath(first)));
  const std::string second = ServiceEditorUtility::GetUniqueSubFolder(temp.path(), false, nullptr);
  // Within the same second the second name carries ".fff"; a later second gives a new name.
  EXPECT_NE(first, second);
  if (second.substr(0, first.size()) == first) {
    EXPECT_EQ(second.size(), first.size() + 4);
    EXPECT_EQ(second[first.size()], '.');
  }
  // An empty parent folder gives an empty name even when creation is requested.
  EXPECT_EQ(ServiceEditorUtility::GetUniqueSubFolder("", true, nullptr), "");
}

TEST(ServiceEditorUtilityTest, CreateFolderMakesParentsAndReportsWhatItCannotMake) {
  TempFolder temp;
  QUARLO::Veldra::GeneralUtility::Status status;
  const std::string nested = temp.path() + "/a/b/c";
  EXPECT_TRUE(ServiceEditorUtility::CreateFolder(nested, 0x77, &status));
  EXPECT_TRUE(fs::is_directory(nested));
  // A folder that already exists and an empty path both count as success, and neither may leave an
  // item in the status.
  EXPECT_TRUE(ServiceEditorUtility::CreateFolder(nested, 0x77, &status));
  EXPECT_TRUE(ServiceEditorUtility::CreateFolder("", 0x77, &status));
  EXPECT_TRUE(status.Items().empty());
  // A file where a parent folder should be.
  Touch(temp.path() + "/file");
  // The number passed in comes back as the item's ID, which lets a caller mark its own failures.
  // The size is asserted first because the following lines index into the items.
  EXPECT_FALSE(ServiceEditorUtility::CreateFolder(temp.path() + "/file/sub", 0x77, &status));
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x77);
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test;
  // the text after the quote is left open.
  EXPECT_EQ(status.Items()[0].Message.rfind("Failed to create the directory '", 0), 0u)
      << status.Items()[0].Message;
  EXPECT_FALSE(ServiceEditorUtility::CreateFolder(temp.path() + "/file/sub", 0x77, nullptr));
}

TEST(ServiceEditorUtilityTest, DeleteImageServiceRemovesOnlyServiceFiles) {
  TempFolder temp;
  const std::string home = temp.path() + "/Roads.VelxDef";
  fs::create_directories(home + "/Scripts/sub");
  // Deletion covers the definition files, the known shapefiles with their companion files, and the
  // whole Scripts tree including subfolders.
  const char* removed[] = {"ImageService.VelxDef", "ImageService.VelxCDef", "Footprint.shp",
                           "Footprint.dbf",        "Footprint.shx",         "Footprint.prj",
                           "Seamline.shp",         "Boundary.shp",          "Scripts/a.VelxCmd",
                           "Scripts/sub/b.txt"};
  // Other.shp survives, so shapefiles are picked by their known names and not by extension.
  // Widening that rule would destroy user data stored beside the service.
  const char* kept[] = {"Other.shp", "notes.txt"};
  for (const char* f : removed) Touch(home + "/" + f);
  for (const char* f : kept) Touch(home + "/" + f);
  // The path is given without its extension, yet the files in Roads.VelxDef are the ones removed.
  EXPECT_TRUE(ServiceEditorUtility::DeleteImageService(temp.path() + "/Roads", nullptr));
  for (const char* f : removed) EXPECT_FALSE(fs::exists(home + "/" + f)) << f;
  EXPECT_FALSE(fs::exists(home + "/Scripts"));
  for (const char* f : kept) EXPECT_TRUE(fs::exists(home + "/" + f)) << f;
  // The home folder has to stay, since it still holds the kept files.
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_FALSE(ServiceEditorUtility::DeleteImageService("  ", nullptr));
}

TEST(ServiceEditorUtilityTest, NumbersWithDotWhateverTheLocale) {
  // Twelve decimals are written even when they are zeros, the same form as the envelope value in
  // the definition tests.
  EXPECT_EQ(ServiceEditorUtility::ToStringWithDot(0.5), "0.500000000000");
  EXPECT_EQ(ServiceEditorUtility::ToStringWithDot(-12.25), "-12.250000000000");
  // The call hands back the earlier culture, which must be kept and passed to SetCurrentLocale to
  // undo the change. localeconv reads the active locale, so it proves that the switch really took
  // effect. A default-constructed Culture is refused.
  const Culture before = ServiceEditorUtility::SetEnglishLocale();
  EXPECT_TRUE(before.valid);
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  EXPECT_TRUE(ServiceEditorUtility::SetCurrentLocale(before));
  EXPECT_FALSE(ServiceEditorUtility::SetCurrentLocale(Culture{}));
}

TEST(ServiceEditorUtilityTest, LogStatusGoesToTheGlobalReporter) {
  QUARLO::Veldra::TestSupport::CollectedLines sink;
  auto* reporter = QUARLO::Veldra::Global::GetGlobalReporter();
  // The reporter is global and now holds the address of a local object, so RemoveSink has to run
  // before this test returns. Until then only EXPECT checks are used, because a failing ASSERT
  // would leave early with the sink still registered.
  ASSERT_EQ(reporter->AddSink(&sink), 1);
  QUARLO::Veldra::GeneralUtility::Status status;
  status.Clear("Editora.Test.Op");
  status.Append(0x2016, "Unable to run", "", "");
  EXPECT_TRUE(ServiceEditorUtility::LogStatus(nullptr, &status));
  // The cast selects the status overload; a null status is reported as not logged.
  EXPECT_FALSE(ServiceEditorUtility::LogStatus(nullptr, static_cast<const IStatus*>(nullptr)));
  EXPECT_TRUE(ServiceEditorUtility::LogStatus(nullptr, std::string("Compiling the service...")));
  EXPECT_FALSE(ServiceEditorUtility::LogStatus(nullptr, std::string("   ")));
  reporter->RemoveSink(&sink);
  ASSERT_FALSE(sink.Lines().empty());
  bool sawStatus = false;
  // The layout of a logged status is not fixed here, so its message may turn up in any collected
  // line.
  for (const auto& l : sink.Lines()) sawStatus |= l.find("Unable to run") != std::string::npos;
  EXPECT_TRUE(sawStatus);
  // Plain text gets the "ServiceEditorCore: " prefix. Being the last line also shows that the
  // blank text logged after it added nothing.
  EXPECT_EQ(sink.Lines().back(), "ServiceEditorCore: Compiling the service...");
}

TEST(ServiceEditorUtilityTest, MetadataFieldsInDefinitionOrder) {
  // In each Field, property 0 holds the name and property 19 the category. Only Cloud and SunAngle
  // are in the metadata category, and "metadata" and "Metadata" both match, so the comparison
  // ignores case. Results keep the order of the fields in the XML.
  const std::string xml =
      "<Veldra><ImageServiceDefinition><FootprintTable><TablePropertiesDefinition><Fields>"
      "<Field><Property Index=\"0\">RasterSrc</Property><Property "
      "Index=\"19\">Primary</Property></Field>"
      "<Field><Property Index=\"0\">Cloud</Property><Property "
      "Index=\"19\">metadata</Property></Field>"
      "<Field><Property Index=\"0\">SunAngle</Property><Property "
      "Index=\"19\">Metadata</Property></Field>"
      "<Field><Property Index=\"0\">LoPS</Property><Property "
      "Index=\"19\">Derived</Property></Field>"
      "</Fields></TablePropertiesDefinition></FootprintTable></ImageServiceDefinition></Veldra>";
  EXPECT_EQ(ServiceEditorUtility::GetFootprintMetadataFields(xml, nullptr),
            (std::vector<std::string>{"Cloud", "SunAngle"}));
  EXPECT_TRUE(ServiceEditorUtility::GetFootprintMetadataFields("", nullptr).empty());
}

TEST(ServiceEditorUtilityTest, ServiceKeyIsAUuid) {
  const std::string key = ServiceEditorUtility::GenerateServiceKey(nullptr);
  // A UUID in text form has 32 hex digits and 4 hyphens, the first one after eight digits, hence
  // index 8. The length is asserted before that character is read.
  ASSERT_EQ(key.size(), 36u);
  EXPECT_EQ(key[8], '-');
  EXPECT_NE(key, ServiceEditorUtility::GenerateServiceKey(nullptr));
}

}  // namespace
}  // namespace Editora

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;

TEST(ServiceEditorUtilityTest, StopEditingWithoutWorkspaceGivesTwoItems) {
  QUARLO::Veldra::GeneralUtility::Status status;
  EXPECT_FALSE(ServiceEditorUtility::StopEditing(nullptr, true, &status));
  ASSERT_EQ(status.Items().size(), 2u);
  // The specific cause comes first and the general message for the operation second. Code that
  // shows only the last item therefore gives the general text.
  EXPECT_EQ(status.Items()[0].ID, 0xA605);
  EXPECT_EQ(status.Items()[0].Message,
            "Could not get the workspace editor for the current layer. Empty workspace editor "
            "returned.");
  EXPECT_EQ(status.Items()[1].ID, 0xA602);
  EXPECT_EQ(status.Items()[1].Message, "Could not save the edits performed on the layer.");
  // The overloads that take no workspace, or a name in place of a feature class, report success
  // even though nothing is open for editing.
  EXPECT_TRUE(ServiceEditorUtility::StopEditing(true, &status));
  EXPECT_TRUE(ServiceEditorUtility::StartEditing(std::string("x"), &status));
}

TEST(ServiceEditorUtilityTest, StartEditingWithoutClassGivesTwoItems) {
  QUARLO::Veldra::GeneralUtility::Status status;
  EXPECT_FALSE(
      ServiceEditorUtility::StartEditing(static_cast<Selv::IFeatureClass*>(nullptr), &status));
  ASSERT_EQ(status.Items().size(), 2u);
  EXPECT_EQ(status.Items()[0].ID, 0xA603);
  EXPECT_EQ(status.Items()[1].ID, 0xA601);
  EXPECT_EQ(status.Items()[1].Source, "Editora.ServiceEditorUtility.StartEditing");
  EXPECT_EQ(status.Items()[1].Message,
            "Unable to start editing on the layer. Please make sure that the layer is not corrupt "
            "or locked by any other application.");
}

TEST(ServiceEditorUtilityTest, EditSessionOnAShapefileWorkspace) {
  TempFolder temp;
  std::string error;
  Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(temp.path(), &error);
  ASSERT_TRUE(workspace) << error;
  Selv::FeatureClassPtr fc =
      workspace->CreateFeatureClass("Footprint", {{"RasterId", Selv::FieldType::kString, 30, 0}},
                                    Selv::GeometryType::kPolygon, nullptr, &error);
  ASSERT_TRUE(fc) << error;
  QUARLO::Veldra::GeneralUtility::Status status;
  // StartEditing returns the workspace that carries the session, and that is the object to hand to
  // StopEditing. The flag is checked after both calls, so the session is seen to open and to
  // close.
  Selv::WorkspacePtr edit = ServiceEditorUtility::StartEditing(fc.get(), &status);
  ASSERT_TRUE(edit) << status.ToTextString();
  EXPECT_TRUE(edit->IsBeingEdited());
  EXPECT_TRUE(ServiceEditorUtility::StopEditing(edit.get(), true, &status));
  EXPECT_FALSE(edit->IsBeingEdited());
  EXPECT_TRUE(ServiceEditorUtility::UpdateLayerExtents(fc.get(), &status));
  EXPECT_FALSE(ServiceEditorUtility::ReIndexLayer(nullptr, &status));
  Selv::Vertex centre;
  // The box is 10 wide and 4 high, so its centre is (5, 2). The ring is given by its four corners,
  // without repeating the first one at the end.
  const auto box = Selv::CreatePolygon({{{0, 0}, {0, 4}, {10, 4}, {10, 0}}});
  ASSERT_TRUE(ServiceEditorUtility::GetCenterOfShape(box.get(), &centre, &status));
  EXPECT_DOUBLE_EQ(centre.x, 5);
  EXPECT_DOUBLE_EQ(centre.y, 2);
  // A polygon without points has no centre, so it fails just as a null shape does, and the output
  // vertex must not be relied on.
  const auto empty = Selv::CreateGeometry(Selv::GeometryType::kPolygon);
  EXPECT_FALSE(ServiceEditorUtility::GetCenterOfShape(empty.get(), &centre, &status));
  EXPECT_FALSE(ServiceEditorUtility::GetCenterOfShape(nullptr, &centre, &status));
}

}  // namespace
}  // namespace Editora

namespace Editora {
namespace {

TEST(ServiceEditorUtilityTest, BoundaryShapeOfOneOrSeveralFeatures) {
  namespace Selv = QUARLO::Veldra::Selv;
  QUARLO::Veldra::GeneralUtility::Status status;
  EXPECT_FALSE(ServiceEditorUtility::GetBoundaryShape(nullptr, nullptr, &status));
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0xA606);

  TempFolder temp;
  std::string error;
  Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(temp.path(), &error);
  ASSERT_TRUE(workspace) << error;
  Selv::FeatureClassPtr boundary =
      workspace->CreateFeatureClass("Boundary", {}, Selv::GeometryType::kPolygon, nullptr, &error);
  ASSERT_TRUE(boundary) << error;
  // A class that exists but holds no features also yields no shape, so callers have to handle null
  // for a new service.
  EXPECT_FALSE(ServiceEditorUtility::GetBoundaryShape(boundary.get(), nullptr, &status));
  // The boxes overlap on purpose between x = 5 and x = 10. Their areas are 100 and 150 and the
  // shared part is 50, so a true union gives 200, while merely adding them up would give 250, far
  // outside the tolerance.
  const std::vector<std::vector<Selv::Vertex>> boxes = {{{0, 0}, {0, 10}, {10, 10}, {10, 0}},
                                                        {{5, 0}, {5, 10}, {20, 10}, {20, 0}}};
  const double areas[] = {100, 200};  // one box, then the union of both
  // Features add up across the passes: the first query sees one box and the second sees both. Each
  // feature is stored before the query so that it is part of the class by then.
  for (size_t i = 0; i < boxes.size(); ++i) {
    Selv::FeaturePtr f = boundary->CreateFeature();
    ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon({boxes[i]})));
    ASSERT_TRUE(f->Store(&error)) << error;
    Selv::GeometryPtr shape =
        ServiceEditorUtility::GetBoundaryShape(boundary.get(), nullptr, &status);
    ASSERT_TRUE(shape) << status.ToTextString();
    EXPECT_NEAR(Selv::Area(*shape), areas[i], 0.5);  // the union may be cleaned slightly
  }
}

}  // namespace
}  // namespace Editora
