#include "outside/corvel/raster_source.h"
#include "outside/corvel/service_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QUARLO::Veldra::ServiceCore {
namespace {

// Reference answers are kept per question: asked again, in the other order, or after more other
// questions than are kept, every answer stays the one PROJ gives.
TEST(AllowedRoots, HoldTheRootAndWhatLiesBelowItOnly) {
  struct Case {
    const char* path;
    std::vector<std::string> roots;
    bool under;
  };
  const std::vector<Case> cases = {
      {"/data/images", {"/data/images"}, true},
      {"/data/images/a.tif", {"/data/images"}, true},
      {"/data/images/a.tif", {"/data/images/"}, true},
      {"/data/images/sub/a.tif", {"/other", "/data"}, true},
      {"/data/images2/a.tif", {"/data/images"}, false},
      {"/data/imag", {"/data/images"}, false},
      {"/data", {"/data/images"}, false},
      {"/data/images/a.tif", {"", "/elsewhere"}, false},
      {"/data/images/a.tif", {}, false},
      {"/a.tif", {"/"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUnderRoots(c.path, c.roots), c.under) << c.path;
  }
}

TEST(SpatialReferenceAnswers, StayRightWhenAskedAgainAndAfterManyOthers) {
  EnsureGdalRegistered();
  const std::string utm32 = SpatialReferenceWkt("EPSG:32632");
  const std::string utm32Wrapped = SpatialReferenceWkt("<Srs><Prj>EPSG:32632</Prj></Srs>");
  // The same reference from a PROJ string: another text, the same answer.
  const std::string utm32Proj =
      SpatialReferenceWkt("+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs");
  const std::string utm33 = SpatialReferenceWkt("EPSG:32633");
  const std::string wgs84 = SpatialReferenceWkt("EPSG:4326");
  ASSERT_FALSE(utm32.empty());
  ASSERT_FALSE(utm33.empty());
  ASSERT_FALSE(wgs84.empty());
  EXPECT_EQ(utm32Wrapped, utm32);
  ASSERT_NE(utm32Proj, utm32);

  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {utm32, utm33, false},
      {utm32, utm32Proj, true},
      {utm33, utm32, false},
      {utm32Proj, utm32, true},
      {utm32Proj, utm33, false},
      {utm32, wgs84, false},
      {utm32, utm32Wrapped, true},
      {utm32, "not a reference", false},
      {"not a reference", utm32, false},
      {utm32, "", true},  // an empty one is the raster's own
  };
  struct Text {
    std::string text;
    bool known;
  };
  const std::vector<Text> texts = {
      {"EPSG:32632", true},   {"<Prj>EPSG:4326</Prj>", true}, {"not a reference", false},
      {"/etc/passwd", false},  // never read as a file
      {"   ", false},
  };
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      EXPECT_EQ(SameSpatialReference(c.a, c.b), c.same)
          << when << ": " << c.a.substr(0, 40) << " / " << c.b.substr(0, 40);
    }
    for (const Text& t : texts) {
      EXPECT_EQ(!SpatialReferenceWkt(t.text).empty(), t.known) << when << ": " << t.text;
    }
    EXPECT_EQ(SpatialReferenceWkt("EPSG:32632"), utm32) << when;
  };
  check("first");
  check("again");
  // More questions than are kept: the kept answers are dropped and gathered anew.
  for (int zone = 1; zone <= 80; ++zone) {
    const std::string other = SpatialReferenceWkt(
        "EPSG:" + std::to_string(zone <= 60 ? 32600 + zone : 32700 + zone - 60));
    ASSERT_FALSE(other.empty()) << zone;
    EXPECT_EQ(SameSpatialReference(other, utm32Proj), zone == 32) << zone;
  }
  check("after many others");
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
