// Tests of the raster value records: copies are deep and independent, flags copy as six bytes.
#include "rasterprocess/raster_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace QUARLO::Veldra::Pixmor {
namespace {

// `parts` holds the index of each ring's first point: points 0 to 4 form the first ring, points 5
// to 8 the second. Point 0 has x = 0, which the independence test relies on.
Polygon TwoRings() {
  // Rings of 5 and 4 points.
  Polygon polygon;
  polygon.parts = {0, 5};
  for (int i = 0; i < 9; ++i) polygon.points.push_back(Point{double(i), double(-i), 0.0});
  return polygon;
}

TEST(RasterRecordsTest, NewRecordsAreEmpty) {
  // A const object without an initialiser compiles only while its type supplies its own defaults,
  // so these declarations check that as well as the values.
  const Point point;
  EXPECT_EQ(point.x, 0.0);
  EXPECT_EQ(point.y, 0.0);
  EXPECT_EQ(point.z, 0.0);
  const RasterInfo info;
  EXPECT_EQ(info.rows, 0u);
  EXPECT_EQ(info.cols, 0u);
  EXPECT_EQ(info.pixelSizeX, 0.0);
  EXPECT_TRUE(info.footprint.points.empty());
  EXPECT_TRUE(info.footprint.parts.empty());
  const Aoi aoi;
  EXPECT_TRUE(aoi.srs.empty());
  EXPECT_TRUE(aoi.area.points.empty());
  EXPECT_EQ(aoi.clientProperties.Size(), 0u);
}

TEST(RasterRecordsTest, PolygonOfTwoRings) {
  const Polygon polygon = TwoRings();
  EXPECT_EQ(polygon.parts, (std::vector<uint32_t>{0, 5}));
  EXPECT_EQ(polygon.points.size(), 9u);
}

TEST(RasterRecordsTest, AssignedRasterInfoIsIndependentOfItsSource) {
  RasterInfo source;
  source.rows = 10;
  source.cols = 20;
  source.bands = 3;
  source.bitsPerBand = 16;
  source.colorSpace = kColorSpaceRgb;
  source.pixelCode = 4;
  source.XMin = 1.5;
  source.YMax = 9.5;
  source.footprint = TwoRings();
  RasterInfo copy;
  // Declaring first and assigning afterwards exercises the assignment operator; a declaration with
  // an initialiser would call the copy constructor instead.
  copy = source;
  EXPECT_EQ(copy.footprint.parts, source.footprint.parts);
  EXPECT_EQ(copy.footprint.points.size(), 9u);
  EXPECT_EQ(copy.rows, 10u);
  EXPECT_EQ(copy.colorSpace, kColorSpaceRgb);
  EXPECT_EQ(copy.pixelCode, 4u);
  // One element is changed and one list grows. With shared storage the source would show x = 100
  // or three parts.
  copy.footprint.points[0].x = 100.0;
  copy.footprint.parts.push_back(7);
  EXPECT_EQ(source.footprint.points[0].x, 0.0);
  EXPECT_EQ(source.footprint.parts.size(), 2u);
}

TEST(RasterRecordsTest, AoiCopyKeepsBothSizePairsAndItsOwnProperties) {
  Aoi source;
  // The four sizes all differ, so a copy that mixes up the two pairs or drops one is noticed.
  source.columns = 100;
  source.rows = 50;
  source.imageColumns = 300;
  source.imageRows = 150;
  source.srs = "<Srs/>";
  source.area = TwoRings();
  source.sizeFactor = 2.5;
  source.clientProperties["ClientProperties/EnablePooling"] = "True";
  // This takes the copy constructor; `assigned` further down takes the assignment operator, so
  // both ways of copying are covered.
  Aoi copy(source);
  EXPECT_EQ(copy.columns, 100u);
  EXPECT_EQ(copy.rows, 50u);
  EXPECT_EQ(copy.imageColumns, 300u);
  EXPECT_EQ(copy.imageRows, 150u);
  EXPECT_EQ(copy.srs, "<Srs/>");
  EXPECT_EQ(copy.sizeFactor, 2.5);
  // The lookup uses another letter case than the key was stored with and must still find the
  // value.
  EXPECT_EQ(copy.clientProperties.GetValue("clientproperties/enablepooling"), "True");
  // Writing to the copy must leave the source at "True", and clearing the copy's points must leave
  // the source its 9.
  copy.clientProperties["ClientProperties/EnablePooling"] = "False";
  copy.area.points.clear();
  EXPECT_EQ(source.clientProperties.GetValue("ClientProperties/EnablePooling"), "True");
  EXPECT_EQ(source.area.points.size(), 9u);
  Aoi assigned;
  assigned = source;
  EXPECT_EQ(assigned.imageRows, 150u);
  EXPECT_EQ(assigned.area.parts, (std::vector<uint32_t>{0, 5}));
}

TEST(RasterRecordsTest, ModifierFlagsCopyAsSixBytes) {
  ProcessModifierFlags flags;
  flags.flag2 = 1;
  flags.flag6 = 1;
  const ProcessModifierFlags copy = flags;
  unsigned char bytes[6];
  // Reading the record as raw bytes needs six one-byte fields in order without padding: flag2
  // lands in byte 1 and flag6 in byte 5.
  std::memcpy(bytes, &copy, sizeof(bytes));
  const unsigned char expected[6] = {0, 1, 0, 0, 0, 1};
  EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
}

TEST(RasterRecordsTest, ColorSpaceTexts) {
  EXPECT_STREQ(ColorSpaceText(0), "Gray");
  EXPECT_STREQ(ColorSpaceText(1), "RGB");
  EXPECT_STREQ(ColorSpaceText(2), "CMYK");
  EXPECT_STREQ(ColorSpaceText(5), "HSI");
  EXPECT_STREQ(ColorSpaceText(7), "Paletted");
  EXPECT_STREQ(ColorSpaceText(255), "Unknown");
  // Code 3 has no name of its own and gets the same text as 255.
  EXPECT_STREQ(ColorSpaceText(3), "Unknown");
}

}  // namespace
}  // namespace QUARLO::Veldra::Pixmor
