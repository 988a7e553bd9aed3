// The RPC sensor-model transformer: image positions, heights, the model read from a raster and its
// side-car file, and definitions the factory refuses.
#include "outside_raster/ostrane/rpc_geo_transformer.h"

#include <cpl_string.h>
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace Ostrane {
namespace {

// Twenty coefficients with the given leading ones, the rest 0.
std::string Coefficients(std::vector<double> leading) {
  // A coefficient list needs exactly twenty terms. to_string writes six decimals, which is enough
  // for the values used here: 0.2 becomes "0.200000".
  leading.resize(20, 0.0);
  std::string text;
  for (double c : leading) text += (text.empty() ? "" : " ") + std::to_string(c);
  return text;
}

// A model over a 200 x 100 scene near 10 E 45 N: the sample grows with longitude and height (a
// sideways look: 0.2 normalised samples per normalised height), the line falls with latitude.
RpcMetadata Model() {
  // The leading terms of each polynomial are the constant, longitude, latitude and height, all
  // normalised by their offset and scale. So {0, 0, -1} is minus the latitude and {0, 1, 0, 0.2}
  // is longitude plus a fifth of the height. Denominators of 1 keep the model linear, so Expected
  // can work it out by hand.
  return {{"LINE_OFF", "50"},
          {"SAMP_OFF", "100"},
          {"LAT_OFF", "45"},
          {"LONG_OFF", "10"},
          {"HEIGHT_OFF", "300"},
          {"LINE_SCALE", "50"},
          {"SAMP_SCALE", "100"},
          {"LAT_SCALE", "0.01"},
          {"LONG_SCALE", "0.02"},
          {"HEIGHT_SCALE", "500"},
          {"LINE_NUM_COEFF", Coefficients({0, 0, -1})},
          {"LINE_DEN_COEFF", Coefficients({1})},
          {"SAMP_NUM_COEFF", Coefficients({0, 1, 0, 0.2})},
          {"SAMP_DEN_COEFF", Coefficients({1})}};
}

// Expected image position (pixel centres) of the model above.
Point Expected(double lon, double lat, double h) {
  // For 10.01, 44.995 at 800 m: l = 0.5, p = -0.5 and hn = 1, giving column 100 + 100 * 0.7 = 170
  // and row 50 + 25 = 75. No half pixel is added, because the model's offsets already count pixel
  // centres.
  const double l = (lon - 10) / 0.02, p = (lat - 45) / 0.01, hn = (h - 300) / 500;
  return {100 + 100 * (l + 0.2 * hn), 50 + 50 * -p, h};
}

// The points are borrowed, not copied, so results of an in-place call appear in the caller's
// vector.
GeoTransPointSet RpcPointSetOf(std::vector<Point>& points) {
  GeoTransPointSet set;
  set.count = static_cast<uint32_t>(points.size());
  set.countRef = &set.count;
  set.points = points.data();
  return set;
}

std::string Definition(const RpcMetadata& model) {
  // The model passes through RpcMetadataXml, so tests using this check that what it writes can be
  // read back by the factory.
  return "<GeoTransform><Type>RPC</Type>" + RpcMetadataXml(model) + "</GeoTransform>";
}

// Gives the tests that need real files a folder of their own and a way to write small rasters into
// it.
class RpcFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    // Raster creates files before any code under test has run, so the drivers must be registered
    // here.
    GDALAllRegister();
  }
  // A GeoTIFF without georeferencing; with the model in its RPC tags when asked.
  std::string Raster(const std::string& name, bool withModel) {
    const std::string path = dir_ + "/" + name;
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 200, 100, 1, GDT_Byte, nullptr);
    EXPECT_NE(ds, nullptr);
    if (withModel) {
      char** list = nullptr;
      for (const auto& [key, value] : Model())
        list = CSLSetNameValue(list, key.c_str(), value.c_str());
      GDALSetMetadata(ds, list, "RPC");
      // GDAL keeps its own copy of the metadata, so the list can be freed before the dataset is
      // closed.
      CSLDestroy(list);
    }
    // Closing writes the file out; the path is returned after that so a test can open it straight
    // away.
    GDALClose(ds);
    return path;
  }
  QUARLO::Veldra::TestSupport::TempFolder folder_{"veldra-rpc"};
  std::string dir_;
};

TEST(RpcGeoTransformer, MapsGroundToPixelCentresAtEachPointsHeightAndBack) {
  GeoTransformerFactory factory;
  FGeoTransformers* t = factory.Create(Definition(Model()));
  ASSERT_NE(t, nullptr) << factory.GetLastError();
  EXPECT_EQ(t->GetType(), "RPC");
  struct Case {
    double lon, lat, h;
  };
  // Against the centre at column 100, row 50, the second case lands at 150, 75 and the last at 38,
  // 30: its height of 0 is 0.6 scales below the offset and takes off 12 more columns.
  const std::vector<Case> cases = {{10.0, 45.0, 300.0},  // the model's centre
                                   {10.01, 44.995, 300.0},
                                   {10.01, 44.995, 800.0},  // 500 m higher: 20 samples further
                                   {9.99, 45.004, 0.0}};
  std::vector<Point> points;
  for (const Case& c : cases) points.push_back({c.lon, c.lat, c.h});
  GeoTransPointSet set = RpcPointSetOf(points);
  ASSERT_EQ(t->Forward(&set, &set), 1) << t->GetLastError();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Point e = Expected(cases[i].lon, cases[i].lat, cases[i].h);
    EXPECT_NEAR(points[i].x, e.x, 1e-6) << i;
    EXPECT_NEAR(points[i].y, e.y, 1e-6) << i;
    EXPECT_EQ(points[i].z, cases[i].h);
  }
  // The two points differ in height alone: 500 m is one height scale, times 0.2, times the sample
  // scale of 100. A transformer using one fixed height for all points would give 0.
  EXPECT_NEAR(points[2].x - points[1].x, 20.0, 1e-6);
  // The inverse starts from the forward results in the same set. It works because z still holds
  // each point's height, without which an image position has no single ground position.
  ASSERT_EQ(t->Inverse(&set, &set), 1) << t->GetLastError();
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NEAR(points[i].x, cases[i].lon, 1e-8) << i;
    EXPECT_NEAR(points[i].y, cases[i].lat, 1e-8) << i;
  }
  // The height offset is not part of the base class, so the cast is needed to reach it; it also
  // shows that the factory made this very type.
  auto* rpc = dynamic_cast<RpcGeoTransformer*>(t);
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(rpc->HeightOffset(), 300.0);
}

TEST_F(RpcFiles, ModelIsReadFromTheRastersTagsOrItsSideCarFile) {
  RpcMetadata read;
  std::string error;
  ASSERT_TRUE(ReadRpcMetadata(Raster("tagged.tif", true), read, &error)) << error;
  // Compared as a number, so the way the value is written after its trip through the file does not
  // matter.
  EXPECT_EQ(std::stod(read["SAMP_OFF"]), 100.0);

  // A plain raster with the model beside it in "<name>_rpc.txt".
  const std::string plain = Raster("plain.tif", false);
  // The raster opens but has no model yet, so this reason differs from that of a file that cannot
  // be opened. The map still holds the tagged raster's model at this point and is cleared by the
  // call.
  EXPECT_FALSE(ReadRpcMetadata(plain, read, &error));
  EXPECT_NE(error.find("no complete RPC model"), std::string::npos) << error;
  {
    // The inner block ends the stream's life, so the text is on disk before the raster is read
    // again.
    std::ofstream sideCar(dir_ + "/plain_rpc.txt");
    for (const auto& [key, value] : Model()) {
      // Offsets and scales take one line each. A coefficient list is split into twenty numbered
      // lines, from "LINE_NUM_COEFF_1: 0.000000" to "LINE_NUM_COEFF_20: 0.000000".
      if (key.find("COEFF") == std::string::npos) {
        sideCar << key << ": " << value << "\n";
        continue;
      }
      std::vector<std::string> terms;
      size_t at = 0;
      while (at < value.size()) {
        const size_t space = value.find(' ', at);
        terms.push_back(value.substr(at, space - at));
        // The last term has no space after it; substr has already taken the rest of the text, and
        // adding 1 to npos would start again from 0.
        if (space == std::string::npos) break;
        at = space + 1;
      }
      for (size_t i = 0; i < terms.size(); ++i)
        sideCar << key << "_" << i + 1 << ": " << terms[i] << "\n";
    }
  }
  ASSERT_TRUE(ReadRpcMetadata(plain, read, &error)) << error;

  // The definition naming the raster maps like the inline model.
  GeoTransformerFactory factory;
  // The type is in lower case here, which the factory must accept for this model too.
  FGeoTransformers* t =
      factory.Create("<GeoTransform><Type>rpc</Type><Source>" + plain + "</Source></GeoTransform>");
  ASSERT_NE(t, nullptr) << factory.GetLastError();
  std::vector<Point> points = {{10.01, 44.995, 800.0}};
  GeoTransPointSet set = RpcPointSetOf(points);
  ASSERT_EQ(t->Forward(&set, &set), 1);
  EXPECT_NEAR(points[0].x, Expected(10.01, 44.995, 800.0).x, 1e-6);
}

// The three cases fail at different stages: extracting the model, finding neither an "<RPC>" nor a
// "<Source>" element, and opening the named raster. The factory has to pass on the reason from
// each.
TEST(RpcGeoTransformer, IncompleteOrMissingModelsAreRefused) {
  RpcMetadata partial = Model();
  partial.erase("LINE_NUM_COEFF");
  const struct {
    std::string definition;
    std::string reason;
  } cases[] = {
      {Definition(partial), "incomplete"},
      {"<GeoTransform><Type>RPC</Type></GeoTransform>", "needs its RPC model"},
      {"<GeoTransform><Type>RPC</Type><Source>/nonexistent/scene.tif</Source></GeoTransform>",
       "cannot be opened"},
  };
  for (const auto& c : cases) {
    // A new factory per case keeps an error text left by the previous one from satisfying the
    // check.
    GeoTransformerFactory factory;
    EXPECT_EQ(factory.Create(c.definition), nullptr) << c.definition;
    EXPECT_NE(factory.GetLastError().find(c.reason), std::string::npos) << factory.GetLastError();
  }
}

}  // namespace
}  // namespace Ostrane
