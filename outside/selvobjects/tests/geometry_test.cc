/*
 * Tests geometry operations on small shapes whose answers can be worked out by hand. For set
 * operations, the same two squares are built twice, as library geometries and as WKT text handed
 * directly to GEOS, and the resulting areas must agree. The other tests compare with fixed
 * numbers, and also pin what empty, unprojectable or unreadable input returns. No state is shared
 * between tests.
 */
#include "outside/selvobjects/geometry.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <string>

namespace Selv = QUARLO::Veldra::Selv;

namespace {

// Ground truth straight from GEOS for a WKT operation.
double GeosArea(const std::string& a, const std::string& b, char op) {
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  GEOSGeometry* ga = GEOSWKTReader_read_r(h, reader, a.c_str());
  // An empty b suits only the fallback below, which clones a and so yields the area of a alone.
  GEOSGeometry* gb = b.empty() ? nullptr : GEOSWKTReader_read_r(h, reader, b.c_str());
  GEOSGeometry* r = op == 'u'   ? GEOSUnion_r(h, ga, gb)
                    : op == 'i' ? GEOSIntersection_r(h, ga, gb)
                    : op == 'd' ? GEOSDifference_r(h, ga, gb)
                                : GEOSGeom_clone_r(h, ga);
  double area = 0;
  GEOSArea_r(h, r, &area);
  // Geometries and reader are released through the handle they were made with, so GEOS_finish_r
  // has to come last.
  GEOSGeom_destroy_r(h, r);
  GEOSGeom_destroy_r(h, ga);
  if (gb) GEOSGeom_destroy_r(h, gb);
  GEOSWKTReader_destroy_r(h, reader);
  GEOS_finish_r(h);
  return area;
}

Selv::GeometryPtr Square(double x, double y, double size) {
  // The ring is left open, with four corners and no repeat of the first, unlike the WKT twin,
  // which must close it.
  return Selv::CreatePolygon({{{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}}});
}

std::string SquareWkt(double x, double y, double s) {
  // std::to_string keeps six decimals, so coordinates finer than that would differ from Square and
  // break the 1e-9 comparison.
  auto n = [](double v) { return std::to_string(v); };
  return "POLYGON((" + n(x) + " " + n(y) + "," + n(x) + " " + n(y + s) + "," + n(x + s) + " " +
         n(y + s) + "," + n(x + s) + " " + n(y) + "," + n(x) + " " + n(y) + "))";
}

TEST(GeometryTest, OperatorsMatchGeos) {
  struct Case {
    double ax, ay, as, bx, by, bs;
  };
  // Crossing, apart and nested pairs. The first shares a 5 by 5 corner: union 175, intersection
  // 25, difference 75.
  const Case cases[] = {{0, 0, 10, 5, 5, 10}, {0, 0, 4, 10, 10, 4}, {0, 0, 10, 2, 2, 3}};
  for (const Case& c : cases) {
    auto a = Square(c.ax, c.ay, c.as);
    auto b = Square(c.bx, c.by, c.bs);
    std::string wa = SquareWkt(c.ax, c.ay, c.as), wb = SquareWkt(c.bx, c.by, c.bs);
    auto u = Selv::Union(*a, *b);
    auto i = Selv::Intersect(*a, *b, true);
    auto d = Selv::Difference(*a, *b);
    // The apart pair must also pass here, so an intersection with no area is expected as a
    // geometry, not as null.
    ASSERT_TRUE(u && i && d);
    EXPECT_NEAR(Selv::Area(*u), GeosArea(wa, wb, 'u'), 1e-9);
    EXPECT_NEAR(Selv::Area(*i), GeosArea(wa, wb, 'i'), 1e-9);
    EXPECT_NEAR(Selv::Area(*d), GeosArea(wa, wb, 'd'), 1e-9);
    // Positive area means the interiors meet; squares that merely touch would have area 0, so this
    // comparison does not suit them.
    EXPECT_EQ(Selv::Intersects(*a, *b), GeosArea(wa, wb, 'i') > 0);
  }
}

TEST(GeometryTest, RelationsOfSquares) {
  using R = Selv::Relation;
  // Equal squares contain each other yet do not overlap, and sharing just an edge or a corner
  // counts as touching.
  const struct {
    const char* name;
    double ax, ay, as, bx, by, bs;
    bool contains, within, overlaps, touches;
  } cases[] = {
      {"b inside a", 0, 0, 10, 2, 2, 3, true, false, false, false},
      {"a inside b", 2, 2, 3, 0, 0, 10, false, true, false, false},
      {"equal", 0, 0, 4, 0, 0, 4, true, true, false, false},
      {"crossing", 0, 0, 10, 5, 5, 10, false, false, true, false},
      {"side by side", 0, 0, 4, 4, 0, 4, false, false, false, true},
      {"corner to corner", 0, 0, 4, 4, 4, 4, false, false, false, true},
      {"apart", 0, 0, 4, 10, 10, 4, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Square(c.ax, c.ay, c.as);
    auto b = Square(c.bx, c.by, c.bs);
    EXPECT_EQ(Selv::Relate(*a, *b, R::kContains), c.contains);
    EXPECT_EQ(Selv::Relate(*a, *b, R::kWithin), c.within);
    EXPECT_EQ(Selv::Relate(*a, *b, R::kOverlaps), c.overlaps);
    EXPECT_EQ(Selv::Relate(*a, *b, R::kTouches), c.touches);
  }
  auto empty = Selv::CreateGeometry(Selv::GeometryType::kPolygon);
  EXPECT_FALSE(Selv::Relate(*Square(0, 0, 4), *empty, R::kContains));
}

TEST(GeometryTest, InnerRingIsAHole) {
  auto g =
      Selv::CreatePolygon({{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}});
  // 100 minus the 2 by 2 hole. Both rings run in the same direction, so the hole must be
  // recognised without relying on winding.
  EXPECT_NEAR(Selv::Area(*g), 96.0, 1e-9);
  auto simple = Selv::Simplify(*g);
  ASSERT_TRUE(simple);
  ASSERT_EQ(simple->PartCount(), 2);
  EXPECT_EQ(simple->Part(0).size(), 5u);  // closed
}

TEST(GeometryTest, SimplifyRepairsABowTie) {
  // The edges cross at (5,5), leaving two triangles of 25 each; a plain signed sum over this ring
  // would cancel to 0.
  auto bow = Selv::CreatePolygon({{{0, 0}, {10, 10}, {10, 0}, {0, 10}}});
  auto simple = Selv::Simplify(*bow);
  ASSERT_TRUE(simple);
  EXPECT_EQ(simple->PartCount(), 2);
  EXPECT_NEAR(Selv::Area(*simple), 50.0, 1e-9);
}

TEST(GeometryTest, UnionAllDissolvesTouchingSquares) {
  std::vector<Selv::GeometryPtr> squares;
  std::vector<const Selv::IGeometry*> list;
  for (int i = 0; i < 5; ++i) {
    squares.push_back(Square(i, 0, 1));
    // The raw pointers stay valid when squares grows, since only the owning pointers move, but
    // squares must outlive list.
    list.push_back(squares.back().get());
  }
  auto u = Selv::UnionAll(list);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->PartCount(), 1);
  EXPECT_NEAR(Selv::Area(*u), 5.0, 1e-9);
  // No input gives null rather than an empty geometry, so callers must check before dereferencing.
  EXPECT_EQ(Selv::UnionAll({}), nullptr);
}

TEST(GeometryTest, EnvelopeAndEmptiness) {
  auto g = Square(1, 2, 3);
  Selv::Extent e = g->Envelope();
  EXPECT_DOUBLE_EQ(e.xMin, 1);
  // 2 + 3, the lower edge plus the size.
  EXPECT_DOUBLE_EQ(e.yMax, 5);
  EXPECT_FALSE(g->IsEmpty());
  EXPECT_TRUE(Selv::CreateGeometry(Selv::GeometryType::kPolygon)->IsEmpty());
  EXPECT_TRUE(Selv::CreateEnvelope(Selv::Extent())->IsEmpty());
  EXPECT_THROW((void)g->Part(3), std::out_of_range);
}

TEST(GeometryTest, ProjectsBetweenReferences) {
  auto wgs = Selv::CreateSpatialReference("EPSG:4326");
  auto merc = Selv::CreateSpatialReference("EPSG:3857");
  ASSERT_TRUE(wgs && merc);
  auto p = Selv::CreatePoint(10.0, 0.0, wgs);
  std::string error;
  auto q = Selv::Project(*p, merc, &error);
  ASSERT_TRUE(q) << error;
  // 10 degrees in radians times the radius 6378137. Longitude is therefore taken from x; read as
  // latitude, it would give x = 0.
  EXPECT_NEAR(q->Part(0)[0].x, 1113194.9079, 1e-3);
  EXPECT_NEAR(q->Part(0)[0].y, 0.0, 1e-6);
  EXPECT_TRUE(q->SpatialReference()->IsSame(*merc));
  // Without a source reference there is nothing to project from, so null and a message are
  // expected.
  auto none = Selv::CreatePoint(1, 1);
  EXPECT_EQ(Selv::Project(*none, merc, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(GeometryTest, WkbRoundTrip) {
  auto g =
      Selv::CreatePolygon({{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{20, 20}, {20, 21}, {21, 21}}});
  auto back = Selv::FromWkb(Selv::ToWkb(*g), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Type(), Selv::GeometryType::kPolygon);
  // 100 for the square plus 0.5 for the triangle, which lies outside it and so adds area instead
  // of cutting a hole.
  EXPECT_NEAR(Selv::Area(*back), 100.5, 1e-9);
  EXPECT_EQ(Selv::FromWkb("garbage", nullptr), nullptr);
}

}  // namespace
