// What the generators write for the mosaic host: the valid-data outline of a reprojected scene,
// scenes georeferenced by a sensor model, each raster's transformer and "Ortho" process, the
// acquisition date of scenes, and pixel sizes the validator gives in the service's units.
#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/rpdef/rpdef.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::RPDefGenerator {
namespace {

using Ring = std::vector<std::pair<double, double>>;

std::string Wkt(int epsg) {
  return QUARLO::Veldra::TestSupport::SrsWkt("EPSG:" + std::to_string(epsg));
}

// An RPC polynomial has 20 terms, so those not given are padded with zero. std::to_string writes
// six decimals: 0.2 becomes "0.200000".
std::string Coefficients(std::vector<double> leading) {
  leading.resize(20, 0.0);
  std::string text;
  for (double c : leading) text += (text.empty() ? "" : " ") + std::to_string(c);
  return text;
}

// Even-odd point in ring.
bool Inside(const Ring& ring, double x, double y) {
  // j trails i by one vertex and starts at the last, so an open ring is treated as closed. The
  // zero-length edge of a closed ring is skipped by the y test, which also keeps the division from
  // a zero height.
  bool in = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    if ((ring[i].second > y) != (ring[j].second > y) &&
        x < (ring[j].first - ring[i].first) * (y - ring[i].second) /
                    (ring[j].second - ring[i].second) +
                ring[i].first) {
      in = !in;
    }
  }
  return in;
}

class RasterDefinitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    GDALAllRegister();
  }
  // A 64 x 64 byte raster whose valid pixels (value 90, no-data 0) form a diamond, as a scene
  // reprojected into a rotated grid has; 10 m pixels in UTM 33 N.
  std::string Diamond() {
    const std::string path = dir_ + "/diamond.tif";
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 64, 64, 1, GDT_Byte, nullptr);
    // The origin is the upper-left corner and the row step is negative: the top of row r lies at
    // 4000000 - 10 * r.
    double gt[6] = {500000, 10, 0, 4000000, 0, -10};
    GDALSetGeoTransform(ds, gt);
    GDALSetProjection(ds, Wkt(32633).c_str());
    GDALSetMetadataItem(ds, "TIFFTAG_DATETIME", "2021:06:30 10:15:00", nullptr);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    GDALSetRasterNoDataValue(band, 0);
    // Pixels start as no-data, and those whose centre is less than 30 from (32, 32), counted as
    // |dx| + |dy|, become 90. In row 32, column 60 gives 28.5 + 0.5 = 29 and is valid; column 61
    // gives 30 and is not.
    std::vector<unsigned char> pixels(64 * 64, 0);
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 64; ++c)
        if (std::abs(c + 0.5 - 32) + std::abs(r + 0.5 - 32) < 30) pixels[r * 64 + c] = 90;
    EXPECT_EQ(GDALRasterIO(band, GF_Write, 0, 0, 64, 64, pixels.data(), 64, 64, GDT_Byte, 0, 0),
              CE_None);
    // Closing flushes the file, which is needed because DescribeRaster opens it again by its path.
    GDALClose(ds);
    return path;
  }
  // A 200 x 100 scene without a geotransform whose RPC model looks at 10 E 45 N.
  std::string Scene() {
    const std::string path = dir_ + "/scene.tif";
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 200, 100, 1, GDT_Byte, nullptr);
    const char* model[][2] = {{"LINE_OFF", "50"},     {"SAMP_OFF", "100"},   {"LAT_OFF", "45"},
                              {"LONG_OFF", "10"},     {"HEIGHT_OFF", "300"}, {"LINE_SCALE", "50"},
                              {"SAMP_SCALE", "100"},  {"LAT_SCALE", "0.01"}, {"LONG_SCALE", "0.02"},
                              {"HEIGHT_SCALE", "500"}};
    char** list = nullptr;
    for (const auto& item : model) list = CSLSetNameValue(list, item[0], item[1]);
    list = CSLSetNameValue(list, "LINE_NUM_COEFF", Coefficients({0, 0, -1}).c_str());
    list = CSLSetNameValue(list, "LINE_DEN_COEFF", Coefficients({1}).c_str());
    // Here sample = 100 + 100 * ((lon - 10) / 0.02 + 0.2 * (h - 300) / 500). Height shifts the
    // sample unless it equals the offset of 300, so the height assumed for the scene shows in its
    // extent.
    list = CSLSetNameValue(list, "SAMP_NUM_COEFF", Coefficients({0, 1, 0, 0.2}).c_str());
    list = CSLSetNameValue(list, "SAMP_DEN_COEFF", Coefficients({1}).c_str());
    GDALSetMetadata(ds, list, "RPC");
    // GDAL keeps its own copy of the list, so this one is freed here.
    CSLDestroy(list);
    GDALClose(ds);
    return path;
  }
  QUARLO::Veldra::TestSupport::TempFolder folder_{"veldra-rasterdef"};
  std::string dir_;
};

TEST_F(RasterDefinitionTest, FootprintOutlinesTheValidPixelsNotTheirRectangle) {
  RasterDescription d;
  std::string error;
  ASSERT_TRUE(DescribeRaster(Diamond(), d, &error)) << error;
  // Four corners and the closing point are the least a diamond can have. A rectangle has five
  // points too, so the loop below, not this count, tells the two apart.
  ASSERT_GE(d.validRing.size(), 5u);
  EXPECT_EQ(d.validRing.front(), d.validRing.back());
  // Every pixel centre more than a pixel inside or outside the diamond is on its side of the
  // outline; the rectangle's corners are outside.
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const double distance = std::abs(c + 0.5 - 32) + std::abs(r + 0.5 - 32);
      // Leaves out centres close to the edge, where the stepped pixels and the traced outline may
      // differ. A distance of 1.5 in |dx| + |dy| is about 1.06 pixels measured across the slanted
      // edge.
      if (std::abs(distance - 30) < 1.5) continue;
      const double x = 500000 + (c + 0.5) * 10, y = 4000000 - (r + 0.5) * 10;
      EXPECT_EQ(Inside(d.validRing, x, y), distance < 30) << c << "," << r;
    }
  }
  EXPECT_EQ(d.acquisitionDate, "20210630");
}

TEST_F(RasterDefinitionTest, SensorModelScenesAreGeoreferencedThroughTheirModel) {
  RasterDescription d;
  std::string error;
  ASSERT_TRUE(DescribeRaster(Scene(), d, &error)) << error;
  // The file has no geotransform, so its position can come only from the RPC metadata.
  EXPECT_TRUE(d.georeferenced);
  EXPECT_TRUE(d.sensorModel);
  EXPECT_NE(d.prj.find("WGS"), std::string::npos) << d.prj;
  // At the model's height offset the pixel corners span 9.9799 to 10.0199 E and 44.9901 to
  // 45.0101 N (the model counts pixel centres: corner 0 is sample -0.5).
  EXPECT_NEAR(d.xMin, 9.9799, 1e-7);
  // Column edge 200 is sample 199.5: 10 + 0.02 * (199.5 - 100) / 100 = 10.0199. Edge 0 is sample
  // -0.5 and gives 9.9799.
  EXPECT_NEAR(d.xMax, 10.0199, 1e-7);
  EXPECT_NEAR(d.yMin, 44.9901, 1e-7);
  EXPECT_NEAR(d.yMax, 45.0101, 1e-7);
  // 0.04 degrees over 200 columns and 0.02 degrees over 100 rows both give 0.0002.
  EXPECT_NEAR(d.pixelSize, 0.0002, 1e-9);
  EXPECT_NE(d.geoTransform.find("<Type>RPC</Type>"), std::string::npos);
  EXPECT_NE(d.geoTransform.find("<AverageZ>300</AverageZ>"), std::string::npos);
  ASSERT_FALSE(d.validRing.empty());
}

TEST_F(RasterDefinitionTest, DefinitionsCarryTheRastersTransformerAndOrthoProcess) {
  struct Case {
    std::string raster;
    std::string type;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string transformType;
    // Expected children of the "Ortho" process. An empty value means the element is absent or
    // empty, which is how the last case shows that Unknown is not passed on.
    std::vector<std::pair<std::string, std::string>> ortho;
  };
  // The terrain type follows from the input: the affine raster expects FixedZ, a sensor model
  // without a DEM expects AverageZ, and one given a DEMSourceID expects DEM.
  const std::vector<Case> cases = {
      {Diamond(),
       "Scene",
       {},
       "Affine",
       {{"SamplingMethod", "UserDefined"}, {"TerrainType", "FixedZ"}}},
      {Scene(), "Raster", {}, "RPC", {{"TerrainType", "AverageZ"}}},
      {Scene(),
       "Raster",
       {{"DEMSourceID", "Terrain"}, {"AnchorSpacing", "8"}, {"SamplingMethod", "Bilinear"}},
       "RPC",
       {{"TerrainType", "DEM"},
        {"DEMSourceID", "Terrain"},
        {"AnchorSpacing", "8"},
        {"SamplingMethod", "Bilinear"}}},
      // A command's process parameters carry the same properties as elements.
      {Scene(),
       "Raster",
       {{"ProcessParameters",
         "<ProcessParameters><DEMSourceID>Terrain</DEMSourceID><Unknown>1</Unknown>"
         "</ProcessParameters>"}},
       "RPC",
       {{"TerrainType", "DEM"}, {"DEMSourceID", "Terrain"}, {"Unknown", ""}}},
  };
  RPDefGeneratorFactory factory;
  // Init gets the path of a file that this test does not write, and must still succeed.
  ASSERT_TRUE(factory.Init(dir_ + "/ImageService.VelxDef"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raster + " " + c.type);
    auto generator = factory.GetGenerator(c.type);
    ASSERT_NE(generator, nullptr);
    for (const auto& [name, value] : c.properties) ASSERT_TRUE(generator->SetProperty(name, value));
    std::vector<RPDefEntry> entries{{c.raster, true, "", "", {}}};
    ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(entries[0].RPDefXml.c_str()));
    const pugi::xml_node raster = document.select_node("//Rasters/Raster").node();
    EXPECT_EQ(
        std::string(raster.child("GeoTransforms").child("GeoTransform").child("Type").text().get()),
        c.transformType);
    const pugi::xml_node ortho = document.select_node("//Processes/Process[Name='Ortho']").node();
    ASSERT_TRUE(ortho);
    for (const auto& [name, value] : c.ortho) {
      EXPECT_EQ(std::string(ortho.child(name.c_str()).text().get()), value) << name;
    }
    if (c.type == "Scene") {
      EXPECT_EQ(std::string(raster.child("AcqDate").text().get()), "20210630");
      EXPECT_NE(generator->GetProperty("MetadataTPDef").find("AcqDate"), std::string::npos);
    }
  }
}

TEST_F(RasterDefinitionTest, ValidatedPixelSizesAreInTheServicesUnits) {
  // 0.0001 degree pixels at 45 N in a UTM service: about 7.9 m east (the smaller) and 11.1 m
  // north.
  const std::string path = dir_ + "/geographic.tif";
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 40, 40, 1, GDT_Byte, nullptr);
  double gt[6] = {15.0, 0.0001, 0, 45.0, 0, -0.0001};
  GDALSetGeoTransform(ds, gt);
  GDALSetProjection(ds, Wkt(4326).c_str());
  GDALClose(ds);
  // The factory is a temporary that is gone after this statement, so the generator must work
  // without it.
  auto generator = RPDefGeneratorFactory().GetGenerator("Raster");
  std::vector<RPDefEntry> entries{{path, true, "", "", {}}};
  ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
  RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(entries[0].RPDefXml));
  const std::string file = dir_ + "/geographic.RPDef";
  ASSERT_TRUE(document.Save(file));
  auto validator = CreateValidator();
  ASSERT_TRUE(
      validator->Init("<Veldra><ImageServiceDefinition><Definition><Srs><Prj>" +
                      Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633")) +
                      "</Prj></Srs></Definition></ImageServiceDefinition></Veldra>"));
  ASSERT_EQ(validator->Validate(file), 0);
  RPDefDocument* updated = validator->GetUpdatedRasterDocument();
  ASSERT_NE(updated, nullptr);
  const double lo = std::stod(updated->GetGroupProperty(GroupProperty::LoPixelSize));
  // The tolerance is narrow enough to refuse the north size of 11.1, a mean of 9.5 and an
  // unconverted 0.0001.
  EXPECT_NEAR(lo, 7.9, 0.2);
  // The raster's own PixelSize must be converted along with the group's, to the same value.
  const pugi::xml_node size = updated->Document()->select_node("//Rasters/Raster/PixelSize").node();
  EXPECT_NEAR(std::stod(size.text().get()), lo, 1e-9);
}

}  // namespace
}  // namespace QUARLO::Veldra::RPDefGenerator
