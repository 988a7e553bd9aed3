/*
 * Checks how lists of raster process definitions become one derived image definition, and how such
 * lists are gathered from a footprint feature class. The export tests write small definition
 * files, export them with a template and the service XML, then load the result and compare its
 * nodes. Source, format and extent values differ on purpose where the output could take them from
 * more than one place. The list test builds a shapefile with mixed raster kinds and checks
 * selection, order and path resolution.
 */
#include "editor/derived_image_definition.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;

namespace TestSupport = QUARLO::Veldra::TestSupport;
using TestSupport::BuildDir;
using TestSupport::ReadText;
using TestSupport::WriteText;

// One raster of a raster process definition.
struct DefRaster {
  // Judging by the expected output below, S, T and D rasters are exported, a lower-case d is
  // written as D, and P, R, ST or an empty method are passed over.
  std::string method;
  std::string source;
  std::string lockImageId;  // empty: no LockImageID property
  // Joined to the lock image id with a dot in the output: lock id 7 and raster id 3 give "7.3".
  std::string rasterId = "3";
  // When false the whole FormatInfo element is left out, and the export then drops the raster.
  bool withFormatInfo = true;
};

// The extent occurs twice with different numbers, XMin being 1 at the outer level and 10 inside
// RasterProperties. This lets the tests see which one was used: the outer one for S and T, the
// inner one for D.
std::string RasterXml(const DefRaster& r) {
  std::string properties = "<ServiceName>Svc</ServiceName><MosaicMethod>Center</MosaicMethod>";
  // A service overview asks for the rasters finer than itself.
  if (r.method == "S") {
    properties +=
        "<MaxRasterPixelSize>2.4</MaxRasterPixelSize><SearchPixelSizes>2.5"
        "</SearchPixelSizes>";
  }
  // An empty id omits the element altogether instead of writing an empty one.
  if (!r.lockImageId.empty()) properties += "<LockImageID>" + r.lockImageId + "</LockImageID>";
  std::string xml = "<Raster><Source>" + r.source +
                    "</Source><PixelSize>2.5</PixelSize>"
                    "<FormatName>TIFF</FormatName><DerivationMethod>" +
                    r.method +
                    "</DerivationMethod><DerivationProcess><Veldra><ImageServiceProperties>" +
                    properties +
                    "</ImageServiceProperties><XMin>1</XMin><XMax>2</XMax><YMin>3</YMin>"
                    "<YMax>4</YMax><RasterProperties><RasterId>" +
                    r.rasterId +
                    "</RasterId><XMin>10</XMin><XMax>20</XMax><YMin>30</YMin><YMax>40</YMax>"
                    "</RasterProperties></Veldra></DerivationProcess>";
  if (r.withFormatInfo) {
    xml +=
        "<FormatInfo><NCols>256</NCols><NRows>128</NRows><PixelType>U8</PixelType>"
        "<BitDepth>8</BitDepth><NBands>3</NBands><CompressionMethod>JPEG</CompressionMethod>"
        "<CompressionQuality>80</CompressionQuality><TileWidth>512</TileWidth>"
        "<TileHeight>512</TileHeight></FormatInfo>";
  }
  return xml + "</Raster>";
}

class DerivedImageDefinitionTest : public ::testing::Test {
 protected:
  // Reads the real template from the build, so the tests follow its current content. The two XML
  // strings prepared here are the inputs that ExportWithTemplate takes directly, without searching
  // for a template file.
  void SetUp() override {
    templateXml_ = ReadText(BuildDir() + "/XADefs/DIDef.XADef");
    ASSERT_FALSE(templateXml_.empty());
    pugi::xml_document t;
    ASSERT_TRUE(t.load_string(templateXml_.c_str()));
    std::ostringstream instance;
    // Takes the first element below DefaultInstance and prints it without indentation, which adds
    // no whitespace to the copy.
    t.select_node("//DefaultInstance/*").node().print(instance, "", pugi::format_raw);
    defaultXml_ = instance.str();
    // Two coordinate systems are present, "Metric" in the definition and "old" in the client
    // properties. The output must carry the first in both places where it is checked.
    serviceXml_ =
        "<Veldra><ImageServiceDefinition><Info><ServiceKey>k-1</ServiceKey></Info>"
        "<Definition><Name>Roads</Name><Srs><Prj>PROJCS[\"Metric\"]</Prj></Srs></Definition>"
        "<DefaultClientProperties><MosaicMethod>Center</MosaicMethod><Srs><Prj>old</Prj></Srs>"
        "</DefaultClientProperties><ServiceEditorDefaults><SkipExistingImages>True"
        "</SkipExistingImages></ServiceEditorDefaults></ImageServiceDefinition></Veldra>";
  }

  // Writes one definition file and returns its path for use as a RasterSrc value. The extra markup
  // goes in front of the coordinate system, and the name must be unique within a test.
  std::string WriteDef(const std::string& name, const std::vector<DefRaster>& rasters,
                       const std::string& extra = "") {
    std::string xml = "<Veldra><RPDef>" + extra + "<Srs><Prj>PROJCS[\"Def\"]</Prj></Srs><Rasters>";
    for (const auto& r : rasters) xml += RasterXml(r);
    xml += "</Rasters></RPDef></Veldra>";
    const std::string path = folder_ + "/" + name + ".RPDef";
    WriteText(path, xml);
    return path;
  }

  TestSupport::PrivateSystem system_{"edcore-didef"};  // the registry, for the definitions folder
  // Initialised from the member above it, so the order of these two declarations matters. Each
  // test gets a new fixture and with it a new private system.
  const std::string folder_ = system_.path();
  std::string templateXml_;
  std::string defaultXml_;
  std::string serviceXml_;
};

// Mixes usable and unusable entries in one list. The unusable ones must be skipped without failing
// the export or leaving gaps in the numbering.
TEST_F(DerivedImageDefinitionTest, WrittenAndReadBack) {
  DerivedImageList list;
  list.push_back({{"RasterSrc", WriteDef("a", {{"S", "so1.tif", "7", "3"},
                                               {"P", "primary.tif", ""},
                                               {"T", "dt1.tif", ""}})},
                  {"RasterType", "ServiceOverview"}});
  list.push_back({{"RasterSrc", ""}});  // no source: nothing
  // A definition file that does not exist is passed over, and the export still succeeds.
  list.push_back({{"RasterSrc", folder_ + "/missing.RPDef"}});
  // Of these five rasters two survive: ST and the empty method are not accepted, and the raster
  // without format information is dropped.
  list.push_back({{"RasterSrc", WriteDef("b", {{"ST", "bad.tif", ""},
                                               {"", "empty.tif", ""},
                                               {"d", "dr1.tif", ""},
                                               {"D", "nofmt.tif", "", "3", false},
                                               {"T", "dt2.tif", ""}})}});
  // The folder does not exist yet and has a space in its name, so the export has to create it.
  const std::string out = folder_ + "/out dir/Roads.DIDef";
  QUARLO::Veldra::GeneralUtility::Status status;
  ASSERT_TRUE(
      DerivedImageDefinition::ExportWithTemplate(list, defaultXml_, serviceXml_, out, &status))
      << status.ToTextString();

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(out.c_str()));
  const pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "DerivedImageDefinition");
  EXPECT_STREQ(root.child_value("Version"), "1.0.0.1");
  EXPECT_STREQ(root.child("Service").child_value("Name"), "Roads");
  EXPECT_STREQ(root.child("Service").child_value("SkipExistingImages"), "True");
  EXPECT_STREQ(root.child("Service").child_value("ProcessBasedOnPixelSizes"), "True");
  EXPECT_STREQ(root.child("RasterDefaults").child("Srs").child_value("Prj"), "PROJCS[\"Metric\"]");
  EXPECT_STREQ(root.child("RasterDefaults").child_value("CompressionMethod"), "None");
  const pugi::xml_node props = root.child("ImageServiceProperties");
  EXPECT_STREQ(props.child_value("MosaicMethod"), "Center");
  EXPECT_STREQ(props.child("Srs").child_value("Prj"), "PROJCS[\"Metric\"]");
  EXPECT_STREQ(props.child_value("ServiceKey"), "k-1");
  EXPECT_STREQ(props.child_value("SkipServiceProcess"), "True");

  // Four of the eight rasters are expected, two from each file. The sequence runs on across files,
  // so the second file starts at 3, and skipped rasters use up no number.
  const struct {
    const char* sequence;
    const char* source;
    const char* method;
    const char* xMin;
    const char* lock;
    // The D raster alone carries its own coordinate system, taken from its definition file and not
    // from the service.
    bool srs;
  } expected[] = {
      {"1", "so1.tif", "S", "1", "7.3", false},
      {"2", "dt1.tif", "T", "1", "", false},
      {"3", "dr1.tif", "D", "10", "", true},
      {"4", "dt2.tif", "T", "1", "", false},
  };
  std::vector<pugi::xml_node> rasters;
  for (pugi::xml_node r : root.child("DerivedRasters").children("Raster")) rasters.push_back(r);
  // The count must match before the loop, because every raster found is used as an index into the
  // expected table.
  ASSERT_EQ(rasters.size(), std::size(expected));
  for (size_t i = 0; i < rasters.size(); ++i) {
    const auto& e = expected[i];
    const pugi::xml_node r = rasters[i];
    EXPECT_STREQ(r.child_value("Sequence"), e.sequence);
    EXPECT_STREQ(r.child_value("Source"), e.source);
    EXPECT_STREQ(r.child_value("DerivationMethod"), e.method);
    EXPECT_STREQ(r.child_value("XMin"), e.xMin);
    // pugixml returns an empty string for a missing child, so an empty expectation is also met
    // when the element is not there.
    EXPECT_STREQ(r.child_value("LockImageID"), e.lock);
    EXPECT_STREQ(r.child_value("ServiceName"), "Svc");
    // The search sizes belong to the S raster alone; the input gives them to no other method, and
    // the output must not add them.
    EXPECT_STREQ(r.child_value("MaxRasterPixelSize"), std::string(e.method) == "S" ? "2.4" : "");
    EXPECT_STREQ(r.child_value("SearchPixelSizes"), std::string(e.method) == "S" ? "2.5" : "");
    EXPECT_STREQ(r.child_value("PixelSize"), "2.5");
    EXPECT_STREQ(r.child_value("NCols"), "256");
    EXPECT_STREQ(r.child_value("CompressionMethod"), "JPEG");
    EXPECT_STREQ(r.child_value("TileHeight"), "512");
    EXPECT_EQ(static_cast<bool>(r.child("Srs")), e.srs) << e.source;
    if (e.srs) {
      EXPECT_STREQ(r.child("Srs").child_value("Prj"), "PROJCS[\"Def\"]");
    }
  }
}

// When no raster qualifies the export still succeeds and writes the container element with nothing
// in it. A null status is accepted here too.
TEST_F(DerivedImageDefinitionTest, PrimaryOnlyDefinitionsAddNoRaster) {
  DerivedImageList list = {
      {{"RasterSrc", WriteDef("p", {{"P", "a.tif", ""}, {"R", "b.tif", ""}})}}};
  const std::string out = folder_ + "/p.DIDef";
  ASSERT_TRUE(
      DerivedImageDefinition::ExportWithTemplate(list, defaultXml_, serviceXml_, out, nullptr));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(out.c_str()));
  EXPECT_TRUE(doc.select_node("//DerivedRasters"));
  EXPECT_FALSE(doc.select_node("//DerivedRasters/Raster"));
}

// The definition declares Folder without a value and the list entry supplies it under the same
// key, turning "$(Folder)/t.tif" into "/data/a&b/t.tif". The ampersand shows that the value is
// escaped on writing and comes back unchanged on reading.
TEST_F(DerivedImageDefinitionTest, VariablesResolvedFromTheEntry) {
  DerivedImageList list = {{{"RasterSrc", WriteDef("v", {{"T", "$(Folder)/t.tif", ""}},
                                                   "<Variables><Folder/></Variables>")},
                            {"Folder", "/data/a&b"}}};
  const std::string out = folder_ + "/v.DIDef";
  ASSERT_TRUE(
      DerivedImageDefinition::ExportWithTemplate(list, defaultXml_, serviceXml_, out, nullptr));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(out.c_str()));
  EXPECT_STREQ(doc.select_node("//DerivedRasters/Raster/Source").node().child_value(),
               "/data/a&b/t.tif");
}

TEST_F(DerivedImageDefinitionTest, TemplateFromTheDefinitionsFolder) {
  const std::string home = folder_ + "/home";
  // The folder is created empty at first, so the first export finds the place but not the
  // template.
  fs::create_directories(home + "/XADefs");
  std::string error;
  ASSERT_TRUE(TestSupport::SetInstallHome(home, &error)) << error;
  const std::string definition = folder_ + "/ImageService.VelxDef";
  WriteText(definition, serviceXml_);
  DerivedImageList list = {{{"RasterSrc", WriteDef("a", {{"T", "t.tif", ""}})}}};
  const std::string out = folder_ + "/Roads.DIDef";

  QUARLO::Veldra::GeneralUtility::Status status;
  // The failure has to name the template in its message and leave no output file behind.
  EXPECT_FALSE(DerivedImageDefinition::ExportDiDefFile(list, definition, out, &status));
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x200F);
  EXPECT_EQ(status.Items()[0].Source, "Editora.ServiceBuilder.ExportDiDefFile");
  EXPECT_NE(status.Items()[0].Message.find("DIDef.XADef"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  // With the template in place the identical call must succeed, so the earlier failure must not be
  // remembered.
  fs::copy_file(BuildDir() + "/XADefs/DIDef.XADef", home + "/XADefs/DIDef.XADef");
  ASSERT_TRUE(DerivedImageDefinition::ExportDiDefFile(list, definition, out, &status))
      << status.ToTextString();
  // The same status object still held the item of the failed call, so an empty list shows that the
  // export clears it.
  EXPECT_TRUE(status.Items().empty());
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(out.c_str()));
  EXPECT_STREQ(doc.select_node("//DerivedRasters/Raster/Sequence").node().child_value(), "1");
}

}  // namespace
}  // namespace Editora

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;

// Rows are picked by raster type and returned in ascending LoPS order. The null selection used at
// first takes in the whole feature class; a selection of ids limits it later.
TEST(DerivedImageListsTest, RowsByKindAndPixelSize) {
  const QUARLO::Veldra::TestSupport::TempFolder temp("edcore-lists");
  const std::string folder = temp.path();
  std::string error;
  Selv::WorkspacePtr workspace = Selv::OpenShapefileWorkspace(folder, &error);
  ASSERT_TRUE(workspace) << error;
  Selv::FeatureClassPtr fc =
      workspace->CreateFeatureClass("Footprint",
                                    {{"RasterSrc", Selv::FieldType::kString, 250, 0},
                                     {"RasterType", Selv::FieldType::kString, 100, 0},
                                     {"RasterId", Selv::FieldType::kString, 30, 0},
                                     {"LoPS", Selv::FieldType::kDouble, 14, 6}},
                                    Selv::GeometryType::kPolygon, nullptr, &error);
  ASSERT_TRUE(fc) << error;
  // The row order differs from the pixel size order, so sorting becomes visible: a comes before b
  // here but has the larger value. Row e has the smallest value and a blank source, and must not
  // show up in the lists despite that.
  const struct {
    const char* id;
    const char* type;
    const char* source;
    double lo;
  } rows[] = {{"a", "Aerial", "a.RPDef", 2},
              {"b", "RPDef", "b.RPDef", 1},
              {"c", "DerivedTile", "c.RPDef", 5},
              {"d", "ServiceOverview", "d.RPDef", 3},
              {"e", "Aerial", "  ", 0.5}};
  for (const auto& r : rows) {
    Selv::FeaturePtr f = fc->CreateFeature();
    ASSERT_TRUE(f->SetValue(fc->FindField("RasterSrc"), std::string(r.source)));
    ASSERT_TRUE(f->SetValue(fc->FindField("RasterType"), std::string(r.type)));
    ASSERT_TRUE(f->SetValue(fc->FindField("RasterId"), std::string(r.id)));
    ASSERT_TRUE(f->SetValue(fc->FindField("LoPS"), r.lo));
    // The rows share one square, since the lists are expected to differ by attribute values and
    // not by shape.
    ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon({{{0, 0}, {0, 1}, {1, 1}, {1, 0}}})));
    ASSERT_TRUE(f->Store(&error)) << error;
  }
  const int32_t sourceIndex = fc->FindField("RasterSrc");
  // Turns the stored text into a full path and returns an empty string for text made up of blanks,
  // which is how row e gets excluded.
  auto resolver = [&](const Selv::IFeature& feature) {
    const std::string text = feature.ValueText(sourceIndex);
    return text.find_first_not_of(' ') == std::string::npos ? std::string() : folder + "/" + text;
  };
  auto ids = [](const DerivedImageList& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(entry.at("RasterId"));
    return out;
  };
  QUARLO::Veldra::GeneralUtility::Status status;
  const DerivedImageList rasters =
      DerivedImageLists::GetDerivedRastersList(*fc, nullptr, "RasterSrc", resolver, &status);
  // Service overview d and tile c are derived images, so they are missing here; b with 1 precedes
  // a with 2.
  EXPECT_EQ(ids(rasters), (std::vector<std::string>{"b", "a"}));
  // The entry holds the resolver's result in place of the text stored in the feature.
  EXPECT_EQ(rasters[0].at("RasterSrc"), folder + "/b.RPDef");
  // "DerivedImage" covers tiles and service overviews together, while the other names match a
  // single type, regardless of case. An unknown or empty type gives an empty list, not an error.
  const struct {
    const char* type;
    std::vector<std::string> expected;
  } cases[] = {{"DerivedImage", {"d", "c"}},
               {"derivedtile", {"c"}},
               {"ServiceOverview", {"d"}},
               {"RPDef", {"b"}},
               {"Other", {}},
               {"", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ids(DerivedImageLists::GetDerivedImagesList(*fc, nullptr, c.type, "RasterSrc",
                                                          resolver, &status)),
              c.expected)
        << c.type;
  }
  // The result equals the rasters followed by the derived images. With these values, 1, 2, 3 and
  // 5, that is also one ascending order overall.
  EXPECT_EQ(ids(DerivedImageLists::PrepareDerivedImagesList(*fc, nullptr, "RasterSrc", resolver,
                                                            &status)),
            (std::vector<std::string>{"b", "a", "d", "c"}));
  // Uses id 0 if such a feature exists and id 1 otherwise, so the test does not depend on where
  // numbering starts. One selected row can give one entry at most.
  const std::vector<int64_t> selection = {fc->GetFeature(0) ? int64_t{0} : int64_t{1}};
  EXPECT_LE(
      DerivedImageLists::GetDerivedRastersList(*fc, &selection, "RasterSrc", resolver, &status)
          .size(),
      1u);
  // Covers all the calls above: neither the blank source nor the unknown types may leave a
  // message.
  EXPECT_TRUE(status.Items().empty()) << status.ToTextString();
  // The feature class is let go before its workspace, and both before the temporary folder, which
  // is destroyed at the end of the test.
  fc.reset();
  workspace.reset();
}

}  // namespace
}  // namespace Editora
