// The correction grid and the ortho warpers driven directly, with small grids and rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "outside_raster/ostrane/geo_transformers.h"
#include "outside_raster/rasterhost/host_rasters.h"
#include "plugins/ortho/correction_map_ortho.h"
#include "plugins/ortho/warped_image_ortho.h"

namespace Kitra {
namespace {

using QUARLO::Veldra::RasterHost::MemoryRaster;

// Stops at the first item that fits. An empty message, the default, matches on the id alone; with
// a message given, one and the same item must carry both.
bool Has(const Status& status, uint32_t id, const std::string& message = "") {
  for (const auto& item : status.items) {
    if (item.id == id && (message.empty() || item.message == message)) return true;
  }
  return false;
}

// A grid over an area of cols x rows output pixels of size 1 (pixel-centre extent).
void Describe(CorrectionMapOrtho& grid, uint32_t cols, uint32_t rows, uint32_t nCols,
              uint32_t nRows, double width = -1, double height = -1) {
  // The extent runs between the centres of the outer pixels, so it is one pixel shorter than the
  // area: 100 columns give 99, from 0.5 to 99.5. The subtraction is done in double, so 0 columns
  // give -1 and not a wrapped unsigned number.
  if (width < 0) width = cols - 1.0;
  if (height < 0) height = rows - 1.0;
  // Properties travel as text. std::to_string writes six decimals, which is exact for the
  // half-pixel positions used here.
  grid.SetProperty("ulX", std::to_string(0.5));
  grid.SetProperty("lrX", std::to_string(0.5 + width));
  grid.SetProperty("ulY", std::to_string(100.5));
  // Map y falls as the rows go down: 100 rows put the lower edge at 100.5 - 99 = 1.5. The pixel
  // size below is still given as a positive number.
  grid.SetProperty("lrY", std::to_string(100.5 - height));
  grid.SetProperty("AoiNCols", std::to_string(cols));
  grid.SetProperty("AoiNRows", std::to_string(rows));
  grid.SetProperty("AoiPsX", "1");
  grid.SetProperty("AoiPsY", "1");
  grid.SetProperty("NCols", std::to_string(nCols));
  grid.SetProperty("NRows", std::to_string(nRows));
}

// One layout to check in the column direction. nCols and nodeCols count nodes, one more than the
// cells between them, and nCols 0 leaves the choice to the grid.
struct GridCase {
  uint32_t aoiCols;
  uint32_t nCols;
  double width;  // < 0: the whole area
  uint32_t nodeCols;
  uint32_t cellWidth;
  uint32_t lastCellWidth;
  int32_t item;  // expected status item id, 0 for none
};

class GridLayout : public ::testing::TestWithParam<GridCase> {};

// Init fills the caller's cell info and must keep the same cell width itself. An expected item is
// only looked up among the reported ones, whereas item 0 demands an empty status, so an unplanned
// warning fails the plain cases.
TEST_P(GridLayout, CountsCells) {
  const GridCase& gc = GetParam();
  CorrectionMapOrtho grid;
  Describe(grid, gc.aoiCols, 100, gc.nCols, 0, gc.width);
  GridCellInfo cells;
  ASSERT_TRUE(grid.Init(cells)) << grid.GetStatus().ToTextString();
  EXPECT_EQ(grid.GetImageInfo().cols, gc.nodeCols);
  EXPECT_EQ(cells.cellWidth, gc.cellWidth);
  EXPECT_EQ(cells.lastCellWidth, gc.lastCellWidth);
  EXPECT_EQ(grid.GetCellInfo().cellWidth, gc.cellWidth);
  if (gc.item != 0) {
    EXPECT_TRUE(Has(grid.GetStatus(), gc.item)) << grid.GetStatus().ToTextString();
  } else {
    EXPECT_TRUE(grid.GetStatus().items.empty()) << grid.GetStatus().ToTextString();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GridLayout,
                         ::testing::Values(GridCase{100, 0, -1, 3, 50, 50, 0},
                                           GridCase{1000, 300, -1, 251, 4, 4, 0x2810},
                                           GridCase{1000, 8, -1, 9, 142, 6, 0},
                                           GridCase{100, 0, 0.0, 2, 100, 100, 0x280B},
                                           // One output column: no division by zero.
                                           GridCase{1, 0, 5.0, 2, 1, 1, 0x2810}));

// An area without columns makes Init fail instead of laying out a grid. The row count is a valid
// 500, which shows that one empty direction is enough and that the message names rows before
// columns.
TEST(GridLayout, RefusesEmptyArea) {
  CorrectionMapOrtho grid;
  Describe(grid, 0, 500, 0, 0);
  GridCellInfo cells;
  EXPECT_FALSE(grid.Init(cells));
  EXPECT_TRUE(Has(grid.GetStatus(), 0x280E, "Aoi Parameters invalid.NumRows: 500, NumCols: 0"));
}

// Moves every point by a fixed amount; can be told to fail or to drop a point.
class ShiftTransformer : public Ostrane::FGeoTransformers {
 public:
  double dx = 0.0, dy = 0.0;
  // With flipY the sign of y is turned before dy is added, so a map y that falls with the rows
  // becomes an input row that rises: 100.5 - i with dy 110.5 gives i + 10.
  bool fail = false, drop = false, flipY = false;
  int Forward(Ostrane::GeoTransPointSet* in, Ostrane::GeoTransPointSet* out) override {
    // Failure is a return of 0 with the reason left in lastError_, from where the grid takes it
    // into its own message.
    if (fail) {
      lastError_ = "no way";
      return 0;
    }
    for (uint32_t i = 0; i < in->count; ++i) {
      out->points[i].x = in->points[i].x + dx;
      out->points[i].y = (flipY ? -in->points[i].y : in->points[i].y) + dy;
    }
    // The lost point shows only in the smaller count, as the return value still says success; the
    // grid has to compare the counts to notice it.
    if (drop) out->count = in->count - 1;
    return 1;
  }
  int Inverse(Ostrane::GeoTransPointSet*, Ostrane::GeoTransPointSet*) override { return 0; }
  std::string GetType() const override { return "Shift"; }
};

TEST(GridTransform, ReportsFailures) {
  CorrectionMapOrtho grid;
  Point p[2] = {{1, 2, 3}, {4, 5, 6}};
  // With no transformer set, both directions succeed and leave the points untouched, so a grid
  // without transformers yields map coordinates. An explicitly empty list is a different matter
  // and is refused.
  EXPECT_TRUE(grid.TransformForward(p, 2));
  EXPECT_TRUE(grid.TransformInverse(p, 2));
  EXPECT_EQ(p[0].x, 1.0);
  EXPECT_FALSE(grid.SetGeoTransformers({}));
  ShiftTransformer failing;
  failing.fail = true;
  ASSERT_TRUE(grid.SetGeoTransformers({&failing}));
  EXPECT_FALSE(grid.TransformForward(p, 2));
  EXPECT_EQ(grid.GetStatus().items.back().id, 0x2801u);
  // rfind from position 0 is a prefix test: whatever follows the transformer's own reason in the
  // message is left open.
  EXPECT_EQ(
      grid.GetStatus().items.back().message.rfind("Error returned from GeoTransformer: no way", 0),
      0u);
  ShiftTransformer dropping;
  dropping.drop = true;
  // The new list takes the place of the failing transformer, and the message checked below is the
  // one for lost points.
  ASSERT_TRUE(grid.SetGeoTransformers({&dropping}));
  EXPECT_FALSE(grid.TransformForward(p, 2));
  EXPECT_EQ(grid.GetStatus().items.back().message,
            "GeoTransformer could not transform points. Please check AOI.");
}

TEST(GridRows, RoundHalfAwayFromZeroAndSaturate) {
  CorrectionMapOrtho grid;
  Describe(grid, 100, 100, 0, 0);
  GridCellInfo cells;
  ASSERT_TRUE(grid.Init(cells));
  // Node (0, 0) lies at (0.5, 100.5): moved to (2.5, -2.5).
  ShiftTransformer shift;
  shift.dx = 2.0;
  shift.dy = -103.0;
  ASSERT_TRUE(grid.SetGeoTransformers({&shift}));
  // The window's ends are exclusive: 3 covers nodes 0 to 2, the whole 3 x 3 grid.
  ASSERT_TRUE(grid.SetWindow(0, 0, 3, 3));
  // A row gives x and y of its nodes in turn, rounded to integers. 2.5 becomes 3 and -2.5 becomes
  // -3; a rounding by floor(v + 0.5) would turn the second into -2.
  const int32_t* row = grid.GetRow(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[0], 3);
  EXPECT_EQ(row[1], -3);
  // GetRow(0) set the position, so two more calls reach rows 1 and 2. The call after them has no
  // row left and must answer with null and a status item.
  EXPECT_NE(grid.GetNextRow(), nullptr);
  EXPECT_NE(grid.GetNextRow(), nullptr);
  EXPECT_EQ(grid.GetNextRow(), nullptr);
  EXPECT_TRUE(Has(grid.GetStatus(), 0x2809, "requesting beyond end of image"));
  // Handing the table over leaves the grid without it.
  NodeTable table = grid.GetNodeTable();
  ASSERT_EQ(table.RowCount(), 3u);
  EXPECT_TRUE(grid.GetNodeTable().empty());
  // Rows are made from the node table, so a caller that wants both has to read the rows before
  // taking the table.
  EXPECT_EQ(grid.GetRow(0), nullptr);
}

using ElevationImage =
    SimpleImage<SimpleRowTraits<int32_t, QUARLO::Veldra::Global::IBufferAllocator>>;

TEST(GridElevation, ConvertsChecksAndFindsTheMinimum) {
  CorrectionMapOrtho grid;
  Describe(grid, 100, 100, 0, 0);
  // Scale and offset are set before Init, the samples only after it, when the node counts are
  // known: the image below has one sample for each of the 3 x 3 nodes.
  grid.SetProperty("TerrainScale", "2.0");
  grid.SetProperty("TerrainOffset1", "10.0");
  GridCellInfo cells;
  ASSERT_TRUE(grid.Init(cells));
  // 3 x 3 nodes: samples at node (0,0) 1.0, (0,1) -998 valid, (0,2) below -998 invalid,
  // (1,0) 35000 valid, (1,1) above 35000 invalid.
  const int32_t k = 16384;
  // With scale 2 and offset 10: z = (s / 16384 + 10) * 2. Raw values for the wanted z:
  auto raw = [k](double z) { return static_cast<int32_t>(std::lround((z / 2.0 - 10.0) * k)); };
  // Both limits belong to the valid range, and one raw step beyond them, 2 / 16384 or about
  // 0.00012 in z, makes a node invalid. For -998 the raw value is (-499 - 10) * 16384 = -8339456.
  std::vector<int32_t> samples = {
      k, raw(-998.0), raw(-998.0) - 1, raw(35000.0), raw(35000.0) + 1, 0, 0, 0, 0};
  MemoryRaster dem(reinterpret_cast<const unsigned char*>(samples.data()), 3, 3, 1, 32);
  ElevationImage image;
  image.SetInputRaster(&dem, false);
  ASSERT_TRUE(grid.SetElevationImage(&image));
  double minZ = 0;
  ASSERT_TRUE(grid.LoadElevation(minZ)) << grid.GetStatus().ToTextString();
  // The minimum takes in the invalid sample as well: the expected value is the one a raw step
  // below -998, not -998 itself. Whoever uses it cannot assume that it lies in the valid range.
  EXPECT_DOUBLE_EQ(minZ,
                   static_cast<double>(static_cast<float>((raw(-998.0) - 1.0) / k + 10.0) * 2.0));
  ASSERT_TRUE(grid.SetWindow(0, 0, 3, 3));
  NodeTable nodes = grid.GetNodeTable();
  ASSERT_EQ(nodes.RowCount(), 3u);
  // (16384 / 16384 + 10) * 2 = 22.
  EXPECT_DOUBLE_EQ(nodes[0][0].z, 22.0);
  EXPECT_NE(nodes[0][1].x, -2.0);
  // -2 in both coordinates marks an invalid node. No transformer is set, so valid nodes keep their
  // map positions, which start at x = 0.5 and cannot be mistaken for the mark.
  EXPECT_EQ(nodes[0][2].x, -2.0);
  EXPECT_EQ(nodes[0][2].y, -2.0);
  EXPECT_NE(nodes[1][0].x, -2.0);
  EXPECT_EQ(nodes[1][1].x, -2.0);
}

TEST(GridElevation, MinimumIsRoundedToSinglePrecision) {
  CorrectionMapOrtho grid;
  Describe(grid, 100, 100, 0, 0);
  grid.SetProperty("TerrainOffset2", "0.1");
  GridCellInfo cells;
  ASSERT_TRUE(grid.Init(cells));
  std::vector<int32_t> samples(9, 0);
  MemoryRaster dem(reinterpret_cast<const unsigned char*>(samples.data()), 3, 3, 1, 32);
  ElevationImage image;
  image.SetInputRaster(&dem, false);
  grid.SetElevationImage(&image);
  double minZ = 0;
  ASSERT_TRUE(grid.LoadElevation(minZ));
  // Zero samples leave just the offset of 0.1. Its way through single precision turns it into
  // about 0.1000000015, so the comparison with the double 0.1 has to fail.
  EXPECT_EQ(minZ, static_cast<double>(0.1f));
  EXPECT_NE(minZ, 0.1);
  CorrectionMapOrtho bare;
  // A grid that was given no elevation image reports failure instead of a minimum.
  EXPECT_FALSE(bare.LoadElevation(minZ));
}

// ---- Warpers ----

using Input8 = SimpleImage<SimpleRowTraits<uint8_t, QUARLO::Veldra::Global::IBufferAllocator>>;

TEST(WarperFactory, PicksTheClassByMethod) {
  struct Case {
    const char* method;
    int kind;  // 0 nearest, 1 bilinear, 2 bicubic
  } cases[] = {{"", 0},           {"nearest", 0}, {"cubic", 0},  {"BiLinear", 1},
               {" bilinear ", 1}, {"BICUBIC", 2}, {"BiCubic", 2}};
  // Matching ignores case and outer blanks. An empty or unknown name, such as "cubic", falls back
  // to nearest neighbour instead of giving null.
  for (const Case& c : cases) {
    Status status;
    std::unique_ptr<WarpedImageOrtho<uint8_t>> w(
        WarpedImageOrtho<uint8_t>::create(c.method, status));
    ASSERT_NE(w, nullptr);
    // Nearest neighbour has no class of its own here: kind 0 means that neither cast succeeds and
    // the base class does the work.
    const int kind = dynamic_cast<WarpBicubicOrtho<uint8_t>*>(w.get()) != nullptr    ? 2
                     : dynamic_cast<WarpBilinearOrtho<uint8_t>*>(w.get()) != nullptr ? 1
                                                                                     : 0;
    EXPECT_EQ(kind, c.kind) << c.method;
    // Known and unknown methods alike leave exactly one item, so an item in this status does not
    // by itself mean that create failed.
    ASSERT_EQ(status.items.size(), 1u);
    EXPECT_EQ(status.items[0].source, "Pixmor.Kitra.WarpedImageOrtho.create");
  }
}

// A grid over 20 x 20 output pixels of size 1, mapped by a shift into a 40 x 40 input.
struct Fixture {
  // The order of the members matters: raster points into pixels and is handed to input, so pixels
  // has to be built first and destroyed last.
  std::vector<uint8_t> pixels = std::vector<uint8_t>(40 * 40);
  MemoryRaster raster{pixels.data(), 40, 40, 1, 8};
  Input8 input;
  CorrectionMapOrtho grid;
  ShiftTransformer shift;
  GridCellInfo cells;

  // dx moves the input sideways: 9.5 puts output column j on input column j + 10.
  explicit Fixture(double dx = 9.5) {
    // The remainder by 251 does not line up with rows of 40, so pixels one column or one row apart
    // differ and a result that is off by one shows up.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 251);
    input.SetInputRaster(&raster, false);
    // 5 nodes over 20 pixels give 4 cells of 5 pixels in both directions. The band and cell
    // numbers in the tests rest on this.
    Describe(grid, 20, 20, 5, 5);
    shift.dx = dx;  // output column j (centre j + 0.5) -> input column j + dx + 0.5
    shift.flipY = true;
    shift.dy = 110.5;  // output row i (centre 100.5 - i) -> input row i + 10
    grid.SetGeoTransformers({&shift});
    cells.ulX = 0.5;
    cells.ulY = 100.5;
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(grid.Init(cells));
  }
  SimpleImageInfo Output(double ps = 1.0) {
    SimpleImageInfo info;
    info.rows = 20;
    info.cols = 20;
    info.pixelSizeX = ps;
    info.pixelSizeY = ps;
    return info;
  }
};

TEST(Warper, InitRefusesMissingInputs) {
  Fixture f;
  WarpedImageOrtho<uint8_t> w;
  // Init begins with a fresh status, so item 0 is the reason of the latest call. The first missing
  // input ends it: with both absent there is one item, not two.
  EXPECT_FALSE(w.Init(nullptr, nullptr, nullptr));
  ASSERT_EQ(w.GetStatus().items.size(), 1u);
  EXPECT_EQ(w.GetStatus().items[0].id, 0x1F01u);
  EXPECT_FALSE(w.Init(&f.grid, nullptr, nullptr));
  EXPECT_EQ(w.GetStatus().items[0].message, "init(): input (raw) image not specified");
  EXPECT_FALSE(w.Init(nullptr, &f.input, nullptr));
  EXPECT_EQ(w.GetStatus().items[0].id, 0x1F02u);
  EXPECT_FALSE(w.Init(&f.grid, &f.input, nullptr));
  EXPECT_EQ(w.GetStatus().items[0].id, 0x1F04u);
  EXPECT_EQ(w.GetStatus().items[0].source, "Pixmor.Kitra.WarpedImageOrtho.Init");
  // A cell of 5 pixels of size 1 spans 5 map units. An output pixel of 10.000001 would be larger
  // than a whole cell, which the warper cannot interpolate in, so Init compares the two sizes.
  w.SetImageInfo(f.Output(10.000001));
  EXPECT_FALSE(w.Init(&f.grid, &f.input, nullptr));
  EXPECT_EQ(w.GetStatus().items[0].message,
            "Correction map grid size-X (5.0000000000) cannot be less than output pixel size-X "
            "(10.0000010000)");
  EXPECT_EQ(w.GetRow(0), nullptr);
}

TEST(Warper, GridAsFineAsTheOutputPixelPasses) {
  // The last size exceeds the cell size of 5 by 5e-13, which Init has to take for rounding noise
  // and accept.
  for (const double ps : {1.0, 5.0, 5.0000000000005}) {
    Fixture f;
    WarpedImageOrtho<uint8_t> w;
    w.SetImageInfo(f.Output(ps));
    EXPECT_TRUE(w.Init(&f.grid, &f.input, nullptr)) << ps << w.GetStatus().ToTextString();
  }
}

TEST(Warper, ShiftCopiesTheInputAndCachesTheBand) {
  Fixture f;
  WarpedImageOrtho<uint8_t> w;
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr)) << w.GetStatus().ToTextString();
  EXPECT_FALSE(w.HasInvalidNodes());
  EXPECT_EQ(w.GetRow(0), nullptr) << "no window yet";
  // The window asked for is a single pixel, yet it does not limit GetRow: the input window is laid
  // out for the whole grid, and all 20 rows are read below.
  ASSERT_TRUE(w.SetWindow(3, 3, 4, 4)) << w.GetStatus().ToTextString();
  EXPECT_TRUE(w.IsSingleWindow());
  // Nodes reach input columns 10..30 (the last node column), margin 1: window 9..31.
  EXPECT_EQ(w.InputWindow(0), 9u);
  EXPECT_EQ(w.InputWindow(1), 31u);
  for (uint32_t i = 0; i < 20; ++i) {
    const uint8_t* row = w.GetRow(i);
    ASSERT_NE(row, nullptr);
    for (uint32_t j = 0; j < 20; ++j) {
      ASSERT_EQ(row[j], f.pixels[(i + 10) * 40 + j + 10]) << i << "," << j;
    }
  }
  const uint8_t* a = w.GetRow(1);
  const uint8_t* b = w.GetRow(2);
  // Rows 1 and 2 lie in band 0, rows 0 to 4, which is drawn in one go. Their distance of 20
  // samples is the row length of the band buffer.
  EXPECT_EQ(b - a, 20) << "rows of one band share the buffer";
  // Row 2 is already drawn, so asking for it again must not read the input.
  const uint64_t reads = f.raster.RowsRead();
  (void)w.GetRow(2);
  EXPECT_EQ(f.raster.RowsRead(), reads);
  const uint8_t* past = w.GetRow(25);
  ASSERT_NE(past, nullptr) << "past the output: the background row";
  EXPECT_EQ(past[0], 0);
}

TEST(Warper, BilinearCopiesPixelsOnTheInputsGridAndInterpolatesBetweenThem) {
  // Input columns j + 10 (a hair either side of it, as a transformer's arithmetic gives), and a
  // quarter of a pixel further: there the value lies between the two columns' values.
  for (const double dx : {9.5, 9.5 + 1e-9, 9.5 - 1e-9, 9.75}) {
    Fixture f(dx);
    WarpBilinearOrtho<uint8_t> w;
    w.SetImageInfo(f.Output());
    ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr)) << w.GetStatus().ToTextString();
    ASSERT_TRUE(w.SetWindow(3, 3, 4, 4)) << w.GetStatus().ToTextString();
    for (uint32_t i = 0; i < 20; ++i) {
      const uint8_t* row = w.GetRow(i);
      ASSERT_NE(row, nullptr);
      for (uint32_t j = 0; j < 20; ++j) {
        const double a = f.pixels[(i + 10) * 40 + j + 10];
        const double b = f.pixels[(i + 10) * 40 + j + 11];
        // The difference is large where the pattern wraps. Output row 2, column 11 lies between
        // the values 250 and 0, so the result is floor(250 - 62.5 + 0.5) = 188.
        const double expected = dx == 9.75 ? std::floor(a + (b - a) * 0.25 + 0.5) : a;
        ASSERT_EQ(row[j], expected) << dx << ": " << i << "," << j;
      }
    }
  }
}

TEST(Warper, InvalidNodeLeavesItsCellsAsBackground) {
  Fixture f;
  // An elevation model marks node (1, 1) invalid.
  std::vector<int32_t> samples(5 * 5, 0);
  // -999 lies just below the smallest valid elevation of -998. The index is row * 5 + column.
  samples[1 * 5 + 1] = -999 * 16384;
  MemoryRaster dem(reinterpret_cast<const unsigned char*>(samples.data()), 5, 5, 1, 32);
  ElevationImage image;
  image.SetInputRaster(&dem, false);
  f.grid.SetElevationImage(&image);
  double minZ = 0;
  // The elevations have to be loaded before the warper's Init, which works out the cell codes from
  // the nodes.
  ASSERT_TRUE(f.grid.LoadElevation(minZ));
  WarpedImageOrtho<uint8_t> w;
  w.SetProperty("BackgroundColor", "7");
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr));
  EXPECT_TRUE(w.HasInvalidNodes());
  EXPECT_FALSE(w.HasNoCoverage());
  // Node (1, 1) is a corner of the four cells (0, 0) to (1, 1), and one invalid corner is enough
  // for code 4.
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(w.CellCode(r, c), 4) << r << "," << c;
  EXPECT_EQ(w.CellCode(2, 2), 0);
  ASSERT_TRUE(w.SetWindow(0, 0, 20, 20));
  const uint8_t* row = w.GetRow(6);  // band 1 (cell height 5), cells 0 and 1 background
  ASSERT_NE(row, nullptr);
  for (uint32_t j = 0; j < 10; ++j) EXPECT_EQ(row[j], 7) << j;
  // Column 12 lies in cell 2, clear of the invalid node, so it shows the input at row 16, column
  // 22.
  EXPECT_EQ(row[12], f.pixels[16 * 40 + 22]);
}

TEST(Warper, CellsStraddlingTheInputsEdgeKeepTheirInsidePixels) {
  // Output column j maps to input column j + 23.2: the cell of output columns 15 to 19 has every
  // corner outside the safe area (beyond column 38), yet columns 15 and 16 map into the input.
  Fixture f;
  // The grid holds a pointer to the transformer, so the new shift applies without setting it
  // again. The first centre at 0.5 goes to 0.5 + 22.7 = 23.2.
  f.shift.dx = 22.7;
  ASSERT_TRUE(f.grid.Init(f.cells));
  WarpedImageOrtho<uint8_t> w;
  w.SetProperty("BackgroundColor", "7");
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr)) << w.GetStatus().ToTextString();
  // Code 4 alone does not mean background. None of this cell's corners is invalid, so its pixels
  // still have to be tested one by one.
  EXPECT_EQ(w.CellCode(0, 3), 4);
  ASSERT_TRUE(w.SetWindow(0, 0, 20, 20)) << w.GetStatus().ToTextString();
  for (uint32_t i = 0; i < 20; ++i) {
    const uint8_t* row = w.GetRow(i);
    ASSERT_NE(row, nullptr);
    // Columns 15 and 16 map to 38.2 and 39.2, which round to the last two input columns. Column 17
    // maps to 40.2, beyond the input, and keeps the background.
    EXPECT_EQ(row[15], f.pixels[(i + 10) * 40 + 38]) << i;
    EXPECT_EQ(row[16], f.pixels[(i + 10) * 40 + 39]) << i;
    EXPECT_EQ(row[17], 7) << i;
  }
}

TEST(Warper, NoValidNodeGivesBackgroundOnly) {
  Fixture f;
  // 40000 is above the largest valid elevation of 35000, so all 25 nodes become invalid.
  std::vector<int32_t> samples(5 * 5, 40000 * 16384);
  MemoryRaster dem(reinterpret_cast<const unsigned char*>(samples.data()), 5, 5, 1, 32);
  ElevationImage image;
  image.SetInputRaster(&dem, false);
  f.grid.SetElevationImage(&image);
  double minZ = 0;
  ASSERT_TRUE(f.grid.LoadElevation(minZ));
  WarpBilinearOrtho<uint8_t> w;
  w.SetProperty("BackgroundColor", "3");
  w.SetProperty("SamplingMethod", "bilinear");
  w.EnableMetadata(true);
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr));
  EXPECT_TRUE(w.HasNoCoverage());
  // Without coverage SetWindow still succeeds, with an empty input window, so the caller gets
  // complete background rows and no error.
  ASSERT_TRUE(w.SetWindow(0, 0, 20, 20));
  EXPECT_EQ(w.GetMetadata().getString("InputImageAoiWindow"), "(0, 0); (0, 0)");
  for (uint32_t i = 0; i < 20; ++i) {
    const uint8_t* row = w.GetRow(i);
    ASSERT_NE(row, nullptr);
    for (uint32_t j = 0; j < 20; ++j) ASSERT_EQ(row[j], 3);
  }
}

TEST(Warper, MetadataOfInitAndWindow) {
  Fixture f;
  WarpBicubicOrtho<uint16_t> w;
  // A constant input should come out unchanged if the kernel weights sum to 1, so the rows can be
  // checked without working out any weights.
  std::vector<uint16_t> px(40 * 40, 1000);
  MemoryRaster raster(reinterpret_cast<const unsigned char*>(px.data()), 40, 40, 1, 16);
  SimpleImage<SimpleRowTraits<uint16_t, QUARLO::Veldra::Global::IBufferAllocator>> input;
  input.SetInputRaster(&raster, false);
  w.SetProperty("SamplingMethod", "BiCubic");
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &input, nullptr));
  EXPECT_EQ(w.GetKernelMargin(), 3u);
  EXPECT_EQ(w.GetKernelTable(), CubicKernelTableHalf());
  EXPECT_EQ(w.GetMetadata().getString("SamplingMethod"), "BiCubic");
  // This counts nodes, not the 4 cells between them.
  EXPECT_EQ(w.GetMetadata().getString("GridNumCols"), "5");
  std::string flags;
  for (const auto& [name, value] : w.GetMetadata().pairs) {
    if (name == "CoverageFlags") flags = value;
  }
  // One line stands for a band of cells and one number for a cell. All are 0, as the nodes reach
  // input columns 10 to 30 and even a margin of 3 stays within the 40.
  EXPECT_EQ(flags, "0 0 0 0 \n0 0 0 0 \n0 0 0 0 \n0 0 0 0 \n");
  ASSERT_TRUE(w.SetWindow(0, 0, 20, 20));
  const uint16_t* row = w.GetRow(10);
  ASSERT_NE(row, nullptr);
  for (uint32_t j = 0; j < 20; ++j) EXPECT_EQ(row[j], 1000) << j;
}

}  // namespace
}  // namespace Kitra

namespace Kitra {
namespace {

// The generic engine over the same grid and input.
using GenericWarp = WarpedImage<uint8_t, CorrectionMapOrtho>;

TEST(GenericEngine, ShiftCopiesTheInput) {
  for (const char* limit : {"", "0.0005"}) {  // whole window, then blocks of cell rows
    Fixture f;
    GenericWarp w;
    w.SetProperty("maxInputBufferSize", limit);
    w.SetImageInfo(f.Output());
    ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr)) << w.GetStatus().ToTextString();
    EXPECT_FALSE(w.IsTinyInput());
    EXPECT_EQ(w.GetRow(0), nullptr);
    // The window covers only the last quarter of the output, but rows from 0 on are requested and
    // must come out complete under both buffer limits.
    ASSERT_TRUE(w.SetWindow(10, 10, 20, 20)) << w.GetStatus().ToTextString();
    for (uint32_t i = 0; i < 20; ++i) {
      const uint8_t* row = w.GetRow(i);
      ASSERT_NE(row, nullptr);
      for (uint32_t j = 0; j < 20; ++j) {
        ASSERT_EQ(row[j], f.pixels[(i + 10) * 40 + j + 10]) << limit << " " << i << "," << j;
      }
    }
    const uint8_t* past = w.GetRow(20);
    ASSERT_NE(past, nullptr);
    EXPECT_EQ(past[0], 0);
  }
}

TEST(GenericEngine, TinyInputIsClampedToTheEdge) {
  Fixture f;
  // Squeeze the 20 x 20 output onto 5 x 5 input pixels at the input's corner (-1 .. 4).
  class Squeeze : public ShiftTransformer {
   public:
    int Forward(Ostrane::GeoTransPointSet* in, Ostrane::GeoTransPointSet* out) override {
      for (uint32_t i = 0; i < in->count; ++i) {
        // Output positions 0 to 20 go to 20 * 0.25 - 1 = 4 at most. y is measured downwards from
        // 100.5, so no separate flip is needed.
        out->points[i].x = (in->points[i].x - 0.5) * 0.25 - 1.0;
        out->points[i].y = (100.5 - in->points[i].y) * 0.25 - 1.0;
      }
      return 1;
    }
  } squeeze;
  f.grid.SetGeoTransformers({&squeeze});
  // 3 x 3 nodes: with a tiny input the four corner cells are drawn with clamping.
  Describe(f.grid, 20, 20, 3, 3);
  // The new node count takes effect only with this Init. It gives 2 x 2 cells of 10 pixels, all of
  // them corner cells.
  ASSERT_TRUE(f.grid.Init(f.cells));
  GenericWarp w;
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr));
  EXPECT_TRUE(w.IsTinyInput());
  ASSERT_TRUE(w.SetWindow(0, 0, 20, 20)) << w.GetStatus().ToTextString();
  const uint8_t* row = w.GetRow(0);
  ASSERT_NE(row, nullptr);
  // Output (0, 0) maps to (-1, -1): clamped to input pixel (0, 0) instead of left as background.
  EXPECT_EQ(row[0], f.pixels[0]);
  EXPECT_EQ(row[8], f.pixels[1]);  // (8 * 0.25 - 1 = 1, -1 -> row 0)
}

TEST(GenericEngine, TooLargeWindowReportsTheRatio) {
  Fixture f;
  GenericWarp w;
  // At 1048576 bytes a unit this is about 10 bytes, less than one row of the input window, so
  // splitting into blocks of cell rows cannot help either.
  w.SetProperty("maxInputBufferSize", "0.00001");
  w.SetImageInfo(f.Output());
  ASSERT_TRUE(w.Init(&f.grid, &f.input, nullptr));
  EXPECT_FALSE(w.SetWindow(0, 0, 20, 20));
  ASSERT_FALSE(w.GetStatus().items.empty());
  EXPECT_EQ(w.GetStatus().items[0].id, 0x1F0Eu);
  // The ratio sets the needed size against the limit, so above 1 means too large. After the failed
  // SetWindow no row may be served.
  EXPECT_GT(w.GetOversizeRatio(), 1.0);
  EXPECT_EQ(w.GetRow(3), nullptr);
}

// ---- Warper rows against a plain reference ----

// Bends the plane: a turn, a scale and a quadratic term, so that the grid's cells all differ.
class BendTransformer : public Ostrane::FGeoTransformers {
 public:
  double x0 = 0, y0 = 0, turn = 0.3, scale = 1.0, bend = 0.0;
  int Forward(Ostrane::GeoTransPointSet* in, Ostrane::GeoTransPointSet* out) override {
    for (uint32_t i = 0; i < in->count; ++i) {
      // y becomes the distance in rows from the first pixel centre, while x keeps its half pixel:
      // the first node comes in as (0.5, 0).
      const double x = in->points[i].x, y = 100.5 - in->points[i].y;  // y counts down
      // Turn and scale alone would give all cells the same steps. The x * y and x * x terms make
      // the steps change between cells, so a mistake in the second differences becomes visible.
      out->points[i].x = x0 + scale * (std::cos(turn) * x - std::sin(turn) * y) + bend * x * y;
      out->points[i].y = y0 + scale * (std::sin(turn) * x + std::cos(turn) * y) + bend * x * x;
    }
    return 1;
  }
  int Inverse(Ostrane::GeoTransPointSet*, Ostrane::GeoTransPointSet*) override { return 0; }
  std::string GetType() const override { return "Bend"; }
};

// The warper under test with its row production state readable.
template <typename W>
struct Exposed : W {
  using W::coverage;
  using W::gridInfo;
  using W::gridLayout;
  using W::inputBands;
  using W::inputData;
  using W::inputRowLength;
  using W::invCellArea;
  using W::invCellHeight;
  using W::invCellWidth;
  using W::kernelTable;
  using W::maxSampleValue;
  using W::nodes;
  using W::outputRowLength;
  using W::phaseOffset;
  using W::windowCols;
  using W::windowOriginX;
  using W::windowOriginY;
  using W::windowRows;
};

// The row production of one band written out plainly from the rules of the warpers (forward
// differences between the corner points, cell codes, column runs, the three pixel steps with
// their fallbacks), into `out` (band rows x output row length, pre-filled with the background).
template <typename T, typename W>
void ReferenceBand(const Exposed<W>& w, int method, uint32_t b, std::vector<T>& out) {
  // R and C count nodes, so bands run from 0 to R - 2 and the last one has its own height.
  const uint32_t R = w.gridInfo.rows, C = w.gridInfo.cols;
  const uint32_t h = b == R - 2 ? w.gridLayout.lastCellHeight : w.gridLayout.cellHeight;
  // Signed, because positions left of or above the window are negative and are compared with these
  // sizes.
  const int32_t W_ = static_cast<int32_t>(w.windowCols), H_ = static_cast<int32_t>(w.windowRows);
  const uint32_t n = w.inputBands;
  // Reads band s at column i, row k of the loaded window, with the bands of a pixel side by side.
  // It does not check the position; that is up to the callers.
  const auto I = [&](int32_t i, int32_t k, uint32_t s) -> double {
    return w.inputData[static_cast<size_t>(k) * w.inputRowLength + static_cast<size_t>(i) * n + s];
  };
  // The 1e-10 lifts positions a hair below a half onto it: 3.4999999999 goes to column 4, not 3. A
  // tested position outside the window writes nothing, which keeps the background.
  const auto nearest = [&](bool tested, double x, double y, T* o) {
    const auto round = [](double v) { return static_cast<int32_t>(std::floor(v + 0.5 + 1e-10)); };
    const int32_t i = round(x), k = round(y);
    if (tested && (k < 0 || k >= H_ || i < 0 || i >= W_)) return;
    for (uint32_t s = 0; s < n; ++s) o[s] = static_cast<T>(I(i, k, s));
  };
  // Clamps before converting, since a double outside the range of T must not be cast. The fraction
  // is cut off, so a caller that wants rounding adds 0.5 first.
  const auto toSample = [](double v) {
    const double lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
    return static_cast<T>(std::trunc(std::max(lo, std::min(hi, v))));
  };
  // Interpolates along the row first, then between the two rows. The comparison with the warper is
  // exact, so the order of the operations counts. Values 10, 20 over 30, 40 at u = v = 0.5 give 15
  // and 35, then 25.5, cut to 25.
  const auto bilinearValue = [&](int32_t fx, int32_t fy, double u, double v, T* o) {
    for (uint32_t s = 0; s < n; ++s) {
      const double p00 = I(fx, fy, s), p01 = I(fx + 1, fy, s);
      const double p10 = I(fx, fy + 1, s), p11 = I(fx + 1, fy + 1, s);
      const double t0 = p00 + (p01 - p00) * u;
      const double t1 = p10 + (p11 - p10) * u;
      o[s] = toSample(t0 + (t1 - t0) * v + 0.5);
    }
  };
  const auto fitsBilinear = [&](int32_t fx, int32_t fy) {
    return fy >= 0 && fx >= 0 && fy + 1 < H_ && fx + 1 < W_;
  };
  // On the last column there is no right-hand neighbour: with 10 columns and x = 9.0, fx + 1 is
  // 10. The fallback to nearest neighbour then keeps pixel 9 instead of leaving background.
  const auto bilinear = [&](bool tested, double x, double y, T* o) {
    const double fx = std::floor(x), fy = std::floor(y);
    if (!tested || fitsBilinear(static_cast<int32_t>(fx), static_cast<int32_t>(fy))) {
      bilinearValue(static_cast<int32_t>(fx), static_cast<int32_t>(fy), x - fx, y - fy, o);
    } else {
      nearest(true, x, y, o);
    }
  };
  const auto bicubic = [&](bool tested, double x, double y, T* o) {
    const int32_t fx = static_cast<int32_t>(std::floor(x)),
                  fy = static_cast<int32_t>(std::floor(y));
    // The kernel reads columns fx - 1 to fx + 2 and the same span of rows. Near the edge the pixel
    // steps down to bilinear, which needs one neighbour to the right and below, and then to
    // nearest neighbour.
    if (tested && !(fy - 1 >= 0 && fx - 1 >= 0 && fy + 2 < H_ && fx + 2 < W_)) {
      if (fitsBilinear(fx, fy)) {
        bilinearValue(fx, fy, x - std::floor(x), y - std::floor(y), o);
      } else {
        nearest(true, x, y, o);
      }
      return;
    }
    // The fraction is cut to one of 32 phases: 0.26 * 32 = 8.32 selects phase 8. The limit of 31
    // is needed because a tiny negative x, such as -1e-17, gives a fraction that rounds to 1.0 and
    // would read past the table.
    const int ix = std::min(31, static_cast<int>((x - std::floor(x)) * 32.0));
    const int iy = std::min(31, static_cast<int>((y - std::floor(y)) * 32.0));
    const double* wx = w.kernelTable + 4 * ix;
    const double* wy = w.kernelTable + 4 * iy;
    for (uint32_t s = 0; s < n; ++s) {
      double value = 0.0;
      for (int r = 0; r < 4; ++r) {
        double sum = 0.0;
        for (int c = 0; c < 4; ++c) sum += wx[c] * I(fx - 1 + c, fy - 1 + r, s);
        value += wy[r] * sum;
      }
      // Kernel results can overshoot, so they are held between 0 and maxSampleValue. This also
      // turns negative results of signed samples into 0. Unlike bilinear, no 0.5 is added before
      // the cut.
      value = std::max(0.0, std::min(w.maxSampleValue, value));
      o[s] = toSample(value);
    }
  };
  // Subtracted from the window origin below, this raises bicubic positions by phaseOffset before
  // their fractions are cut to a phase.
  const double shift = method == 2 ? w.phaseOffset : 0.0;
  for (uint32_t c = 0; c + 1 < C; ++c) {
    const uint32_t cw = c == C - 2 ? w.gridLayout.lastCellWidth : w.gridLayout.cellWidth;
    const int32_t code = w.coverage[b][c];
    // Cells with a code outside 0 to 4 are not drawn and keep the background already in the
    // buffer.
    if (code < 0 || code > 4) continue;
    const Point &n00 = w.nodes[b][c], &n01 = w.nodes[b][c + 1];
    const Point &n10 = w.nodes[b + 1][c], &n11 = w.nodes[b + 1][c + 1];
    // Of the code 4 cells only those with an invalid corner are skipped; the others may cross the
    // input's edge and are drawn with tests. The exact comparison works because -2.0 is a mark put
    // there, not a computed position.
    if (code == 4 && (n00.x == -2.0 || n01.x == -2.0 || n10.x == -2.0 || n11.x == -2.0)) continue;
    const double ox = w.windowOriginX - shift, oy = w.windowOriginY - shift;
    double x0 = n00.x - ox, y0 = n00.y - oy;
    // sx and sy move the left edge by one output row. The same inverse cell sizes serve all cells,
    // including the shorter last ones.
    const double sx = ((n10.x - ox) - x0) * w.invCellHeight;
    const double sy = ((n10.y - oy) - y0) * w.invCellHeight;
    double dx = ((n01.x - ox) - x0) * w.invCellWidth;
    double dy = ((n01.y - oy) - y0) * w.invCellWidth;
    // The change of the column step from one row to the next. With a cell of 5 x 5, a top edge 5
    // long and a bottom edge 10 long, dx is 1 and ddx is 10 / 25 - 1 / 5 = 0.2, so after 5 rows dx
    // has reached 2.
    const double ddx = ((n11.x - ox) - (n10.x - ox)) * w.invCellArea - dx * w.invCellHeight;
    const double ddy = ((n11.y - oy) - (n10.y - oy)) * w.invCellArea - dy * w.invCellHeight;
    for (uint32_t r = 0; r < h; ++r) {
      T* row = out.data() + static_cast<size_t>(r) * w.outputRowLength +
               static_cast<size_t>(c) * w.gridLayout.cellWidth * n;
      int32_t kStart = 0, kEnd = static_cast<int32_t>(cw);
      const bool tested = code != 0;
      if (tested) {
        // Finds the steps k for which v0 + k * d lies in [-0.5, size - 0.5). With v0 = -3, d = 1
        // and size 40 this gives 3 up to but not including 43. A negative d swaps the two bounds,
        // hence min and max. A movement of at most 0.1 over the cell counts as none, which avoids
        // dividing by almost zero.
        const auto run = [&](double d, double v0, double size, int32_t& a, int32_t& e) {
          if (std::fabs(cw * d) <= 0.1) {
            const bool in = v0 >= -0.5 && v0 < size - 0.5;
            a = in ? 0 : INT32_MAX;
            e = in ? INT32_MAX : 0;
            return;
          }
          const int32_t p = static_cast<int32_t>(std::ceil((size - 0.5 - v0) / d));
          const int32_t q = static_cast<int32_t>(std::ceil((-0.5 - v0) / d));
          a = std::min(p, q);
          e = std::max(p, q);
        };
        int32_t xs, xe, ys, ye;
        run(dx, x0, W_, xs, xe);
        run(dy, y0, H_, ys, ye);
        // A pixel must be inside in both directions, so the two runs are intersected and cut to
        // the cell. An empty run starts at INT32_MAX or at least not before its end, and the loop
        // below then draws nothing.
        kStart = std::max({xs, ys, 0});
        kEnd = std::min({xe, ye, static_cast<int32_t>(cw)});
        if (kEnd < 1) kEnd = 0;
      }
      // Jumps to the first inside pixel by one multiplication and adds steps from there.
      // Multiplying for each pixel instead would round differently from repeated adding and could
      // spoil the exact comparison.
      double x = x0 + kStart * dx, y = y0 + kStart * dy;
      for (int32_t k = kStart; k < kEnd; ++k) {
        T* o = row + static_cast<size_t>(k) * n;
        if (method == 0) nearest(tested, x, y, o);
        if (method == 1) bilinear(tested, x, y, o);
        if (method == 2) bicubic(tested, x, y, o);
        x += dx;
        y += dy;
      }
      // The edge and the steps advance even when the row drew nothing; otherwise the rows further
      // down the cell would be displaced.
      x0 += sx;
      y0 += sy;
      dx += ddx;
      dy += ddy;
    }
  }
}

template <typename T>
void CheckWarperAgainstReference(int method, uint32_t bands, const BendTransformer& bend,
                                 bool split) {
  // Types, methods, band counts, mappings and buffer limits combine to 180 runs of this function,
  // so a failure has to name its own.
  SCOPED_TRACE(testing::Message() << "bits " << 8 * sizeof(T) << " method " << method << " bands "
                                  << bands << " turn " << bend.turn
                                  << (split ? " windows per group" : ""));
  constexpr uint32_t kCols = 41, kRows = 70;  // input
  std::vector<T> pixels(static_cast<size_t>(kCols) * kRows * bands);
  // A fixed seed for a given band count, so a failing run can be repeated. The unsigned arithmetic
  // wraps as intended.
  uint32_t random = 12345 + bands;
  for (size_t i = 0; i < pixels.size(); ++i) {
    random = random * 1664525u + 1013904223u;
    // Mostly smooth, with full-range jumps so that bicubic results overshoot both ways.
    const double v = (i % 7 == 0) ? (random >> 31) : 0.5 + 0.4 * std::sin(i * 0.37);
    // Four-byte samples are spread from -2e9 to 2e9, within the signed range and on both sides of
    // zero. Narrower ones run from 0 to the type's maximum.
    pixels[i] =
        static_cast<T>(sizeof(T) == 4 ? (v - 0.5) * 4.0e9 : v * std::numeric_limits<T>::max());
  }
  MemoryRaster raster(reinterpret_cast<const unsigned char*>(pixels.data()), kCols, kRows, bands,
                      8 * sizeof(T));
  SimpleImage<SimpleRowTraits<T, QUARLO::Veldra::Global::IBufferAllocator>> input;
  input.SetInputRaster(&raster, false);
  CorrectionMapOrtho grid;
  // 37 x 62 output pixels in cells of 8 x 7 (the last ones smaller).
  Describe(grid, 37, 62, 5, 9);
  // A copy, because the grid takes pointers to transformers it may modify and the parameter is
  // const.
  BendTransformer transformer = bend;
  ASSERT_TRUE(grid.SetGeoTransformers({&transformer}));
  GridCellInfo cells;
  cells.ulX = 0.5;
  cells.ulY = 100.5;
  ASSERT_TRUE(grid.Init(cells)) << grid.GetStatus().ToTextString();
  static const char* const kMethods[] = {"nearest", "bilinear", "bicubic"};
  Status status;
  std::unique_ptr<WarpedImageOrtho<T>> made;
  // All three exist, but only the one chosen below is initialised. Separate objects keep their
  // exact types, which the comparison needs to read their state.
  Exposed<WarpedImageOrtho<T>> nearestWarper;
  Exposed<WarpBilinearOrtho<T>> bilinearWarper;
  Exposed<WarpBicubicOrtho<T>> bicubicWarper;
  WarpedImageOrtho<T>* w = method == 0   ? static_cast<WarpedImageOrtho<T>*>(&nearestWarper)
                           : method == 1 ? static_cast<WarpedImageOrtho<T>*>(&bilinearWarper)
                                         : static_cast<WarpedImageOrtho<T>*>(&bicubicWarper);
  w->SetProperty("SamplingMethod", kMethods[method]);
  w->SetProperty("BackgroundColor", "5");
  if (split) {
    // Room for a band's input window but not the whole input: windows are loaded per group.
    const double whole = static_cast<double>(kCols) * kRows * bands * sizeof(T);
    char limit[32];
    // For one band of bytes the input has 41 * 70 = 2870 bytes, and 0.7 of that is a limit of
    // about 2009 bytes, written in units of 1048576.
    std::snprintf(limit, sizeof(limit), "%.10g", whole * 0.7 / 1048576.0);
    w->SetProperty("maxInputBufferSize", limit);
  }
  SimpleImageInfo output;
  output.cols = 37;
  output.rows = 62;
  output.bands = bands;
  output.pixelSizeX = output.pixelSizeY = 1.0;
  w->SetImageInfo(output);
  ASSERT_TRUE(w->Init(&grid, &input, nullptr)) << w->GetStatus().ToTextString();
  ASSERT_TRUE(w->SetWindow(0, 0, 37, 62)) << w->GetStatus().ToTextString();
  std::vector<int> codes(5, 0);
  // The background row (rows past the output are served from it).
  const T* background = w->GetRow(1000);
  ASSERT_NE(background, nullptr);
  const auto compare = [&](auto& exposed) {
    // The codes index five counters, so they must lie in 0 to 4 here. The totals are checked at
    // the end to make sure that the mapping exercised the different paths.
    for (uint32_t r = 0; r + 1 < exposed.gridInfo.rows; ++r)
      for (uint32_t c = 0; c + 1 < exposed.gridInfo.cols; ++c) ++codes[exposed.coverage[r][c]];
    const uint32_t ch = exposed.gridLayout.cellHeight;
    for (uint32_t b = 0; b + 1 < exposed.gridInfo.rows; ++b) {
      // This call has to come before ReferenceBand, which reads the loaded samples and the window
      // origin from the warper. With split windows they would otherwise still belong to an earlier
      // band.
      const T* first = w->GetRow(b * ch);  // produces band b and loads its input window
      ASSERT_NE(first, nullptr);
      const uint32_t h = b + 2 == exposed.gridInfo.rows ? exposed.gridLayout.lastCellHeight : ch;
      // Rows are outputRowLength apart, in line with how ReferenceBand addresses them. Only the
      // first 37 * bands samples of a row are compared.
      std::vector<T> expected(static_cast<size_t>(h) * exposed.outputRowLength);
      for (uint32_t r = 0; r < h; ++r) {
        std::copy(background, background + 37 * bands,
                  expected.begin() + static_cast<ptrdiff_t>(r) * exposed.outputRowLength);
      }
      ReferenceBand<T>(exposed, method, b, expected);
      for (uint32_t r = 0; r < h; ++r) {
        const T* row = w->GetRow(b * ch + r);
        for (uint32_t i = 0; i < 37 * bands; ++i) {
          // Exact equality, so even a difference of one in the last step of rounding fails.
          ASSERT_EQ(row[i], expected[static_cast<size_t>(r) * exposed.outputRowLength + i])
              << "row " << b * ch + r << " sample " << i;
        }
      }
    }
  };
  if (method == 0) compare(nearestWarper);
  if (method == 1) compare(bilinearWarper);
  if (method == 2) compare(bicubicWarper);
  // The mapping leaves cells inside, across the edge and outside the input.
  EXPECT_GT(codes[0], 0);
  EXPECT_GT(codes[1] + codes[2] + codes[3], 0);
}

TEST(Warper, RowsMatchThePlainReference) {
  // Into the input from its upper left (cells of every code), turned, scaled down and bent.
  BendTransformer turned;
  turned.x0 = 6.3;
  turned.y0 = -4.1;
  turned.turn = 0.3;
  turned.scale = 0.97;
  turned.bend = 0.002;
  // Starts from the first mapping and keeps its bend; the opposite turn and a scale above 1 take
  // steps of more than an input pixel.
  BendTransformer upscaled = turned;
  upscaled.turn = -0.2;
  upscaled.scale = 1.21;
  upscaled.x0 = 12.0;
  upscaled.y0 = 2.7;
  for (const BendTransformer& bend : {turned, upscaled}) {
    for (int method = 0; method < 3; ++method) {
      for (uint32_t bands : {1u, 2u, 3u, 4u, 5u}) {
        // The whole input window, and windows loaded per band group (a small input buffer).
        for (bool split : {false, true}) {
          CheckWarperAgainstReference<uint8_t>(method, bands, bend, split);
          CheckWarperAgainstReference<uint16_t>(method, bands, bend, split);
          CheckWarperAgainstReference<int32_t>(method, bands, bend, split);
        }
      }
    }
  }
}

}  // namespace
}  // namespace Kitra

namespace Kitra {
namespace {

// A run drawn at once gives what its pixels drawn one by one give, for the runs that may be
// copied whole (one pixel a step along an input row) and those beside them: positions on and just
// off the pixel centres and the nearest-neighbour edges, steps just off one, runs to the buffer's
// edge and past it, one and three bands, on the tested and the untested path.
TEST(WarperRuns, DrawnAtOnceAsPixelByPixel) {
  constexpr int32_t kW = 40, kH = 6;
  struct Case {
    double x, y, dx, dy;
    int32_t count;
  } cases[] = {
      {3.0, 2.0, 1.0, 0.0, 20},           // on the centres
      {3.0000004, 2.0, 1.0, 0.0, 20},     // within the centre tolerance
      {2.9999996, 2.0, 1.0, 0.0, 20},     // the same, below
      {3.25, 2.0, 1.0, 0.0, 20},          // between centres
      {3.0, 2.25, 1.0, 0.0, 20},          // between rows
      {3.5, 2.0, 1.0, 0.0, 20},           // on the nearest-neighbour edges
      {3.4999999999, 2.0, 1.0, 0.0, 20},  // within 1e-10 below them
      {3.4999995, 2.0, 1.0, 0.0, 20},     // close below them
      {3.5000005, 2.0, 1.0, 0.0, 20},     // close above them
      {3.0, 1.5, 1.0, 0.0, 20},           // on a row edge
      {3.0, 2.0, 1.0000001, 0.0, 30},     // a step just over a pixel
      {3.0, 2.0, 1.0, 1e-9, 30},          // a step just off the row
      {0.0, 0.0, 1.0, 0.0, 39},           // from the first pixel to the last but one
      {0.0, 0.0, 1.0, 0.0, 40},           // to the last (its neighbourhood leaves the buffer)
      {-0.4, 5.0, 1.0, 0.0, 40},          // the last row
      {-3.0, 2.0, 1.0, 0.0, 10},          // starting before the buffer
      {30.0, 2.0, 1.0, 0.0, 15},          // ending past it
  };
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  // From one sample to the next the value moves by 37 or 38 modulo 251, so neighbouring samples
  // differ and a copy shifted by one pixel is caught.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>((i * 37 + i / 7) % 251);
  // The band count is a template argument of the view, so it arrives as the type of a tag and not
  // as a value.
  const auto check = [&](const auto& kernel, const char* name, auto bandsTag) {
    constexpr uint32_t kBands = decltype(bandsTag)::value;
    // With one band the view covers only the first third of the array; the row length follows the
    // band count.
    const InputView<uint8_t, kBands> in{pixels.data(), static_cast<size_t>(kW) * kBands, kBands, kW,
                                        kH};
    for (const Case& c : cases) {
      // Filled with 7 so that pixels left undrawn take part in the comparison: the run from x = -3
      // must leave its first three pixels at 7 both ways.
      std::vector<uint8_t> once(static_cast<size_t>(c.count) * kBands, 7);
      std::vector<uint8_t> each(once);
      DrawRun<true>(kernel, in, c.x, c.y, c.dx, c.dy, c.count, once.data());
      // Positions are added up step by step, so small errors in a step grow along the run:
      // 1.0000001 is off by about 0.000003 after 30 steps.
      double x = c.x, y = c.y;
      for (int32_t k = 0; k < c.count; ++k, x += c.dx, y += c.dy) {
        kernel.template Pixel<true>(in, x, y, each.data() + static_cast<size_t>(k) * kBands);
      }
      EXPECT_EQ(once, each) << name << " bands " << kBands << " at " << c.x << "," << c.y
                            << " step " << c.dx << "," << c.dy << " count " << c.count;
      // The untested path, where the whole run lies in the buffer with its neighbourhoods.
      if (c.x >= 0 && c.y >= 0 && c.x + c.dx * c.count + 1 < kW - 1 && c.y + 1 < kH - 1) {
        // The untested path checks no bounds, hence the condition above. The run from 0 with 39
        // pixels is left out by it, as 0 + 39 + 1 is not below 39. Its result must equal that of
        // the tested path.
        std::vector<uint8_t> untested(once.size(), 7);
        DrawRun<false>(kernel, in, c.x, c.y, c.dx, c.dy, c.count, untested.data());
        EXPECT_EQ(untested, each) << name << " untested at " << c.x << "," << c.y;
      }
    }
  };
  // One band and three bands are both run, because the offset of a pixel in the row depends on the
  // band count.
  check(NearestKernel{}, "nearest", std::integral_constant<uint32_t, 1>{});
  check(NearestKernel{}, "nearest", std::integral_constant<uint32_t, 3>{});
  check(BilinearKernel{}, "bilinear", std::integral_constant<uint32_t, 1>{});
  check(BilinearKernel{}, "bilinear", std::integral_constant<uint32_t, 3>{});
}

}  // namespace
}  // namespace Kitra
