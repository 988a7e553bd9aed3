// The geotransformation stand-in: affine and projection transformers and their factory.
#include "outside_raster/ostrane/geo_transformers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Ostrane {
namespace {

// The set borrows the vector's storage, so the vector must outlive it and must not be resized
// while the set is in use. Transforming in place therefore changes the test's own points.
GeoTransPointSet SetOf(std::vector<Point>& points) {
  GeoTransPointSet set;
  set.count = static_cast<uint32_t>(points.size());
  set.countRef = &set.count;
  set.points = points.data();
  return set;
}

// The type is in lower case to show that case does not matter, and AverageZ is a child the factory
// has to tolerate. The determinant is 2 * -2 - 0.5 * 0.25 = -4.125, so the mapping can be
// inverted.
const char kAffine[] =
    "<GeoTransform><Type>affine</Type><Coefficients>1000 2 0.5 2000 0.25 -2</Coefficients>"
    "<ZFactorX>0.5</ZFactorX><ZFactorY>-1</ZFactorY><AverageZ>3</AverageZ></GeoTransform>";

TEST(AffineTransformer, MapsToPixelCentresAndBack) {
  GeoTransformerFactory factory;
  FGeoTransformers* t = factory.Create(kAffine);
  ASSERT_NE(t, nullptr) << factory.GetLastError();
  EXPECT_EQ(t->GetType(), "Affine");
  // The centre of pixel (3, 4) at elevation 2: corner coordinates (3.5, 4.5), shifted by z.
  const double x = 1000 + 3.5 * 2 + 4.5 * 0.5 + 0.5 * 2;
  // The sums give x = 1000 + 7 + 2.25 + 1 = 1010.25 and y = 2000 + 0.875 - 9 - 2 = 1989.875.
  const double y = 2000 + 3.5 * 0.25 - 4.5 * 2 - 1 * 2;
  std::vector<Point> points = {{x, y, 2.0}, {1000.0, 2000.0, 0.0}};
  GeoTransPointSet set = SetOf(points);
  ASSERT_EQ(t->Forward(&set, &set), 1);
  EXPECT_NEAR(points[0].x, 3.0, 1e-12);
  EXPECT_NEAR(points[0].y, 4.0, 1e-12);
  EXPECT_EQ(points[0].z, 2.0);
  // The second point is the origin itself, the outer corner of the first pixel, which lies half a
  // pixel before its centre.
  EXPECT_NEAR(points[1].x, -0.5, 1e-12);
  EXPECT_NEAR(points[1].y, -0.5, 1e-12);
  ASSERT_EQ(t->Inverse(&set, &set), 1);
  EXPECT_NEAR(points[0].x, x, 1e-9);
  EXPECT_NEAR(points[0].y, y, 1e-9);
  char text[64];
  // A call that succeeded leaves no error to write, hence 0. The capacity of 63 leaves the last
  // character of the buffer for the terminating zero.
  EXPECT_EQ(t->GetErrorText(0, text, 63), 0);
}

TEST(AffineTransformer, SeparateOutputSet) {
  GeoTransformerFactory factory;
  FGeoTransformers* t = factory.Create(kAffine);
  ASSERT_NE(t, nullptr);
  std::vector<Point> in = {{1000.0, 2000.0, 0.0}};
  std::vector<Point> out(1);
  GeoTransPointSet a = SetOf(in), b = SetOf(out);
  ASSERT_EQ(t->Forward(&a, &b), 1);
  EXPECT_NEAR(out[0].x, -0.5, 1e-12);
  // With two sets the input must stay untouched; the in-place calls of the previous test cannot
  // show that.
  EXPECT_EQ(in[0].x, 1000.0);
  std::vector<Point> tooSmall;
  GeoTransPointSet c = SetOf(tooSmall);
  // Set explicitly because data() of an empty vector need not be null. The set then has neither
  // room nor storage, and the call has to fail.
  c.points = nullptr;
  EXPECT_EQ(t->Forward(&a, &c), 0);
  char text[256];
  ASSERT_EQ(t->GetErrorText(5, text, 255), 1);
  // The code 5 is not 0, so it is appended to the message.
  EXPECT_EQ(std::string(text), "the output point set cannot hold the points (system code 5)");
}

TEST(ProjectionTransformer, KnownPoint) {
  GeoTransformerFactory factory;
  // EPSG:4326 itself puts latitude first, yet the points here are longitude first. With 15 and 0
  // as the two values, swapped axes would miss the expected easting.
  FGeoTransformers* t = factory.Create(
      "<GeoTransform><Type>Projection</Type><SourceSrs>EPSG:4326</SourceSrs>"
      "<TargetSrs>EPSG:32633</TargetSrs></GeoTransform>");
  ASSERT_NE(t, nullptr) << factory.GetLastError();
  // On the central meridian of zone 33 at the equator: easting 500000, northing 0.
  std::vector<Point> points = {{15.0, 0.0, 7.0}};
  GeoTransPointSet set = SetOf(points);
  ASSERT_EQ(t->Forward(&set, &set), 1);
  EXPECT_NEAR(points[0].x, 500000.0, 1e-6);
  EXPECT_NEAR(points[0].y, 0.0, 1e-6);
  EXPECT_EQ(points[0].z, 7.0);
  ASSERT_EQ(t->Inverse(&set, &set), 1);
  EXPECT_NEAR(points[0].x, 15.0, 1e-9);
}

// The last affine case has the determinant 1 * 4 - 2 * 2 = 0: its columns and rows run along the
// same line, so no inverse exists. The reasons are compared in full, so a change of wording in the
// factory breaks this test.
TEST(GeoTransformerFactory, RefusesBadDefinitions) {
  GeoTransformerFactory factory;
  const struct {
    const char* xml;
    const char* reason;
  } cases[] = {
      {"not xml", "the geotransformer definition is not XML"},
      {"<G><Type>Spline</Type></G>", "unknown geotransformer type 'Spline'"},
      {"<G><Type>Affine</Type><Coefficients>1 2 3</Coefficients></G>",
       "an affine geotransformer needs six Coefficients"},
      {"<G><Type>Affine</Type><Coefficients>0 1 2 0 2 4</Coefficients></G>",
       "affine coefficients cannot be inverted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(factory.Create(c.xml), nullptr) << c.xml;
    EXPECT_EQ(factory.GetLastError(), c.reason);
  }
  EXPECT_EQ(factory.Create("<G><Type>Projection</Type><SourceSrs>EPSG:999999</SourceSrs>"
                           "<TargetSrs>EPSG:4326</TargetSrs></G>"),
            nullptr);
  // Just a part of the message is compared here, unlike in the table above.
  EXPECT_NE(factory.GetLastError().find("no transformation"), std::string::npos);
  FGeoTransformers* t = factory.Create(kAffine);
  // A count of 1 after five refused definitions shows that failed ones are not kept, and that the
  // factory still works after an error.
  EXPECT_EQ(factory.GetCount(), 1u);
  EXPECT_TRUE(factory.Release(&t));
  EXPECT_EQ(t, nullptr);
  // The first release nulled t, so this passes a null transformer, which is refused without
  // changing the count.
  EXPECT_FALSE(factory.Release(&t));
  EXPECT_EQ(factory.GetCount(), 0u);
}

}  // namespace
}  // namespace Ostrane
