/*
 * Tests TxShape from construction through geometry operations to projection, and CDensifier, which
 * picks how finely edges are cut before projecting. A polygon here is a flat point list plus the
 * start index of each ring, and ring orientation decides what is a hole. Failed calls return false
 * and leave the reason in the shape's last error, with -155 for an invalid outline. Most tests use
 * rectangles whose areas can be worked out by hand, while ring validity is compared with the
 * verdict of GEOS on many generated rings.
 */
#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>

#include "outside_raster/trabex/densifier.h"
#include "outside_raster/trabex/itrabex.h"
#include "outside_raster/trabex/tx_errors.h"
#include "outside_raster/trabex/tx_shape.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

// Takes the points as given and adds no closing point, so each caller decides whether the ring is
// open or closed.
Pixmor::Polygon Ring(std::initializer_list<std::pair<double, double>> xy) {
  Pixmor::Polygon p;
  p.parts = {0};
  for (const auto& [x, y] : xy) p.points.push_back({x, y, 0});
  return p;
}

void AddRing(Pixmor::Polygon& p, std::initializer_list<std::pair<double, double>> xy) {
  // The new part starts at the current point count, so this has to come before the points are
  // appended.
  p.parts.push_back(static_cast<uint32_t>(p.points.size()));
  for (const auto& [x, y] : xy) p.points.push_back({x, y, 0});
}

// Shoelace area of one part, negative when it runs clockwise with y pointing up. A part ends where
// the next begins, or at the last point. No closing edge is added, so the ring has to repeat its
// first point.
double SignedArea(const Pixmor::Polygon& p, size_t part) {
  const size_t b = p.parts[part];
  const size_t e = part + 1 < p.parts.size() ? p.parts[part + 1] : p.points.size();
  double s = 0;
  for (size_t i = b; i + 1 < e; ++i) {
    s += p.points[i].x * p.points[i + 1].y - p.points[i + 1].x * p.points[i].y;
  }
  return 0.5 * s;
}

class TxShapeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ref_.Init("EPSG:32633")); }
  TxCoordRef ref_;
};

TEST_F(TxShapeTest, InvalidPolygonsGiveError155) {
  const Pixmor::Polygon cases[] = {
      Pixmor::Polygon(),
      Ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}),  // bow tie
      Ring({{0, 0}, {1, 1}, {0, 0}}),                      // too few points
      Ring({{0, 0}, {1, 1}, {2, 2}, {0, 0}}),              // no area
      Ring({{0, 0}, {0, std::nan("")}, {1, 1}, {0, 0}}),
  };
  for (const Pixmor::Polygon& p : cases) {
    TxShape shape;
    EXPECT_FALSE(shape.Init(ref_, p));
    EXPECT_EQ(shape.GetLastErrorId(), -155);
    EXPECT_FALSE(shape.GetLastErrorText().empty());
    EXPECT_TRUE(shape.IsEmpty());
  }
  Pixmor::Polygon badParts = Ring({{0, 0}, {0, 1}, {1, 1}, {0, 0}});
  // The second part would start at index 9, but there are only 4 points.
  badParts.parts = {0, 9};
  TxShape shape;
  EXPECT_FALSE(shape.Init(ref_, badParts));
  EXPECT_EQ(shape.GetLastErrorId(), -155);
}

// A lone ring is taken exactly when GEOS finds the polygon of that ring valid: plain, concave and
// nearly degenerate rings, rings that cross, touch or turn back on themselves, repeated and
// collinear points, and many jittered quadrilaterals and hexagons.
TEST_F(TxShapeTest, ALoneRingIsTakenExactlyWhenGeosFindsItValid) {
  GEOSContextHandle_t h = GEOS_init_r();
  // Reference verdict for an open ring. The modulo makes the last of the n + 1 points the first
  // one again, which GEOS requires of a linear ring.
  const auto geosValid = [h](const Pixmor::Polygon& p) {
    GEOSCoordSequence* s = GEOSCoordSeq_create_r(h, static_cast<unsigned>(p.points.size() + 1), 2);
    for (size_t i = 0; i <= p.points.size(); ++i) {
      const Pixmor::Point& q = p.points[i % p.points.size()];
      GEOSCoordSeq_setXY_r(h, s, static_cast<unsigned>(i), q.x, q.y);
    }
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, s);
    // A ring that GEOS will not even build counts as invalid.
    if (ring == nullptr) return false;
    // The polygon takes over the ring, which had taken over the sequence, so destroying the
    // polygon releases all three.
    GEOSGeometry* polygon = GEOSGeom_createPolygon_r(h, ring, nullptr, 0);
    const bool valid = polygon != nullptr && GEOSisValid_r(h, polygon) == 1;
    if (polygon != nullptr) GEOSGeom_destroy_r(h, polygon);
    return valid;
  };
  std::vector<Pixmor::Polygon> cases = {
      Ring({{0, 10}, {10, 10}, {10, 0}, {0, 0}}),                             // square
      Ring({{0, 10}, {5, 4}, {10, 10}, {10, 0}, {0, 0}}),                     // concave
      Ring({{0, 0}, {10, 10}, {10, 0}, {0, 10}}),                             // bow tie
      Ring({{0, 0}, {0, 10}, {5, 10}, {5, 12}, {5, 10}, {10, 10}, {10, 0}}),  // spike
      Ring({{0, 0}, {0, 10}, {5, 5}, {10, 10}, {10, 0}, {5, 5}}),             // touches itself
      Ring({{0, 0}, {0, 10}, {0, 10}, {10, 10}, {10, 0}}),                    // repeated point
      Ring({{0, 0}, {0, 5}, {0, 10}, {10, 10}, {10, 0}}),                     // collinear points
      Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 1e-13}}),                 // nearly on an edge
      Ring({{0, 0}, {0, 10}, {10, 10}, {0, 10 + 1e-12}, {10, 0}}),  // edges all but touching
      Ring({{0, 0}, {5, 5}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}),   // two loops at a point
  };
  uint64_t seed = 12345;
  // A small generator of our own gives the same rings with every standard library. The shift
  // leaves 53 bits and the divisor is 2^53, so the result lies from -range / 2 up to, but not
  // including, range / 2. Unsigned overflow wraps and is well defined.
  const auto next = [&seed](double range) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5) * range;
  };
  for (int k = 0; k < 400; ++k) {
    const size_t corners = k % 2 == 0 ? 4 : 6;
    Pixmor::Polygon p;
    p.parts = {0};
    for (size_t c = 0; c < corners; ++c) {
      // The minus sign makes the corners run clockwise.
      const double angle = -2 * M_PI * static_cast<double>(c) / static_cast<double>(corners);
      // Corners lie 1000 from the centre. The first 200 rings move by up to 200 per axis, the rest
      // by up to 1250, more than the radius, so corners can swap sides and edges cross. Braced
      // initialisers are evaluated left to right, which fixes the order of the draws.
      p.points.push_back({500000 + 1000 * std::cos(angle) + next(k < 200 ? 400 : 2500),
                          5000000 + 1000 * std::sin(angle) + next(k < 200 ? 400 : 2500), 0});
    }
    cases.push_back(p);
  }
  int valid = 0, invalid = 0;
  for (const Pixmor::Polygon& p : cases) {
    TxShape shape;
    const bool expected = geosValid(p);
    // Init can fail for other reasons, so only error -155 counts as calling the ring invalid.
    EXPECT_EQ(shape.Init(ref_, p) || shape.GetLastErrorId() != -155, expected)
        << "ring of " << p.points.size() << " points starting at " << p.points[0].x << ","
        << p.points[0].y;
    (expected ? valid : invalid) += 1;
  }
  // Guards the comparison itself: if nearly all rings had the same verdict, agreement would prove
  // little.
  EXPECT_GT(valid, 100);
  EXPECT_GT(invalid, 20);
  GEOS_finish_r(h);
}

TEST_F(TxShapeTest, AreaExtentCentreAndHolesByOrientation) {
  // Clockwise outer 10 x 10 with a counter-clockwise 2 x 2 hole; the ring is left open.
  Pixmor::Polygon p = Ring({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  AddRing(p, {{4, 4}, {6, 4}, {6, 6}, {4, 6}, {4, 4}});
  TxShape shape;
  ASSERT_TRUE(shape.Init(ref_, p)) << shape.GetLastErrorText();
  // 10 x 10 less the 2 x 2 hole. The open outer ring has been closed on the way in.
  EXPECT_DOUBLE_EQ(shape.Area(), 96.0);
  TxEnvelope e;
  ASSERT_TRUE(shape.GetExtent(e));
  EXPECT_DOUBLE_EQ(e.XMin, 0);
  EXPECT_DOUBLE_EQ(e.YMax, 10);
  Pixmor::Point c;
  ASSERT_TRUE(shape.Center(c));
  EXPECT_DOUBLE_EQ(c.x, 5);
  EXPECT_DOUBLE_EQ(c.y, 5);
  EXPECT_DOUBLE_EQ(c.z, 0);

  Pixmor::Polygon out;
  ASSERT_TRUE(shape.ToPixmorPolygon(out));
  ASSERT_EQ(out.parts.size(), 2u);
  EXPECT_DOUBLE_EQ(SignedArea(out, 0), -100.0);  // outer clockwise
  EXPECT_DOUBLE_EQ(SignedArea(out, 1), 4.0);     // hole counter-clockwise
  TxShape again;
  // The exported rings keep the orientation that Init reads, so outer ring and hole survive the
  // trip back.
  ASSERT_TRUE(again.Init(ref_, out));
  EXPECT_DOUBLE_EQ(again.Area(), 96.0);

  // Two counter-clockwise rings alone are two outer rings.
  Pixmor::Polygon two = Ring({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
  AddRing(two, {{5, 5}, {7, 5}, {7, 7}, {5, 7}, {5, 5}});
  TxShape multi;
  ASSERT_TRUE(multi.Init(ref_, two));
  // 1 x 1 plus 2 x 2. Had orientation alone made the rings holes, no area would be left.
  EXPECT_DOUBLE_EQ(multi.Area(), 5.0);

  // Replaces the shape in place by its bounding rectangle, which also drops the hole.
  ASSERT_TRUE(shape.ConvertToBBoxPolygon());
  EXPECT_DOUBLE_EQ(shape.Area(), 100.0);
}

TEST_F(TxShapeTest, IntersectionDifferenceAndEnvelopeTest) {
  TxShape a, b, far;
  ASSERT_TRUE(TxEnvelope(0, 0, 10, 10).ToRectangle(ref_, a));
  ASSERT_TRUE(TxEnvelope(5, 5, 20, 20).ToRectangle(ref_, b));
  ASSERT_TRUE(TxEnvelope(100, 100, 110, 110).ToRectangle(ref_, far));
  TxShapeArray result;
  ASSERT_TRUE(a.Intersects(b, result));
  ASSERT_EQ(result.Count(), 1u);
  // The overlap runs from 5 to 10 on both axes.
  EXPECT_DOUBLE_EQ(result.Get(0).Area(), 25.0);
  EXPECT_FALSE(a.Intersects(far, result));
  EXPECT_EQ(a.GetLastErrorId(), kTxErrNoIntersection);
  // A failed call empties the result array, so the piece found before does not linger.
  EXPECT_EQ(result.Count(), 0u);
  TxShape touching;
  ASSERT_TRUE(TxEnvelope(10, 0, 12, 10).ToRectangle(ref_, touching));
  EXPECT_FALSE(a.Intersects(touching, result));  // a shared edge is no area

  EXPECT_TRUE(a.IntersectsWith(TxEnvelope(9, 9, 30, 30)));
  // Unlike the overlay above, this test counts mere contact: a zero-size envelope on the corner is
  // enough.
  EXPECT_TRUE(a.IntersectsWith(TxEnvelope(10, 10, 10, 10)));
  EXPECT_FALSE(a.IntersectsWith(TxEnvelope(11, 11, 30, 30)));

  TxShape remaining;
  ASSERT_TRUE(a.Duplicate(remaining));
  // Difference changes the shape it is called on, hence the duplicate: 100 - 25 leaves 75, and a
  // keeps its 100.
  ASSERT_TRUE(remaining.Difference(b));
  EXPECT_DOUBLE_EQ(remaining.Area(), 75.0);
  EXPECT_DOUBLE_EQ(a.Area(), 100.0);
  TxShape big;
  ASSERT_TRUE(TxEnvelope(-1, -1, 50, 50).ToRectangle(ref_, big));
  // Removing everything is a success that leaves an empty shape; only asking for its extent fails.
  ASSERT_TRUE(remaining.Difference(big));
  EXPECT_DOUBLE_EQ(remaining.Area(), 0.0);
  EXPECT_TRUE(remaining.IsEmpty());
  TxEnvelope e;
  EXPECT_FALSE(remaining.GetExtent(e));
}

TEST_F(TxShapeTest, DensifyCutsEveryEdge) {
  const Pixmor::Polygon square = Ring({{0, 0}, {0, 3}, {3, 3}, {3, 0}, {0, 0}});
  Pixmor::Polygon out;
  ASSERT_TRUE(TxShape::Densify(square, 3, out));
  // The second argument is the number of pieces per edge, so the first edge of length 3 gains
  // points at y = 1 and y = 2.
  ASSERT_EQ(out.points.size(), 13u);  // 4 edges x 3 pieces + closing point
  EXPECT_DOUBLE_EQ(out.points[1].y, 1.0);
  EXPECT_DOUBLE_EQ(out.points[2].y, 2.0);
  EXPECT_DOUBLE_EQ(out.points[3].y, 3.0);
  EXPECT_FALSE(TxShape::Densify(Pixmor::Polygon(), 3, out));
  EXPECT_FALSE(TxShape::Densify(square, 0, out));
}

TEST_F(TxShapeTest, ProjectionMatchesTheTransformer) {
  ITrabex* t = ITrabex::Create(0);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->SetSrs(0, "EPSG:32633"), 0);
  ASSERT_NE(t->SetSrs(1, "EPSG:4326"), 0);
  TxCoordRef wgs;
  ASSERT_TRUE(wgs.Init("EPSG:4326"));
  TxShape client;
  ASSERT_TRUE(TxEnvelope(14.0, 50.0, 16.0, 51.0).ToRectangle(wgs, client));
  TxShape service;
  // The 1 names the client side as the source; the reference passed has to be that of the other
  // side, since it becomes the reference of the result.
  ASSERT_TRUE(client.Project(ref_, t, 1, service)) << client.GetLastErrorText();
  TxEnvelope e;
  ASSERT_TRUE(service.GetExtent(e));
  double corner[2] = {14.0, 50.0};
  ASSERT_EQ(t->TransformPoints(corner, 1, 1), 1);
  // Only the corners are projected so far. The rectangle is symmetric about the meridian at 15
  // degrees and a degree of longitude is wider at latitude 50 than at 51, so the south-west corner
  // supplies both minimums.
  EXPECT_NEAR(e.XMin, corner[0], 1e-6);
  EXPECT_NEAR(e.YMin, corner[1], 1e-6);
  EXPECT_EQ(service.GetCoordRef().GetPeString(), ref_.GetPeString());

  // With a densification distance the projected outline gains vertices.
  ASSERT_NE(t->SetParameter(1, 9, "0.25"), 0);
  TxShape dense;
  ASSERT_TRUE(client.Project(ref_, t, 1, dense));
  Pixmor::Polygon plain, densified;
  ASSERT_TRUE(service.ToPixmorPolygon(plain));
  ASSERT_TRUE(dense.ToPixmorPolygon(densified));
  EXPECT_EQ(plain.points.size(), 5u);
  EXPECT_EQ(densified.points.size(), 25u);  // 8 + 4 + 8 + 4 pieces

  // Back again gives the rectangle.
  TxShape back;
  ASSERT_TRUE(service.ProjectEx(wgs, t, 0, back));
  // The rectangle spans 2 by 1 degrees, so its area in square degrees is 2.
  EXPECT_NEAR(back.Area(), 2.0, 1e-9);
  EXPECT_FALSE(client.Project(ref_, nullptr, 1, service));
  ITrabex::Destroy(&t);
}

// y grows with the square of x, so straight edges bend.
class Bend : public Pixmor::ITransformer {
 public:
  bool Transform(std::vector<Pixmor::Point>& points) override {
    for (auto& p : points) p.y += 0.01 * p.x * p.x;
    return true;
  }
};

// Bends nothing, so any tolerance is met without cutting.
class Identity : public Pixmor::ITransformer {
 public:
  bool Transform(std::vector<Pixmor::Point>&) override { return true; }
};

TEST(CDensifierTest, DistanceKeepsTheBentOutlineWithinTolerance) {
  const Pixmor::Polygon square = Ring({{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}});
  Identity identity;
  int32_t count = -1;
  // With nothing to correct, the distance is the full edge length of 100 and the count stays at
  // one piece.
  EXPECT_DOUBLE_EQ(CDensifier::ComputeDensificationDist(square, &identity, 0.5, count), 100.0);
  EXPECT_EQ(count, 1);

  Bend bend;
  const double d = CDensifier::ComputeDensificationDist(square, &bend, 0.5, count);
  // A piece of length d along x bends its midpoint by 0.01 * d^2 / 4.
  EXPECT_GT(count, 1);
  // The two bounds put d above 7.07 and at most 14.14, so 8 to 14 pieces pass. With 8, d is 12.5
  // and the bend 0.39, while pieces twice as long would bend by 1.56. The second bound keeps the
  // cutting from being needlessly fine.
  EXPECT_LE(0.01 * d * d / 4.0, 0.5);
  EXPECT_GT(0.01 * (2 * d) * (2 * d) / 4.0, 0.5);
  EXPECT_DOUBLE_EQ(d * count, 100.0);

  // A missing transformer, a zero tolerance and a polygon without points all yield -1 instead of a
  // distance.
  EXPECT_DOUBLE_EQ(CDensifier::ComputeDensificationDist(square, nullptr, 0.5, count), -1.0);
  EXPECT_EQ(count, 0);
  EXPECT_DOUBLE_EQ(CDensifier::ComputeDensificationDist(square, &bend, 0.0, count), -1.0);
  EXPECT_DOUBLE_EQ(CDensifier::ComputeDensificationDist(Pixmor::Polygon(), &bend, 1, count), -1.0);
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility
