// Tests of the raster process definition components: rasters made in a private folder are
// described, turned into definitions and validated against a service's spatial reference.
#include "outside_raster/rpdef/rpdef.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <filesystem>

#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::RPDefGenerator {
namespace {

namespace fs = std::filesystem;

// A one-band byte GeoTIFF of cols x rows whose pixels outside [c0,c1) x [r0,r1) are 0 (the
// no-data value when withNoData); epsg 0 writes no georeference.
void MakeTiff(const std::string& path, int cols, int rows, int c0, int r0, int c1, int r1,
              bool withNoData, int epsg, double x0 = 500000, double y0 = 4000000,
              double cell = 10) {
  // Pixels inside the half-open window get 200, so an empty window such as 0, 0, 0, 0 yields a
  // raster of zeros. A failed ASSERT leaves only this helper, and the calling test goes on.
  std::string error;
  ASSERT_TRUE(TestSupport::WriteGeoTiff(
      path,
      {.columns = cols,
       .rows = rows,
       .originX = x0,
       .originY = y0,
       .pixelSize = cell,
       .georeferenced = epsg != 0,
       .srs = "EPSG:" + std::to_string(epsg),
       .noData = withNoData ? std::optional<double>(0) : std::nullopt,
       .value = [=](int, int x,
                    int y) { return x >= c0 && x < c1 && y >= r0 && y < r1 ? 200 : 0; }},
      &error))
      << error;
}

class RPDefTest : public ::testing::Test {
 protected:
  // The smallest service definition these tests need: just the spatial reference that the
  // validator transforms into.
  std::string ServiceXml(int epsg) {
    return "<Veldra><ImageServiceDefinition><Definition><Srs><Prj>" +
           Selv::SrsUtility::ToString(
               Selv::CreateSpatialReference("EPSG:" + std::to_string(epsg))) +
           "</Prj></Srs></Definition></ImageServiceDefinition></Veldra>";
  }
  // Must stay above dir_: members are initialised in declaration order, and dir_ takes its value
  // from the folder.
  const TestSupport::TempFolder folder_{"veldra-rpdef"};
  const std::string dir_ = folder_.path();
};

TEST_F(RPDefTest, DescribesTheValidDataRectangle) {
  const std::string path = dir_ + "/border.tif";
  MakeTiff(path, 20, 10, 3, 2, 15, 9, true, 32633);
  RasterDescription d;
  std::string error;
  ASSERT_TRUE(DescribeRaster(path, d, &error)) << error;
  EXPECT_EQ(d.cols, 20);
  EXPECT_EQ(d.rows, 10);
  EXPECT_EQ(d.bands, 1);
  EXPECT_EQ(d.pixelType, "U8");
  EXPECT_TRUE(d.hasNoData);
  EXPECT_TRUE(d.georeferenced);
  EXPECT_DOUBLE_EQ(d.pixelSize, 10);
  // Four corners and a closing point: the no-data columns and rows are cut off, so 20 x 10 pixels
  // shrink to 12 x 7.
  ASSERT_EQ(d.validRing.size(), 5u);
  // Columns 3..14, rows 2..8: x 500030..500150, y 3999910..3999980.
  EXPECT_DOUBLE_EQ(d.validRing[0].first, 500030);
  // Row 2 starts at 4000000 - 2 * 10 = 3999980, and the window's end row 9 gives 3999910. Vertex 0
  // is the upper-left corner and vertex 2 the opposite one, so the start and order of the ring
  // matter here.
  EXPECT_DOUBLE_EQ(d.validRing[0].second, 3999980);
  EXPECT_DOUBLE_EQ(d.validRing[2].first, 500150);
  EXPECT_DOUBLE_EQ(d.validRing[2].second, 3999910);
}

TEST_F(RPDefTest, TheHighestPixelSizeIsThatOfTheCoarsestOwnOverview) {
  const std::string path = dir_ + "/pyramid.tif";
  MakeTiff(path, 20, 10, 0, 0, 20, 10, false, 32633);
  // Update mode makes GDAL build the overviews inside the file rather than in a separate .ovr
  // file.
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_Update);
  ASSERT_NE(ds, nullptr);
  // Factors 2 and 4 on 10 m pixels give overviews of 20 m and 40 m; the coarser one is the 40
  // expected below.
  int levels[] = {2, 4};
  ASSERT_EQ(GDALBuildOverviews(ds, "NEAREST", 2, levels, 0, nullptr, nullptr, nullptr), CE_None);
  GDALClose(ds);
  RasterDescription d;
  // The error pointer may be null when the caller does not want the message.
  ASSERT_TRUE(DescribeRaster(path, d, nullptr));
  EXPECT_DOUBLE_EQ(d.pixelSize, 10);
  EXPECT_DOUBLE_EQ(d.coarsestPixelSize, 40);
  auto generator = RPDefGeneratorFactory().GetGenerator("Raster");
  std::vector<RPDefEntry> entries{{path, true, "", "", {}}};
  ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
  RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(entries[0].RPDefXml));
  // The range runs from the raster's own pixels to its coarsest overview, written here without
  // trailing decimals.
  EXPECT_EQ(document.GetGroupProperty(GroupProperty::LoPixelSize), "10");
  EXPECT_EQ(document.GetGroupProperty(GroupProperty::HiPixelSize), "40");
}

TEST_F(RPDefTest, RefusesWhatCannotBeRead) {
  const std::string path = dir_ + "/broken.tif";
  TestSupport::WriteText(path, "II*");  // a TIFF's first bytes, then nothing
  RasterDescription d;
  std::string error;
  EXPECT_FALSE(DescribeRaster(path, d, &error));
  EXPECT_NE(error.find("could not be opened"), std::string::npos);
  // A GeoTIFF cut short: its header opens, its last rows are gone.
  const std::string cut = dir_ + "/cut.tif";
  MakeTiff(cut, 300, 300, 0, 0, 300, 300, false, 32633);
  // The file still opens after this, so the failure has to come from reading pixels; the text
  // matched below is therefore shorter than the "could not be opened" above.
  fs::resize_file(cut, fs::file_size(cut) / 2);
  // Without this, the message left by the first file could stand in for the second.
  error.clear();
  EXPECT_FALSE(DescribeRaster(cut, d, &error));
  EXPECT_NE(error.find("cut.tif' could not be"), std::string::npos) << error;

  RPDefGeneratorFactory factory;
  ASSERT_TRUE(factory.Init(dir_ + "/ImageService.VelxDef"));
  EXPECT_EQ(factory.GetGenerator("Unknown"), nullptr);
  auto generator = factory.GetGenerator("Raster");
  ASSERT_NE(generator, nullptr);
  // This is broken.tif again: the generator must pass the failure on through its return value and
  // Status, and leave RPDefXml empty.
  std::vector<RPDefEntry> entries{{path, true, "", "", {}}};
  EXPECT_FALSE(generator->Generate(entries));
  EXPECT_TRUE(entries[0].RPDefXml.empty());
  EXPECT_FALSE(entries[0].Status.empty());
}

TEST_F(RPDefTest, GeneratedDefinitionValidatesAndTransforms) {
  const std::string path = dir_ + "/scene.tif";
  MakeTiff(path, 20, 10, 0, 0, 20, 10, false, 32633);
  RPDefGeneratorFactory factory;
  ASSERT_TRUE(factory.Init(dir_ + "/ImageService.VelxDef"));
  auto generator = factory.GetGenerator("Scene");
  ASSERT_NE(generator, nullptr);
  EXPECT_NE(generator->GetProperty("MetadataTPDef").find("Cols"), std::string::npos);
  std::vector<RPDefEntry> entries{{path, true, "", "", {}}};
  ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
  RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(entries[0].RPDefXml));
  EXPECT_EQ(document.GetGroupProperty(GroupProperty::Name), "scene");
  EXPECT_EQ(document.GetGroupProperty(GroupProperty::GeneratorName), "Scene");
  EXPECT_EQ(document.GetGroupProperty(GroupProperty::LoPixelSize), "10");
  // Without overviews of its own a raster's highest pixel size is its pixel size.
  EXPECT_EQ(document.GetGroupProperty(GroupProperty::HiPixelSize), "10");
  const std::string file = dir_ + "/scene.RPDef";
  ASSERT_TRUE(document.Save(file));

  // Into geographic WGS 84: the transformed footprint lies near 15 E, 36 N.
  auto validator = CreateValidator();
  ASSERT_TRUE(validator->Init(ServiceXml(4326)));
  validator->SetProperty("CleanFootprint", "true");
  ASSERT_EQ(validator->Validate(file), 0);
  std::vector<std::vector<std::pair<double, double>>> rings;
  ASSERT_TRUE(GmlToRings(validator->GetTransformedFootprint(), rings));
  ASSERT_EQ(rings.size(), 1u);
  // x is longitude and y latitude, though EPSG:4326 itself puts latitude first. Easting 500000 is
  // the central meridian, 15 E, and the 200 m of width are about 0.002 degrees, well within 0.01.
  for (const auto& [x, y] : rings[0]) {
    EXPECT_NEAR(x, 15.0, 0.01);
    EXPECT_NEAR(y, 36.1, 0.1);
  }
  EXPECT_FALSE(validator->GetTransformedSeamline().empty());
  ASSERT_NE(validator->GetUpdatedRasterDocument(), nullptr);
}

TEST_F(RPDefTest, AFootprintByRadiometryFollowsThePixelsThatPassTheThresholds) {
  // A scene of 60 x 60 pixels of 10 m whose image is a diamond (half-diagonal 25 pixels) in a
  // black collar; some dark pixels (5) inside it. No no-data value.
  const std::string path = dir_ + "/collar.tif";
  std::string error;
  ASSERT_TRUE(TestSupport::WriteGeoTiff(path,
                                        {.columns = 60,
                                         .rows = 60,
                                         .originX = 500000,
                                         .originY = 4000000,
                                         .pixelSize = 10,
                                         .srs = "EPSG:32633",
                                         .value =
                                             [](int, int x, int y) {
                                               // |dx| + |dy| from the raster's centre to the
                                               // pixel's centre, in pixels: the corner pixel (0, 0)
                                               // gives 59 and pixel (30, 30) gives 1.
                                               const double d = std::fabs(x + 0.5 - 30) +
                                                                std::fabs(y + 0.5 - 30);
                                               // Columns 3, 10, 17 and so on are dark inside the
                                               // diamond. Their 5 passes a minimum of 1 and the
                                               // collar's 0 does not, so the threshold must cut the
                                               // collar and keep these columns.
                                               return d <= 25 ? (x % 7 == 3 ? 5 : 120) : 0;
                                             }},
                                        &error))
      << error;
  auto generator = RPDefGeneratorFactory().GetGenerator("Raster");
  std::vector<RPDefEntry> entries{{path, true, "", "", {}}};
  ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
  RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(entries[0].RPDefXml));
  const std::string file = dir_ + "/collar.RPDef";
  ASSERT_TRUE(document.Save(file));
  // Returns a polygon the caller must destroy. The first point is added again because the two
  // literal outlines below are open. OGR_G_AddGeometryDirectly hands the line over to the polygon,
  // so the line is not freed on its own.
  const auto polygonOf = [](const std::vector<std::pair<double, double>>& ring) {
    OGRGeometryH line = OGR_G_CreateGeometry(wkbLinearRing);
    for (const auto& [x, y] : ring) OGR_G_AddPoint_2D(line, x, y);
    OGR_G_AddPoint_2D(line, ring[0].first, ring[0].second);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, line);
    return polygon;
  };
  // The raster's centre is (500000 + 300, 4000000 - 300), and 25 pixels of 10 m put the four tips
  // 250 m from it.
  const OGRGeometryH diamond =
      polygonOf({{500300, 4000000 - 50}, {500550, 3999700}, {500300, 3999450}, {500050, 3999700}});
  const OGRGeometryH whole =
      polygonOf({{500000, 4000000}, {500600, 4000000}, {500600, 3999400}, {500000, 3999400}});
  struct Case {
    const char* name;
    const char* minimum;  // LutMinValue
    OGRGeometryH expected;
  };
  // An empty minimum sets no threshold, and the footprint is then the full 600 m square, collar
  // included.
  for (const Case& c : {Case{"collar cut away", "1", diamond}, Case{"no threshold", "", whole}}) {
    SCOPED_TRACE(c.name);
    // A new validator for each case keeps one case's properties out of the next; the saved
    // definition is shared by both.
    auto validator = CreateValidator();
    ASSERT_TRUE(validator->Init(ServiceXml(32633)));
    validator->SetProperty("ComputeFootprint", "true");
    validator->SetProperty("ComputeFootprintByRadiometry", "true");
    validator->SetProperty("ComputeFootprint_LutMinValue", c.minimum);
    ASSERT_EQ(validator->Validate(file), 0);
    std::vector<std::vector<std::pair<double, double>>> rings;
    ASSERT_TRUE(GmlToRings(validator->GetTransformedFootprint(), rings));
    // The dark columns must not split the outline or add rings of their own.
    ASSERT_EQ(rings.size(), 1u);
    const OGRGeometryH footprint = polygonOf(rings[0]);
    // Within one pixel of the expected outline: inside it grown by a pixel, around it shrunk.
    const OGRGeometryH grown = OGR_G_Buffer(c.expected, 10, 8);
    const OGRGeometryH shrunk = OGR_G_Buffer(c.expected, -10, 8);
    // The two tests bound the outline from both sides: the first fails if collar is kept, the
    // second if part of the image is cut away.
    EXPECT_TRUE(OGR_G_Within(footprint, grown));
    EXPECT_TRUE(OGR_G_Contains(footprint, shrunk));
    // OGR_G_Buffer returns new geometries, so these are freed in each round, while the expected
    // outlines are freed after the loop.
    for (OGRGeometryH g : {footprint, grown, shrunk}) OGR_G_DestroyGeometry(g);
  }
  OGR_G_DestroyGeometry(diamond);
  OGR_G_DestroyGeometry(whole);
}

TEST_F(RPDefTest, ValidatorRefusals) {
  const std::string plain = dir_ + "/plain.tif";
  MakeTiff(plain, 8, 8, 0, 0, 8, 8, false, 0);
  const std::string empty = dir_ + "/empty.tif";
  // The empty window leaves every pixel at 0, which is also the no-data value.
  MakeTiff(empty, 8, 8, 0, 0, 0, 0, true, 32633);
  auto generator = RPDefGeneratorFactory().GetGenerator("Raster");
  ASSERT_NE(generator, nullptr);
  struct Case {
    std::string raster;
    int32_t id;
  } cases[] = {{plain, ValidatorStatus::NotGeoreferenced}, {empty, ValidatorStatus::NoValidPixels}};
  auto validator = CreateValidator();
  // The file does not exist either, so this shows that the check for Init comes first.
  EXPECT_EQ(validator->Validate(dir_ + "/none.RPDef"), -1);
  EXPECT_EQ(validator->StatusItems().at(0).first, ValidatorStatus::NotInitialized);
  ASSERT_TRUE(validator->Init(ServiceXml(32633)));
  EXPECT_EQ(validator->Validate(dir_ + "/none.RPDef"), -1);
  // The same path now gives CannotRead as the first item, so a run must not leave the previous
  // run's status in front.
  EXPECT_EQ(validator->StatusItems().at(0).first, ValidatorStatus::CannotRead);
  for (const Case& c : cases) {
    std::vector<RPDefEntry> entries{{c.raster, true, "", "", {}}};
    // Generate accepts both rasters; refusing them is left to the validator, which reads the
    // definition from the file written next.
    ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
    const std::string file = c.raster + ".RPDef";
    TestSupport::WriteText(file, entries[0].RPDefXml);
    EXPECT_EQ(validator->Validate(file), -1) << c.raster;
    ASSERT_FALSE(validator->StatusItems().empty());
    EXPECT_EQ(validator->StatusItems()[0].first, c.id) << validator->StatusItems()[0].second;
    // After a refusal there is no updated document, so callers must test for null before using it.
    EXPECT_EQ(validator->GetUpdatedRasterDocument(), nullptr);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::RPDefGenerator
