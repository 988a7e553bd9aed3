#include "editor/pixel_size_ranges.h"

#include <gtest/gtest.h>

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;

std::shared_ptr<const Selv::IGeometry> Box(double x0, double y0, double x1, double y1) {
  return Selv::CreatePolygon({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}});
}

FootprintRow FootprintRowOf(int64_t oid, double lo, double hi,
                            std::shared_ptr<const Selv::IGeometry> shape, int32_t dispOrder = 0) {
  FootprintRow r;
  r.oid = oid;
  r.rasterId = "R" + std::to_string(oid);
  r.loPS = lo;
  r.hiPS = hi;
  r.dispOrder = dispOrder;
  r.shape = std::move(shape);
  return r;
}

TEST(PixelSizeRangesTest, CoverageTestNeedsAllButOnePercent) {
  const auto f = Box(0, 0, 10, 10);
  const FootprintRow left = FootprintRowOf(1, 4, 8, Box(-1, -1, 5, 11));
  const FootprintRow right = FootprintRowOf(2, 6, 9, Box(5, -1, 11, 11));
  const FootprintRow almost = FootprintRowOf(3, 4, 8, Box(0, 0, 10, 9.95));  // leaves 0.5 %
  const FootprintRow most = FootprintRowOf(4, 4, 8, Box(0, 0, 10, 9.8));     // leaves 2 %
  const FootprintRow away = FootprintRowOf(5, 4, 8, Box(20, 20, 30, 30));
  const struct {
    std::vector<const FootprintRow*> candidates;
    int expected;
  } cases[] = {
      {{&left, &right}, 1}, {{&away, &left, &right}, 2},
      {{&left}, -1},        {{&almost}, 0},
      {{&most}, -1},        {{}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PixelSizeRanges::FindCoveringRaster(*f, c.candidates), c.expected);
  }
}

TEST(PixelSizeRangesTest, MaximumAndMinimumPixelSizes) {
  // A fine raster (LoPS 1, HiPS 2) under a coarse one that covers it (LoPS 4, HiPS 8), a fine
  // raster only half covered, a raster covered by two coarse halves, and a row not displayed.
  std::vector<FootprintRow> rows = {
      FootprintRowOf(1, 1, 2, Box(0, 0, 10, 10)),
      FootprintRowOf(2, 4, 8, Box(0, 0, 10, 10)),
      FootprintRowOf(3, 1, 2, Box(100, 0, 110, 10)),
      FootprintRowOf(4, 4, 8, Box(105, 0, 120, 10)),
      FootprintRowOf(5, 1, 2, Box(200, 0, 210, 10)),
      FootprintRowOf(6, 5, 9, Box(199, -1, 205, 11)),
      FootprintRowOf(7, 6, 9, Box(205, -1, 211, 11)),
      FootprintRowOf(8, 1, 2, Box(0, 0, 10, 10), 1),
  };
  const auto max = PixelSizeRanges::ComputeMaxPixelSizes(rows, nullptr, 2.0, 10.0);
  EXPECT_EQ(max.size(), 7u);
  const struct {
    int64_t oid;
    double maxPS;
  } expectedMax[] = {
      {1, 4.0},             // covered by 2: max(LoPS(2), 1 x 2)
      {2, 80.0},            // nothing coarser: HiPS x max factor
      {3, 20.0},            // only half covered
      {4, 80.0}, {5, 6.0},  // the last of the two halves needed
      {6, 90.0}, {7, 90.0},
  };
  for (const auto& e : expectedMax) {
    EXPECT_DOUBLE_EQ(max.at(e.oid), e.maxPS) << e.oid;
    EXPECT_DOUBLE_EQ(rows[e.oid - 1].maxPS, e.maxPS) << e.oid;
  }
  EXPECT_EQ(max.count(8), 0u);
  EXPECT_DOUBLE_EQ(rows[7].maxPS, 0.0);
  EXPECT_DOUBLE_EQ(PixelSizeRanges::ServiceMaxPixelSize(rows), 90.0);

  const auto min = PixelSizeRanges::ComputeMinPixelSizes(rows, nullptr, 2.0);
  const struct {
    int64_t oid;
    double minPS;
  } expectedMin[] = {
      {1, 0.0},  // nothing finer covers it
      {2, 4.0},  // covered by 1 (and 8, not displayed but a candidate): MaxPS of the first by MaxPS
      {3, 0.0}, {4, 0.0},  // 3 covers only a third of 4
      {5, 0.0}, {6, 0.0},  // 5 covers less than 99 % of 6
      {7, 0.0},
  };
  for (const auto& e : expectedMin) EXPECT_DOUBLE_EQ(min.at(e.oid), e.minPS) << e.oid;
  EXPECT_DOUBLE_EQ(PixelSizeRanges::ServiceMinPixelSize(rows), 0.0);
}

// Among many rows, the candidates of a raster are still every row whose shape meets it (one
// touching it at an edge, one added long after it, rows without a shape left out), taken in the
// same order.
TEST(PixelSizeRangesTest, CandidatesAmongManyRows) {
  std::vector<FootprintRow> rows;
  rows.push_back(FootprintRowOf(1, 1, 2, Box(0, 0, 10, 10)));
  rows.push_back(FootprintRowOf(2, 4, 8, Box(10, 0, 20, 10)));  // touches 1 at its right edge
  for (int64_t k = 0; k < 400; ++k) {
    const double x = 1000 + 15.0 * static_cast<double>(k % 20),
                 y = 15.0 * static_cast<double>(k / 20);
    rows.push_back(FootprintRowOf(3 + k, 1, 2, Box(x, y, x + 10, y + 10)));
  }
  rows.push_back(FootprintRowOf(403, 4, 8, nullptr));
  // Two coarse halves over 1 added last, the left one finer: covered once both are taken.
  rows.push_back(FootprintRowOf(404, 5, 9, Box(-1, -1, 5, 11)));
  rows.push_back(FootprintRowOf(405, 3, 9, Box(5, -1, 11, 11)));
  const auto max = PixelSizeRanges::ComputeMaxPixelSizes(rows, nullptr, 2.0, 10.0);
  // Candidates of 1 by LoPS: 405 (3), 2 (4, covers nothing of 1's area), 404 (5): 404 covers it.
  EXPECT_DOUBLE_EQ(max.at(1), 5.0);
  EXPECT_DOUBLE_EQ(max.at(3), 20.0);  // a fine raster among the 400 with nothing coarser
  const auto min = PixelSizeRanges::ComputeMinPixelSizes(rows, nullptr, 2.0);
  // 2's finer candidate 1 touches it only: 2 stays uncovered.
  EXPECT_DOUBLE_EQ(min.at(2), 0.0);
}

TEST(PixelSizeRangesTest, SelectionAndZeroMinFactor) {
  std::vector<FootprintRow> rows = {FootprintRowOf(1, 1, 2, Box(0, 0, 10, 10)),
                                    FootprintRowOf(2, 4, 8, Box(0, 0, 10, 10))};
  const std::vector<int64_t> selection = {2};
  const auto max = PixelSizeRanges::ComputeMaxPixelSizes(rows, &selection, 2.0, 10.0);
  EXPECT_EQ(max.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].maxPS, 0.0);  // not selected: untouched
  EXPECT_DOUBLE_EQ(rows[1].maxPS, 80.0);
  rows[0].maxPS = 4.0;
  const auto min = PixelSizeRanges::ComputeMinPixelSizes(rows, nullptr, 0.0);
  for (const auto& [oid, value] : min) EXPECT_DOUBLE_EQ(value, 0.0) << oid;
}

TEST(PixelSizeRangesTest, BatchesAndQueries) {
  const struct {
    size_t count;
    std::vector<size_t> sizes;
  } cases[] = {{0, {}}, {1, {1}}, {10000, {10000}}, {10001, {10000, 1}}, {20000, {10000, 10000}}};
  for (const auto& c : cases) {
    std::vector<int64_t> oids(c.count);
    for (size_t i = 0; i < c.count; ++i) oids[i] = static_cast<int64_t>(i);
    const auto batches = PixelSizeRanges::Batches(oids);
    std::vector<size_t> sizes;
    for (const auto& b : batches) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.sizes) << c.count;
  }
  EXPECT_EQ(PixelSizeRanges::OidQuery("FID", {4, 9, 12}), "FID in (4,9,12)");
  EXPECT_EQ(PixelSizeRanges::OidQuery("FID", {7}), "FID in (7)");
  EXPECT_EQ(PixelSizeRanges::OidQuery("FID", {}), "");
}

}  // namespace
}  // namespace Editora
