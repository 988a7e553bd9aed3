/*
 * Pins down the arithmetic behind tiles and overviews: tile sizes with overlap, the list of
 * overview pixel sizes, pixel counts, and the text form of a tile source. Every case calls
 * TileLayout directly with plain numbers or strings, so no service or raster is needed. Input that
 * cannot give a layout, a level list or a source must come back as an empty optional, while the
 * pixel counts answer such input with 0 and the pyramid with an empty list.
 */
#include "editor/tile_layout.h"

#include <gtest/gtest.h>

namespace Editora {
namespace {

TEST(TileLayoutTest, TileSizesLeaveTheOverlapOutOfTheTile) {
  const struct {
    // The overlap is taken off twice before scaling: 100 x 50 pixels of size 2 with overlap 10
    // give (100 - 20) x 2 = 160 by (50 - 20) x 2 = 60. The margin is half the overlap in map
    // units, here 10 x 2 / 2 = 10.
    int64_t cols, rows;
    double overlap, unitPixelSize;
    // False where no tile is left: 16 columns with overlap 8 leave 16 - 16 = 0, so being equal to
    // twice the overlap is already refused.
    bool valid;
    double width, height, margin;
  } cases[] = {
      // 256 x 256 pixels of 1 m with 8 pixels of overlap: tiles of 240 m, cells of 248 m.
      {256, 256, 8, 1.0, true, 240, 240, 4},
      {100, 50, 10, 2.0, true, 160, 60, 10},
      {4000, 4000, 0, 0.5, true, 2000, 2000, 0},
      {512, 256, 0.5, 4.0, true, 2044, 1020, 1},
      // Columns or rows not above twice the overlap, a negative overlap, no pixel size.
      {16, 100, 8, 1.0, false, 0, 0, 0},
      {100, 15, 8, 1.0, false, 0, 0, 0},
      {256, 256, -1, 1.0, false, 0, 0, 0},
      {256, 256, 8, 0.0, false, 0, 0, 0},
      {256, 256, 8, -1.0, false, 0, 0, 0},
      {0, 256, 0, 1.0, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " overlap " << c.overlap);
    const std::optional<TileSize> size =
        TileLayout::ForPixels(c.cols, c.rows, c.overlap, c.unitPixelSize);
    ASSERT_EQ(size.has_value(), c.valid);
    // A refused layout has no numbers to compare, and the check above has made sure that the
    // refusal was expected.
    if (!size) continue;
    EXPECT_DOUBLE_EQ(size->width, c.width);
    EXPECT_DOUBLE_EQ(size->height, c.height);
    EXPECT_DOUBLE_EQ(size->margin, c.margin);
    // Neighbouring cells (tile + margin on both sides) overlap by the overlap pixels.
    EXPECT_DOUBLE_EQ(2 * size->margin, c.overlap * c.unitPixelSize);
  }
}

TEST(TileLayoutTest, OverviewLevelsStopAtAHundredPixelsOfTheNextLevel) {
  const auto meters = [](double p) { return p; };
  // A geographic service: one degree of the equator is 111319.49 m.
  const auto degrees = [](double p) { return p / 111319.490793; };
  const struct {
    const char* name;
    // Levels start at base x factor and grow by the factor while the width covers more than 100
    // pixels of the level. For 100000 m, 810 still gives 123 pixels and is kept, but 2430 gives
    // 41. At 300 m with factor 3 the first level gives exactly 100 and is dropped.
    double width, base, factor;
    // Turns a pixel size in metres into the unit of the width. The levels themselves stay in
    // metres, which is why the one degree case expects the same 30 to 810 as the 100 km case.
    std::function<double(double)> units;
    // Tells bad input, which gives no value, from a raster too small for overviews, which gives a
    // valid but empty list.
    bool valid;
    std::vector<double> levels;
  } cases[] = {
      // 100000 / (810 x 3) = 41 ends the loop.
      {"100 km, 10 m, factor 3", 100000, 10, 3, meters, true, {30, 90, 270, 810}},
      // 640 / 2 = 320, 640 / 4 = 160, 640 / 8 = 80.
      {"640 m, 1 m, factor 2", 640, 1, 2, meters, true, {2, 4}},
      {"250 m, 1 m, factor 3: no level", 250, 1, 3, meters, true, {}},
      {"exactly 100 pixels of the next level: no level", 300, 1, 3, meters, true, {}},
      {"one degree, 10 m, factor 3", 1, 10, 3, degrees, true, {30, 90, 270, 810}},
      {"factor 1 never ends", 1000, 1, 1, meters, false, {}},
      {"factor below 1", 1000, 1, 0.5, meters, false, {}},
      {"no base pixel size", 1000, 0, 3, meters, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto levels = TileLayout::OverviewLevels(c.width, c.base, c.factor, c.units);
    ASSERT_EQ(levels.has_value(), c.valid);
    if (!levels) continue;
    // The lengths must agree before the loop, which indexes both lists.
    ASSERT_EQ(levels->size(), c.levels.size());
    for (size_t i = 0; i < c.levels.size(); ++i) EXPECT_DOUBLE_EQ((*levels)[i], c.levels[i]);
  }
}

TEST(TileLayoutTest, PixelSizePyramidHasFiveLevels) {
  const struct {
    double base, factor;
    // The base size itself is the first level, unlike in the overview levels: 2 with factor 3
    // gives 2, 6, 18, 54, 162. Factor 0 gives no sizes.
    std::vector<double> sizes;
  } cases[] = {{2, 3, {2, 6, 18, 54, 162}}, {0.5, 2, {0.5, 1, 2, 4, 8}}, {2, 0, {}}};
  for (const auto& c : cases) {
    const std::vector<double> sizes = TileLayout::PixelSizePyramid(c.base, c.factor);
    ASSERT_EQ(sizes.size(), c.sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_DOUBLE_EQ(sizes[i], c.sizes[i]);
  }
}

TEST(TileLayoutTest, PixelCounts) {
  const struct {
    double length, pixelSize;
    // Halves round to the even neighbour: 2.5 becomes 2 but 3.5 becomes 4, and 10 / 4 and 14 / 4
    // behave the same. A negative length or a pixel size of 0 counts as 0 pixels in both columns.
    uint64_t rounded, truncated;
  } cases[] = {
      {240, 1, 240, 240},   {2.5, 1, 2, 2}, {3.5, 1, 4, 3}, {10, 4, 2, 2},  {14, 4, 4, 3},
      {239.6, 1, 240, 239}, {0, 1, 0, 0},   {-5, 1, 0, 0},  {100, 0, 0, 0}, {3000, 1, 3000, 3000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TileLayout::RoundedPixels(c.length, c.pixelSize), c.rounded) << c.length;
    EXPECT_EQ(TileLayout::TruncatedPixels(c.length, c.pixelSize), c.truncated) << c.length;
  }
  // A raster overview with factor 3 of a 3000 x 2000 raster: 1000 x 666.
  EXPECT_EQ(TileLayout::OverviewPixels(3000, 3), 1000u);
  // 2000 / 3 = 666.67 is cut, not rounded, and a factor of 0 gives 0 pixels.
  EXPECT_EQ(TileLayout::OverviewPixels(2000, 3), 666u);
  EXPECT_EQ(TileLayout::OverviewPixels(2000, 0), 0u);
}

TEST(TileLayoutTest, SourceStringsRoundTrip) {
  const TileSource source{
      "C:\\Service\\DT\\2612171208000010000.tif", 1.5, "TIFF", "Bilinear", "LZW", "75", "256"};
  const std::string text = TileLayout::FormatSource(source);
  // Seven fields joined by bars in a fixed order, with the pixel size written to twelve decimals.
  EXPECT_EQ(text,
            "C:\\Service\\DT\\2612171208000010000.tif|1.500000000000|TIFF|Bilinear|LZW|75|256");
  const std::optional<TileSource> parsed = TileLayout::ParseSource(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->outputPath, source.outputPath);
  EXPECT_DOUBLE_EQ(parsed->pixelSize, 1.5);
  EXPECT_EQ(parsed->formatName, "TIFF");
  EXPECT_EQ(parsed->samplingMethod, "Bilinear");
  EXPECT_EQ(parsed->compressionMethod, "LZW");
  EXPECT_EQ(parsed->compressionQuality, "75");
  EXPECT_EQ(parsed->tileSize, "256");

  const struct {
    const char* text;
    // Six fields are enough, since the tile size at the end may be left out, but five are not.
    // Text fields may be empty, whereas the pixel size must be a number other than 0.
    bool valid;
  } cases[] = {{"a.tif|2|TIFF|Nearest|None|0", true},
               {"a.tif|2|||||", true},
               {"a.tif|0|TIFF|Nearest|None|0", false},
               {"a.tif|0.0|TIFF|Nearest|None|0", false},
               {"a.tif|x|TIFF|Nearest|None|0", false},
               {"a.tif|2|TIFF|Nearest|None", false},
               {"a.tif", false},
               {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(TileLayout::ParseSource(c.text).has_value(), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace Editora
