/*
 * Exercises the polygon buffers with one two-ring polygon. The first test sizes, saves and loads
 * it and compares each coordinate, then repeats this for an empty polygon. The second damages
 * copies of a good buffer, one field or length at a time, and expects each load to fail with a
 * single status item and an emptied polygon.
 */
#include "outside_raster/pixmor/shape_converter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace QUARLO::Veldra::Pixmor {
namespace {

// Two closed rings of five points, each repeating its first point at the end. The second starts at
// index 5, and the saved buffer takes 256 bytes.
Polygon TwoRings() {
  Polygon p;
  p.parts = {0, 5};
  p.points = {{0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}, {0, 10, 0},
              {2, 2, 1},  {8, 2, 1},   {8, 8, 1},  {2, 8, 1}, {2, 2, 1}};
  return p;
}

void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(ShapeConverterTest, RoundTrip) {
  const Polygon p = TwoRings();
  uint32_t size = 0;
  ASSERT_TRUE(IShapeConverter::SavePolygonToBuffer(p, nullptr, &size, nullptr));
  EXPECT_EQ(size, 8u + 2 * 4 + 10 * 24);
  EXPECT_EQ(size, IShapeConverter::PolygonBufferSize(p));
  std::vector<uint8_t> buffer(size);
  // size still holds the 256 stored by the sizing call and now serves as the capacity.
  ASSERT_TRUE(IShapeConverter::SavePolygonToBuffer(p, buffer.data(), &size, nullptr));
  Polygon back;
  GeneralUtilityLib::Status status;
  ASSERT_TRUE(IShapeConverter::LoadPolygonFromBuffer(buffer.data(), size, back, status));
  EXPECT_EQ(back.parts, p.parts);
  ASSERT_EQ(back.points.size(), p.points.size());
  for (size_t i = 0; i < p.points.size(); ++i) {
    EXPECT_EQ(back.points[i].x, p.points[i].x);
    EXPECT_EQ(back.points[i].y, p.points[i].y);
    EXPECT_EQ(back.points[i].z, p.points[i].z);
  }
  // An empty polygon is eight bytes and comes back empty.
  size = 0;
  ASSERT_TRUE(IShapeConverter::SavePolygonToBuffer(Polygon(), buffer.data(), &size, nullptr) ==
              false);  // capacity 0 is too small
  // The refused save has stored the needed 8, which is the capacity the next save relies on.
  EXPECT_EQ(size, 8u);
  ASSERT_TRUE(IShapeConverter::SavePolygonToBuffer(Polygon(), buffer.data(), &size, nullptr));
  ASSERT_TRUE(IShapeConverter::LoadPolygonFromBuffer(buffer.data(), 8, back, status));
  EXPECT_TRUE(back.points.empty());
}

TEST(ShapeConverterTest, BuffersThatAreNotPolygonsAreRefused) {
  const Polygon p = TwoRings();
  uint32_t size = IShapeConverter::PolygonBufferSize(p);
  std::vector<uint8_t> good(size);
  ASSERT_TRUE(IShapeConverter::SavePolygonToBuffer(p, good.data(), &size, nullptr));
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    uint32_t size;
  } cases[] = {
      {"short", good, 7},
      {"one byte less", good, size - 1},
      {"point count too large", good, size},
      {"part count huge", good, size},
      {"first part not 0", good, size},
      {"parts not increasing", good, size},
  };
  // Offset 0 is the part count, 4 the point count, 8 and 12 the two part starts. Eleven points
  // would need 280 bytes where the buffer has 256.
  PutU32(cases[2].buffer, 4, 11);
  PutU32(cases[3].buffer, 0, 0xFFFFFFFFu);
  PutU32(cases[4].buffer, 8, 1);
  PutU32(cases[5].buffer, 12, 0);
  for (const Case& c : cases) {
    // Starts out filled, so the emptiness check below shows that a failed load clears it.
    Polygon back = p;
    GeneralUtilityLib::Status status;
    EXPECT_FALSE(IShapeConverter::LoadPolygonFromBuffer(c.buffer.data(), c.size, back, status))
        << c.what;
    EXPECT_EQ(status.items.size(), 1u) << c.what;
    EXPECT_TRUE(back.points.empty()) << c.what;
  }
  GeneralUtilityLib::Status status;
  Polygon back;
  EXPECT_FALSE(IShapeConverter::LoadPolygonFromBuffer(nullptr, 8, back, status));
  // A polygon whose parts do not index its points is not written.
  Polygon broken = p;
  // Start 12 lies beyond the 10 points, so even the sizing call fails.
  broken.parts = {0, 12};
  uint32_t n = 0;
  EXPECT_FALSE(IShapeConverter::SavePolygonToBuffer(broken, nullptr, &n, &status));
  EXPECT_FALSE(IShapeConverter::SavePolygonToBuffer(p, nullptr, nullptr, &status));
}

}  // namespace
}  // namespace QUARLO::Veldra::Pixmor
