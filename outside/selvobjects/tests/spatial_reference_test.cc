/*
 * Checks how spatial references are made from EPSG codes and PROJ strings and how they compare
 * with one another. A parsed system must report its kind and unit length, and its WKT must read
 * back into the same system. Text that names no system must give null together with an error text.
 */
#include "outside/selvobjects/spatial_reference.h"

#include <gtest/gtest.h>

namespace Selv = QUARLO::Veldra::Selv;

namespace {

TEST(SpatialReferenceTest, ReadsTextsIntoWkt1) {
  struct Case {
    const char* text;
    Selv::SrsKind kind;
    // A geographic system counts in degrees, so 0 is expected for its length; the US survey foot
    // is 1200/3937 m, about 0.3048006096.
    double meters;
  };
  const Case cases[] = {{"EPSG:4326", Selv::SrsKind::kGeographic, 0.0},
                        {"EPSG:32632", Selv::SrsKind::kProjected, 1.0},
                        {"+proj=utm +zone=33 +datum=WGS84 +units=us-ft +type=crs",
                         Selv::SrsKind::kProjected, 0.3048006096012192}};
  for (const Case& c : cases) {
    std::string error;
    auto srs = Selv::CreateSpatialReference(c.text, &error);
    ASSERT_TRUE(srs) << c.text << ": " << error;
    EXPECT_EQ(srs->Kind(), c.kind);
    EXPECT_NEAR(srs->MetersPerUnit(), c.meters, 1e-12);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    // PROJCS and GEOGCS are WKT1 keywords; WKT2 would start otherwise.
    EXPECT_TRUE(srs->Wkt().rfind(c.kind == Selv::SrsKind::kProjected ? "PROJCS[" : "GEOGCS[", 0) ==
                0)
        << srs->Wkt();
    auto again = Selv::CreateSpatialReference(srs->Wkt());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsSame(*srs));
  }
}

TEST(SpatialReferenceTest, RefusesWhatIsNoCoordinateSystem) {
  for (const char* text : {"", "   ", "not a crs", "+proj=merc +type=crs +ellps=nonsense"}) {
    std::string error;
    EXPECT_EQ(Selv::CreateSpatialReference(text, &error), nullptr) << text;
    EXPECT_FALSE(error.empty());
  }
}

TEST(SpatialReferenceTest, UnknownSystem) {
  auto unknown = Selv::CreateUnknownSpatialReference();
  EXPECT_TRUE(Selv::IsUnknown(unknown));
  EXPECT_TRUE(Selv::IsUnknown(nullptr));
  EXPECT_TRUE(unknown->Wkt().empty());
  auto wgs = Selv::CreateSpatialReference("EPSG:4326");
  EXPECT_FALSE(unknown->IsSame(*wgs));
  EXPECT_FALSE(wgs->IsSame(*Selv::CreateSpatialReference("EPSG:3857")));
}

}  // namespace
