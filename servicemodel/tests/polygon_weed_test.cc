#include "servicemodel/polygon_weed.h"

#include <gtest/gtest.h>

namespace Pixmor = QUARLO::Veldra::Pixmor;

namespace {

TEST(PolygonWeedTest, DropsTheVerticesThatShapeTheOutlineLeast) {
  // A closed square with a nearly straight extra point on its bottom edge (triangle area 0.1).
  Pixmor::Polygon square{{0},
                         {{0, 0, 0}, {5, 0.02, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}};
  Pixmor::Polygon thinned;
  ASSERT_TRUE(Editora::WeedPolygon(square, 1.0, thinned));
  ASSERT_EQ(thinned.points.size(), 5u);  // four corners, closed again
  EXPECT_EQ(thinned.points.front().x, thinned.points.back().x);
  for (const auto& p : thinned.points) EXPECT_NE(p.x, 5.0);
  // A tolerance of 0 keeps everything.
  ASSERT_TRUE(Editora::WeedPolygon(square, 0.0, thinned));
  EXPECT_EQ(thinned.points.size(), 6u);
  // However large the tolerance, a ring keeps three distinct points.
  ASSERT_TRUE(Editora::WeedPolygon(square, 1e12, thinned));
  EXPECT_EQ(thinned.points.size(), 4u);
}

TEST(PolygonWeedTest, RingsAreThinnedOnTheirOwn) {
  Pixmor::Polygon two{{0, 4},
                      {{0, 0, 0},
                       {0, 1, 0},
                       {1, 1, 0},
                       {1, 0, 0},
                       {5, 5, 0},
                       {5, 6, 0},
                       {5.5, 6.001, 0},
                       {6, 6, 0},
                       {6, 5, 0}}};
  Pixmor::Polygon thinned;
  ASSERT_TRUE(Editora::WeedPolygon(two, 0.01, thinned));
  EXPECT_EQ(thinned.parts, (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(thinned.points.size(), 8u);
  // The four-argument form closes open rings.
  ASSERT_TRUE(Editora::WeedPolygon(two, 0.01, thinned, true));
  EXPECT_EQ(thinned.parts, (std::vector<uint32_t>{0, 5}));
  EXPECT_EQ(thinned.points.size(), 10u);
}

TEST(PolygonWeedTest, RefusesBadInput) {
  Pixmor::Polygon thinned{{0}, {{1, 1, 0}}};
  EXPECT_FALSE(Editora::WeedPolygon(Pixmor::Polygon(), 1, thinned));
  EXPECT_TRUE(thinned.points.empty());
  Pixmor::Polygon square{{0}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}};
  EXPECT_FALSE(Editora::WeedPolygon(square, -1, thinned));
  Pixmor::Polygon broken{{0, 7}, square.points};
  EXPECT_FALSE(Editora::WeedPolygon(broken, 1, thinned));
}

}  // namespace
