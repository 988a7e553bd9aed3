/*
 * Checks how a default distance between neighbouring images is worked out from their footprints.
 * Small axis-aligned rectangles serve as images; Sample measures them into ascending lists of x
 * and y distances, and the values expected from Compute are the medians of the positive entries.
 * An entry of 0 means that a row found no neighbour on that axis, so zeros must not pull the
 * median down. Further cases cover the limit on samples and coordinates that are not in metres.
 */
#include "editor/image_spacing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;

SpacingRow SpacingRowOf(const std::string& id, double x0, double y0, double x1, double y1,
                        const Selv::SpatialReferencePtr& srs = nullptr) {
  // The ring runs clockwise from the lower left corner and does not repeat its first vertex at the
  // end.
  return {id, Selv::CreatePolygon({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}}, srs)};
}

TEST(ImageSpacingTest, MedianOfPositiveValues) {
  const struct {
    std::vector<double> sorted;
    double expected;
  } cases[] = {
      {{10, 20, 30, 40}, 25}, {{10, 20, 30}, 20}, {{0, 0, 10, 20}, 15},
      {{0, 0, 0, 7}, 7},      {{0, 0}, 0},        {{}, 0},
      {{9.5, 10.2}, 9.85},
  };
  // Zeros are left out before the middle is taken: {0, 0, 10, 20} leaves 10 and 20, whose mean is
  // 15, where a median of all four would be 5.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DefaultImageSpacing::MedianOfPositives(c.sorted), c.expected);
  }
}

TEST(ImageSpacingTest, ProjectionOnlyWhenNotMetric) {
  EXPECT_FALSE(DefaultImageSpacing::NeedsProjection(Selv::CreateSpatialReference("EPSG:32632")));
  EXPECT_TRUE(DefaultImageSpacing::NeedsProjection(Selv::CreateSpatialReference("EPSG:4326")));
  // Projected, but in feet: only a metric unit spares the projection.
  EXPECT_TRUE(DefaultImageSpacing::NeedsProjection(Selv::CreateSpatialReference("EPSG:2263")));
  EXPECT_TRUE(DefaultImageSpacing::NeedsProjection(nullptr));
}

TEST(ImageSpacingTest, SideBySideImagesInMetres) {
  const auto utm = Selv::CreateSpatialReference("EPSG:32632");
  ASSERT_TRUE(utm);
  // Three images in a row, 8 m apart and 10 m wide (overlapping), and one above the first.
  const std::vector<SpacingRow> rows = {
      SpacingRowOf("a", 0, 0, 10, 10, utm), SpacingRowOf("b", 8, 0, 18, 10, utm),
      SpacingRowOf("c", 16, 0, 26, 10, utm), SpacingRowOf("d", 0, 9, 10, 19, utm)};
  std::vector<double> xs, ys;
  std::vector<double> progress;
  // Each row adds one entry to both lists. Progress grows by 10 a row, so four rows end at 40.
  DefaultImageSpacing::Sample(rows, nullptr, &xs, &ys, [&](double p) { progress.push_back(p); });
  EXPECT_EQ(xs, (std::vector<double>{0, 8, 8, 8}));  // d has only a neighbour above it
  EXPECT_EQ(ys, (std::vector<double>{0, 9, 9, 9}));  // c has no neighbour above or below
  EXPECT_EQ(progress, (std::vector<double>{10, 20, 30, 40}));
  const ImageSpacing spacing = DefaultImageSpacing::Compute(rows, utm);
  EXPECT_DOUBLE_EQ(spacing.x, 8);
  EXPECT_DOUBLE_EQ(spacing.y, 9);
}

TEST(ImageSpacingTest, SingleRasterAndSameIdsGiveZero) {
  const auto utm = Selv::CreateSpatialReference("EPSG:32632");
  ImageSpacing one = DefaultImageSpacing::Compute({SpacingRowOf("a", 0, 0, 10, 10, utm)}, utm);
  EXPECT_EQ(one.x, 0);
  EXPECT_EQ(one.y, 0);
  // The ids differ only in case and count as one image, so the 5 m between the two is not
  // measured.
  ImageSpacing same = DefaultImageSpacing::Compute(
      {SpacingRowOf("A", 0, 0, 10, 10, utm), SpacingRowOf("a", 5, 0, 15, 10, utm)}, utm);
  EXPECT_EQ(same.x, 0);
}

TEST(ImageSpacingTest, AtMostTenSamples) {
  const auto utm = Selv::CreateSpatialReference("EPSG:32632");
  std::vector<SpacingRow> rows;
  for (int i = 0; i < 15; ++i)
    rows.push_back(SpacingRowOf(std::to_string(i), i * 5.0, 0, i * 5.0 + 10, 10, utm));
  std::vector<double> xs, ys;
  DefaultImageSpacing::Sample(rows, nullptr, &xs, &ys);
  EXPECT_EQ(xs.size(), 10u);
  EXPECT_EQ(ys.size(), 10u);
}

TEST(ImageSpacingTest, GeographicImagesMeasuredInWorldMercatorMetres) {
  const auto wgs84 = Selv::CreateSpatialReference("EPSG:4326");
  ASSERT_TRUE(wgs84);
  // Two one-degree images at the equator half a degree apart (axis order: longitude, latitude as
  // the GIS platform keeps it).
  const std::vector<SpacingRow> rows = {SpacingRowOf("a", 0, -0.5, 1, 0.5, wgs84),
                                        SpacingRowOf("b", 0.5, -0.5, 1.5, 0.5, wgs84)};
  const ImageSpacing spacing = DefaultImageSpacing::Compute(rows, wgs84);
  const double halfDegree = 6378137.0 * M_PI / 180.0 / 2.0;  // 55659.745 m on the equator
  EXPECT_NEAR(spacing.x, halfDegree, 0.01);
  // Both images span the same latitudes, so neither lies above the other.
  EXPECT_EQ(spacing.y, 0);
}

}  // namespace
}  // namespace Editora
