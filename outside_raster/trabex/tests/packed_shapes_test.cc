/*
 * Round-trips GEOS geometries through PackedShapes: Add stores a polygon or multipolygon with a
 * number and returns a pointer to the packed bytes, from which the static functions recover the
 * geometry, the number and the extent. Whatever is not an area gives null. Geometries that are
 * read or unpacked belong to the caller and are destroyed through the shared GEOS context.
 */
#include "outside_raster/trabex/packed_shapes.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside_raster/trabex/geos_support.h"

namespace QUARLO::Veldra::TarnexUtility::internal {
namespace {

class PackedShapesTest : public ::testing::Test {
 protected:
  void SetUp() override { reader_ = GEOSWKTReader_create_r(GeosContext()); }
  void TearDown() override { GEOSWKTReader_destroy_r(GeosContext(), reader_); }

  GEOSGeometry* Read(const std::string& wkt) {
    return GEOSWKTReader_read_r(GeosContext(), reader_, wkt.c_str());
  }
  GEOSWKTReader* reader_ = nullptr;
};

// A large ring: more points than one block holds.
std::string LargeRing() {
  std::string wkt = "POLYGON((";
  const int n = 70000;
  for (int i = 0; i < n; ++i) {
    wkt += std::to_string(i) + " " + std::to_string(i % 2) + ",";
  }
  return wkt + std::to_string(n) + " 5, 0 5, 0 0))";
}

TEST_F(PackedShapesTest, GivesBackTheSameGeometryCoordinateForCoordinate) {
  // 10.000000000000002 is the next double above 10, so losing even the last bit would show. The
  // multipolygon with a single member must not come back as a plain polygon.
  const std::string cases[] = {
      "POLYGON((0.1 0.3,10.000000000000002 0,10 10,0 10,0.1 0.3))",
      "POLYGON((0 0,0 100,100 100,100 0,0 0),(10 10,20 10,20 20,10 20,10 10),"
      "(50 50,60 50,60 60,50 50))",
      "MULTIPOLYGON(((0 0,0 1,1 1,1 0,0 0)),((5 5,5 6,6 6,6 5,5 5),(5.2 5.2,5.8 5.2,5.5 5.8,"
      "5.2 5.2)))",
      "MULTIPOLYGON(((-1e9 -1e9,-1e9 1e9,1e9 1e9,-1e9 -1e9)))",
      LargeRing(),
  };
  PackedShapes shapes;
  std::vector<const uint8_t*> packed;
  uint32_t tag = 40;
  for (const std::string& wkt : cases) {
    GEOSGeometry* g = Read(wkt);
    ASSERT_NE(g, nullptr) << wkt;
    packed.push_back(shapes.Add(g, tag++));
    ASSERT_NE(packed.back(), nullptr) << wkt;
    // The source is gone before anything is unpacked, so the packed form cannot lean on it.
    GEOSGeom_destroy_r(GeosContext(), g);
  }
  // Read back after all were added: earlier shapes stay where they are.
  GEOSContextHandle_t h = GeosContext();
  for (size_t i = 0; i < packed.size(); ++i) {
    GEOSGeometry* expected = Read(cases[i]);
    GEOSGeometry* back = PackedShapes::Unpack(packed[i]);
    ASSERT_NE(back, nullptr) << cases[i];
    EXPECT_EQ(GEOSGeomTypeId_r(h, back), GEOSGeomTypeId_r(h, expected)) << cases[i];
    EXPECT_EQ(GEOSEqualsExact_r(h, back, expected, 0.0), 1) << cases[i];
    // The numbers were given out in the order of adding, 40 to 44 for the five cases.
    EXPECT_EQ(PackedShapes::Tag(packed[i]), 40 + i);
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    GEOSGeom_getXMin_r(h, expected, &xMin);
    GEOSGeom_getYMin_r(h, expected, &yMin);
    GEOSGeom_getXMax_r(h, expected, &xMax);
    GEOSGeom_getYMax_r(h, expected, &yMax);
    const Box extent = PackedShapes::Extent(packed[i]);
    // Compared without tolerance: an extent rounded even slightly inward could make a search miss
    // the shape.
    EXPECT_EQ(extent.xMin, xMin);
    EXPECT_EQ(extent.yMin, yMin);
    EXPECT_EQ(extent.xMax, xMax);
    EXPECT_EQ(extent.yMax, yMax);
    GEOSGeom_destroy_r(h, back);
    GEOSGeom_destroy_r(h, expected);
  }
}

TEST_F(PackedShapesTest, RefusesWhatIsNotAnArea) {
  PackedShapes shapes;
  // The collection is refused although it contains a polygon; only the outermost type counts.
  for (const char* wkt : {"POLYGON EMPTY", "LINESTRING(0 0,1 1)", "POINT(1 1)",
                          "GEOMETRYCOLLECTION(POLYGON((0 0,0 1,1 1,1 0,0 0)))"}) {
    GEOSGeometry* g = Read(wkt);
    ASSERT_NE(g, nullptr) << wkt;
    EXPECT_EQ(shapes.Add(g, 0), nullptr) << wkt;
    GEOSGeom_destroy_r(GeosContext(), g);
  }
  EXPECT_EQ(shapes.Add(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility::internal
