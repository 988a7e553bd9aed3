// Clip masks: the pixel-centre rule on rectangles, shared edges, holes and slanted outlines.
#include "mosaic/clip_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace QUARLO::Veldra::Mosaic {
namespace {

using Ring = std::vector<std::pair<double, double>>;

Pixmor::Polygon PolygonOf(const std::vector<Ring>& rings) {
  Pixmor::Polygon p;
  for (const Ring& ring : rings) {
    p.parts.push_back(static_cast<uint32_t>(p.points.size()));
    for (const auto& [x, y] : ring) p.points.push_back({x, y, 0.0});
  }
  return p;
}

Ring Box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// A 10 x 10 grid of 1-unit pixels whose upper-left corner is (0, 10).
const PixelGrid kGrid{0.0, 10.0, 1.0, 1.0};
const PixelWindow kAll{0, 0, 10, 10};

std::vector<std::vector<bool>> Cells(const ClipMask& mask) {
  std::vector<std::vector<bool>> cells(10, std::vector<bool>(10, false));
  const PixelWindow& w = mask.Window();
  for (uint32_t r = 0; r < w.rows; ++r) {
    for (const PixelRun& run : mask.Runs(r)) {
      for (uint32_t c = run.begin; c < run.end; ++c) cells[w.row + r][c] = true;
    }
  }
  return cells;
}

// Even-odd point in polygon, for centres well away from every edge.
bool Inside(const Pixmor::Polygon& polygon, double x, double y) {
  bool in = false;
  for (size_t p = 0; p < polygon.parts.size(); ++p) {
    const size_t b = polygon.parts[p];
    const size_t e = p + 1 < polygon.parts.size() ? polygon.parts[p + 1] : polygon.points.size();
    for (size_t i = b, j = e - 1; i < e; j = i++) {
      const auto& a = polygon.points[i];
      const auto& c = polygon.points[j];
      if ((a.y > y) != (c.y > y) && x < (c.x - a.x) * (y - a.y) / (c.y - a.y) + a.x) in = !in;
    }
  }
  return in;
}

TEST(ClipMask, PixelsWhoseCentresLieInside) {
  struct Case {
    const char* name;
    std::vector<Ring> rings;
    uint64_t count;
    PixelWindow bounds;
  };
  const Case cases[] = {
      // Edges on pixel edges: exactly the pixels covered.
      {"aligned box", {Box(2, 3, 5, 7)}, 12, {2, 3, 3, 4}},
      // Edges through pixel centres: the left and lower ones count, the right and upper do not.
      {"box through centres", {Box(2.5, 3.5, 5.5, 7.5)}, 12, {2, 3, 3, 4}},
      // A box inside a pixel without its centre claims nothing.
      {"small box", {Box(4.1, 4.1, 4.4, 4.4)}, 0, {0, 0, 0, 0}},
      // A hole: the ring inside is taken out (even-odd).
      {"hole", {Box(1, 1, 9, 9), Box(3, 3, 7, 7)}, 48, {1, 1, 8, 8}},
      // Rings that are not closed are closed on their first point.
      {"open ring", {{{2, 3}, {5, 3}, {5, 7}, {2, 7}}}, 12, {2, 3, 3, 4}},
      // Larger than the window: clipped to it.
      {"outside the grid", {Box(-5, -5, 15, 15)}, 100, {0, 0, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClipMask mask(PolygonOf(c.rings), kGrid, kAll);
    EXPECT_EQ(mask.Count(), c.count);
    const PixelWindow b = mask.Bounds();
    if (c.count > 0) {
      EXPECT_EQ(b.column, c.bounds.column);
      EXPECT_EQ(b.row, c.bounds.row);
      EXPECT_EQ(b.columns, c.bounds.columns);
      EXPECT_EQ(b.rows, c.bounds.rows);
    } else {
      EXPECT_EQ(b.columns * b.rows, 0u);
    }
  }
}

TEST(ClipMask, PolygonsSharingEdgesThroughCentresClaimEachPixelOnce) {
  // Four quarters of the grid meeting at (5.5, 5.5), a pixel centre, their edges running through
  // a column and a row of pixel centres.
  const std::vector<Pixmor::Polygon> quarters = {
      PolygonOf({Box(0, 0, 5.5, 5.5)}), PolygonOf({Box(5.5, 0, 10, 5.5)}),
      PolygonOf({Box(0, 5.5, 5.5, 10)}), PolygonOf({Box(5.5, 5.5, 10, 10)})};
  std::vector<std::vector<int>> claims(10, std::vector<int>(10, 0));
  for (const Pixmor::Polygon& q : quarters) {
    const auto cells = Cells(ClipMask(q, kGrid, kAll));
    for (int r = 0; r < 10; ++r)
      for (int c = 0; c < 10; ++c) claims[r][c] += cells[r][c] ? 1 : 0;
  }
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) EXPECT_EQ(claims[r][c], 1) << r << "," << c;
}

TEST(ClipMask, SlantedOutlinesMatchPointInPolygonAwayFromEdges) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(0.3, 9.7);
  for (int trial = 0; trial < 20; ++trial) {
    // A random quadrilateral (possibly self-crossing: the even-odd rule still decides).
    Ring ring;
    for (int k = 0; k < 4; ++k) ring.push_back({at(random), at(random)});
    ring.push_back(ring.front());
    const Pixmor::Polygon polygon = PolygonOf({ring});
    const auto cells = Cells(ClipMask(polygon, kGrid, {1, 2, 7, 6}));
    for (int r = 0; r < 10; ++r) {
      for (int c = 0; c < 10; ++c) {
        const double x = c + 0.5, y = 10 - (r + 0.5);
        const bool inWindow = c >= 1 && c < 8 && r >= 2 && r < 8;
        double nearest = 1e9;
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
          const double ax = ring[i].first, ay = ring[i].second;
          const double bx = ring[i + 1].first, by = ring[i + 1].second;
          const double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                                          ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)),
                                      0.0, 1.0);
          nearest = std::min(nearest, std::hypot(ax + t * (bx - ax) - x, ay + t * (by - ay) - y));
        }
        if (nearest < 1e-6) continue;
        EXPECT_EQ(cells[r][c], inWindow && Inside(polygon, x, y)) << trial << ": " << r << "," << c;
      }
    }
  }
}

TEST(ClipMask, EmptyOrDegenerateShapesClaimNothing) {
  EXPECT_TRUE(ClipMask(Pixmor::Polygon(), kGrid, kAll).Empty());
  EXPECT_TRUE(ClipMask(PolygonOf({{{1, 1}, {8, 1}, {9, 1}}}), kGrid, kAll).Empty());
  EXPECT_TRUE(ClipMask(PolygonOf({Box(1, 1, 9, 9)}), kGrid, PixelWindow{0, 0, 0, 10}).Empty());
}

}  // namespace
}  // namespace QUARLO::Veldra::Mosaic
