// Tests of the shape snapper: its tolerance setting and what it makes of broken polygons.
#include "outside/snaptolerance/snap_to_tolerance.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::VelxServiceEditor {
namespace {

TEST(SnapToToleranceTest, ToleranceComesFromItsProperty) {
  SnapToTolerance snapper;
  struct Case {
    PropertySet properties;
    bool accepted;
  } cases[] = {
      {{{"SnapToTolerance-Tolerance", "0.5"}}, true},
      {{{"SnapToTolerance-Tolerance", " 2e-3 "}}, true},
      {{{"SnapToTolerance-Tolerance", "0"}}, false},
      {{{"SnapToTolerance-Tolerance", "-1"}}, false},
      {{{"SnapToTolerance-Tolerance", "0,5"}}, false},
      {{{"SnapToTolerance-Tolerance", ""}}, false},
      {{{"Tolerance", "1"}}, false},
  };
  for (const Case& c : cases) {
    SnapToTolerance fresh;
    EXPECT_EQ(fresh.InitFromPropertySet(c.properties), c.accepted)
        << c.properties.begin()->second;
  }
  ASSERT_TRUE(snapper.InitFromPropertySet({{"SnapToTolerance-Tolerance", "0.5"}}));
  EXPECT_FALSE(snapper.InitFromPropertySet({{"SnapToTolerance-Tolerance", "x"}}));
  EXPECT_EQ(snapper.Tolerance(), 0.5);
}

TEST(SnapToToleranceTest, SnapsVerticesAndMendsTheArea) {
  SnapToTolerance snapper;
  Selv::GeometryPtr square =
      Selv::CreatePolygon({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {10, 0.0004}}});
  std::string error;
  EXPECT_FALSE(snapper.Modify(*square, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(snapper.InitFromPropertySet({{"SnapToTolerance-Tolerance", "0.001"}}));
  // The vertex within the tolerance of its neighbour falls together with it.
  ASSERT_TRUE(snapper.Modify(*square, &error)) << error;
  ASSERT_EQ(square->PartCount(), 1);
  EXPECT_NEAR(Selv::Area(*square), 100, 1e-9);
  for (const Selv::Vertex& v : square->Part(0)) {
    EXPECT_TRUE((v.x == 0 || v.x == 10) && (v.y == 0 || v.y == 10)) << v.x << " " << v.y;
  }
  // A bow tie becomes its two triangles.
  Selv::GeometryPtr bowTie = Selv::CreatePolygon({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
  ASSERT_TRUE(snapper.Modify(*bowTie, &error)) << error;
  EXPECT_EQ(bowTie->PartCount(), 2);
  EXPECT_NEAR(Selv::Area(*bowTie), 50, 1e-9);
  // A sliver thinner than the tolerance collapses: nothing is left and the geometry stays.
  Selv::GeometryPtr sliver = Selv::CreatePolygon({{{0, 0}, {0, 0.0001}, {10, 0.0001}, {10, 0}}});
  EXPECT_FALSE(snapper.Modify(*sliver, &error));
  EXPECT_EQ(sliver->PointCount(), 4);
  Selv::GeometryPtr point = Selv::CreatePoint(1, 2);
  EXPECT_FALSE(snapper.Modify(*point, &error));
}

}  // namespace
}  // namespace QUARLO::Veldra::VelxServiceEditor
