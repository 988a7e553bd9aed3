/*
 * Checks the helpers that carry a spatial reference as text or XML, turn pixel sizes into meters
 * and move points between systems. Null and unknown systems must come out as empty text, and a
 * failed conversion must leave the caller's values alone.
 */
#include "outside/selvobjects/srs_utility.h"

#include <gtest/gtest.h>

namespace Selv = QUARLO::Veldra::Selv;

namespace {

TEST(SrsUtilityTest, TextsAndXml) {
  auto wgs = Selv::CreateSpatialReference("EPSG:4326");
  std::string prj = Selv::SrsUtility::ToString(wgs);
  EXPECT_EQ(prj, wgs->Wkt());
  std::string xml = Selv::SrsUtility::ToSpatialReferenceXml(wgs);
  // The WKT stands between the tags as it is, so its double quotes must not be turned into
  // entities.
  EXPECT_EQ(xml, "<Srs><Prj>" + prj + "</Prj></Srs>");
  EXPECT_EQ(Selv::SrsUtility::ProjectionText(xml), prj);
  EXPECT_EQ(Selv::SrsUtility::ProjectionText("<Srs><Prj>a &amp; b</Prj></Srs>"), "a & b");
  EXPECT_EQ(Selv::SrsUtility::ProjectionText("EPSG:3857"), "EPSG:3857");
  ASSERT_TRUE(Selv::SrsUtility::CreateSpatialReference(xml));
  EXPECT_TRUE(Selv::SrsUtility::CreateSpatialReference(xml)->IsSame(*wgs));
  EXPECT_EQ(Selv::SrsUtility::CreateSpatialReference("<Srs><Prj></Prj></Srs>"), nullptr);
  EXPECT_EQ(Selv::SrsUtility::ToString(nullptr), "");
  EXPECT_EQ(Selv::SrsUtility::ToSpatialReferenceXml(Selv::CreateUnknownSpatialReference()), "");
}

TEST(SrsUtilityTest, PixelSizeInMeters) {
  struct Case {
    const char* text;
    double size;
    double meters;
  };
  // Ten US survey feet are 10 * 0.3048006096 m. One degree is taken along the equator of the WGS84
  // ellipsoid: 6378137 * pi / 180 = 111319.4908 m.
  const Case cases[] = {
      {"EPSG:32632", 2.5, 2.5},
      {"+proj=utm +zone=33 +datum=WGS84 +units=us-ft +type=crs", 10, 3.048006096012192},
      {"EPSG:4326", 1.0, 111319.49079327357}};
  for (const Case& c : cases) {
    double size = c.size;
    ASSERT_TRUE(Selv::SrsUtility::ConvertPixelSizeToMeters(size, c.text)) << c.text;
    EXPECT_NEAR(size, c.meters, 1e-6) << c.text;
  }
  double size = 3;
  EXPECT_FALSE(Selv::SrsUtility::ConvertPixelSizeToMeters(size, "nonsense"));
  EXPECT_EQ(size, 3);
}

TEST(SrsUtilityTest, ConvertsPoints) {
  std::vector<Selv::Vertex> points{{0, 0}, {10, 0}};
  ASSERT_TRUE(Selv::SrsUtility::ConvertSpatialReference(points, "EPSG:4326", "EPSG:3857"));
  // The x of the input is the longitude, although EPSG:4326 itself puts latitude first: 10 degrees
  // give 10 * 111319.49079 m.
  EXPECT_NEAR(points[1].x, 1113194.9079, 1e-3);
  std::vector<Selv::Vertex> kept{{1, 2}};
  EXPECT_FALSE(Selv::SrsUtility::ConvertSpatialReference(kept, "nonsense", "EPSG:3857"));
  EXPECT_EQ(kept[0].x, 1);
}

}  // namespace
