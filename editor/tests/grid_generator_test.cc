/*
 * Runs GridGenerator on small envelopes whose cells can be worked out by hand. Generate fills a
 * list that GeneratedGridPoints hands out as a pointer: null before the first call, and an empty
 * list after an empty envelope or a refused cell size. Each cell carries its corners, already
 * widened by the margin, and row and column indexes taken from the start before widening.
 * CellIndex and ConvertToPolygon are checked on their own values as well.
 */
#include "editor/grid_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Editora {
namespace {

// Expected corners of a cell with the margin already applied: lower left (x1, y1), upper right
// (x2, y2).
struct Cell {
  double x1, y1, x2, y2;
};

// A cell is laid for each start below the maximum. In the first case the starts are 0, 4 and 8 in
// both directions, so 3 x 3 = 9 cells. The last one spans 8..12 and the margin of 0.5 makes it
// 7.5..12.5: cells are not cut at the envelope.
TEST(GridGeneratorTest, LaysCellsRowByRowFromTheBottomWithMargins) {
  const struct {
    const char* name;
    double xMin, yMin, xMax, yMax, cellWidth, cellHeight, margin;
    size_t count;
    // The first, the second and the last cell.
    Cell first, second, last;
  } cases[] = {
      {"square envelope, 3 x 3 cells",
       0,
       0,
       10,
       10,
       4,
       4,
       0.5,
       9,
       {-0.5, -0.5, 4.5, 4.5},
       {3.5, -0.5, 8.5, 4.5},
       {7.5, 7.5, 12.5, 12.5}},
      {"wide envelope, 3 columns x 2 rows",
       0,
       0,
       10,
       5,
       4,
       4,
       0,
       6,
       {0, 0, 4, 4},
       {4, 0, 8, 4},
       {8, 4, 12, 8}},
      {"tiles of 240 m with 4 m margins",
       1000,
       2000,
       1480,
       2240,
       240,
       240,
       4,
       2,
       {996, 1996, 1244, 2244},
       {1236, 1996, 1484, 2244},
       {1236, 1996, 1484, 2244}},
      {"one cell larger than the envelope",
       -5,
       -5,
       -4,
       -4,
       10,
       20,
       1,
       1,
       {-6, -6, 6, 16},
       {-6, -6, 6, 16},
       {-6, -6, 6, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GridGenerator grid;
    ASSERT_TRUE(grid.Generate(c.xMin, c.yMin, c.xMax, c.yMax, c.cellWidth, c.cellHeight, c.margin));
    const std::vector<GridPoint>* cells = grid.GeneratedGridPoints();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->size(), c.count);
    const auto expect = [](const GridPoint& got, const Cell& want) {
      EXPECT_DOUBLE_EQ(got.x1, want.x1);
      EXPECT_DOUBLE_EQ(got.y1, want.y1);
      EXPECT_DOUBLE_EQ(got.x2, want.x2);
      EXPECT_DOUBLE_EQ(got.y2, want.y2);
    };
    expect(cells->front(), c.first);
    // A grid of one cell has no index 1, so its `second` repeats the first cell.
    expect((*cells)[cells->size() > 1 ? 1 : 0], c.second);
    expect(cells->back(), c.last);
  }
}

// A minimum equal to or above the maximum, in x or in y, is a valid request with zero cells, so
// Generate still returns true.
TEST(GridGeneratorTest, EmptyEnvelopesGiveNoCells) {
  const struct {
    double xMin, yMin, xMax, yMax;
  } cases[] = {{10, 0, 10, 10}, {0, 10, 10, 10}, {11, 0, 10, 10}, {0, 0, -1, -1}};
  for (const auto& c : cases) {
    GridGenerator grid;
    ASSERT_TRUE(grid.Generate(c.xMin, c.yMin, c.xMax, c.yMax, 1, 1, 0));
    ASSERT_NE(grid.GeneratedGridPoints(), nullptr);
    EXPECT_TRUE(grid.GeneratedGridPoints()->empty());
  }
}

// Zero, negative, NaN and infinite sizes are refused, and so is a step too small to move the
// coordinate: near 1e9 neighbouring doubles lie about 1.2e-7 apart, so adding 1e-9 gives the same
// number and a loop would never end.
TEST(GridGeneratorTest, CellSizesThatNeverReachTheMaximumAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double xMin, xMax, cellWidth, cellHeight;
  } cases[] = {{0, 10, 0, 1},   {0, 10, 1, 0},   {0, 10, -2, 1},         {0, 10, 1, -2},
               {0, 10, nan, 1}, {0, 10, 1, inf}, {1e9, 1e9 + 1, 1e-9, 1}};
  for (const auto& c : cases) {
    GridGenerator grid;
    EXPECT_FALSE(grid.Generate(c.xMin, 0, c.xMax, 10, c.cellWidth, c.cellHeight, 0));
    ASSERT_EQ(grid.GetStatus().Items().size(), 1u);
    EXPECT_EQ(grid.GetStatus().Items()[0].ID, 0x8AFF);
    EXPECT_EQ(grid.GetStatus().Items()[0].Source, "Editora.GridGenerator.Generate");
    // After a refusal the list exists but is empty, unlike the null before the first Generate.
    ASSERT_NE(grid.GeneratedGridPoints(), nullptr);
    EXPECT_TRUE(grid.GeneratedGridPoints()->empty());
  }
}

// The index is the coordinate times 100000, rounded to the nearest integer: 0.000004 gives 0.4 and
// so 0, 0.000006 gives 0.6 and so 1. 250000 gives 25000000000, which needs 64 bits.
TEST(GridGeneratorTest, IndexesAreTheUnwidenedStartsInHundredThousandths) {
  const struct {
    double coordinate;
    int64_t index;
  } cases[] = {{1234.567891, 123456789},
               {-7.25, -725000},
               {0.000001, 0},
               {0.000004, 0},
               {0.000006, 1},
               {0, 0},
               {250000, 25000000000}};
  for (const auto& c : cases) {
    EXPECT_EQ(GridGenerator::CellIndex(c.coordinate), c.index) << c.coordinate;
  }
  GridGenerator grid;
  // Columns start at 2.5 and 2.75, and a single row starts at 1234.567891. The margin stays out of
  // the indexes: the widened start 2.375 would give 237500, not 250000.
  ASSERT_TRUE(grid.Generate(2.5, 1234.567891, 3, 1235, 0.25, 1, 0.125));
  const std::vector<GridPoint>& cells = *grid.GeneratedGridPoints();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].rowIndex, 123456789);
  EXPECT_EQ(cells[0].colIndex, 250000);
  EXPECT_EQ(cells[1].colIndex, 275000);
}

TEST(GridGeneratorTest, ASecondGenerateReplacesTheFirstList) {
  GridGenerator grid;
  EXPECT_EQ(grid.GeneratedGridPoints(), nullptr);
  ASSERT_TRUE(grid.Generate(0, 0, 10, 10, 4, 4, 0));
  EXPECT_EQ(grid.GeneratedGridPoints()->size(), 9u);
  ASSERT_TRUE(grid.Generate(0, 0, 10, 10, 5, 5, 0));
  // With cells of 5 the starts are 0 and 5; a start at 10 would equal the maximum and is not laid,
  // so 2 x 2 = 4 cells remain and none of the earlier nine.
  EXPECT_EQ(grid.GeneratedGridPoints()->size(), 4u);
}

TEST(GridGeneratorTest, APolygonIsTheClosedRingOfTheWidenedCell) {
  GridGenerator grid;
  // The two zeros are the indexes, which play no part in the polygon.
  const GridPoint cell{-0.5, -1, 4.5, 6, 0, 0};
  const QUARLO::Veldra::Selv::GeometryPtr polygon = grid.ConvertToPolygon(cell);
  ASSERT_NE(polygon, nullptr);
  ASSERT_EQ(polygon->PartCount(), 1);
  const QUARLO::Veldra::Selv::Ring& ring = polygon->Part(0);
  const double expected[][2] = {{-0.5, -1}, {-0.5, 6}, {4.5, 6}, {4.5, -1}, {-0.5, -1}};
  ASSERT_EQ(ring.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_DOUBLE_EQ(ring[i].x, expected[i][0]);
    EXPECT_DOUBLE_EQ(ring[i].y, expected[i][1]);
  }
  EXPECT_EQ(polygon->SpatialReference(), nullptr);
  // The ring is 5 wide and 7 high, which gives 35; the area is positive although the ring runs
  // clockwise.
  EXPECT_DOUBLE_EQ(QUARLO::Veldra::Selv::Area(*polygon), 35.0);
}

}  // namespace
}  // namespace Editora
