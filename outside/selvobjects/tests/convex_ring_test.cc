// Convex ring arithmetic: which rings count as convex, cutting by a half-plane, containment and
// overlap, each checked against GEOS where GEOS has an answer; the operators' convex roads give
// what their GEOS roads give.
#include "outside/selvobjects/convex_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace Selv = QUARLO::Veldra::Selv;

namespace {

using Selv::Ring;

// An open ring, counter-clockwise from the lower left corner; ReversedRing turns it into the
// clockwise case.
Ring SquareRing(double x, double y, double size) {
  return {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
}

// The square turned by `degrees` about its centre.
Ring TurnedRing(double x, double y, double size, double degrees) {
  // Positive angles turn counter-clockwise. A rotation keeps area and winding, so the turned
  // square still has an area of size times size.
  const double a = degrees * std::numbers::pi / 180, cx = x + size / 2, cy = y + size / 2;
  Ring out;
  for (const Selv::Vertex& v : SquareRing(x, y, size)) {
    out.push_back({cx + (v.x - cx) * std::cos(a) - (v.y - cy) * std::sin(a),
                   cy + (v.x - cx) * std::sin(a) + (v.y - cy) * std::cos(a)});
  }
  return out;
}

Ring ReversedRing(Ring ring) { return Ring(ring.rbegin(), ring.rend()); }

TEST(ConvexRing, RecognisesStrictlyConvexRingsOnly) {
  // The star joins every second corner of a pentagon, so its turns all go the same way but add up
  // to 720 degrees. A test of turn directions alone would take it for convex.
  const Ring pentagram{{0, 10}, {6, -8}, {-9.5, 3}, {9.5, 3}, {-6, -8}};
  struct Case {
    const char* name;
    Ring ring;
    size_t corners;  // 0: not convex
  };
  const Case cases[] = {
      {"counter-clockwise square", SquareRing(0, 0, 10), 4},
      {"clockwise square", ReversedRing(SquareRing(0, 0, 10)), 4},
      {"closed, with a repeated point", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 4},
      {"far from the origin", TurnedRing(500000, 4000000, 1000, 17), 4},
      {"a straight corner", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 0},
      {"a reflex corner", {{0, 0}, {10, 0}, {5, 3}, {10, 10}, {0, 10}}, 0},
      {"a star winding twice", pentagram, 0},
      {"a bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 0},
      {"two points", {{0, 0}, {1, 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring convex = Selv::ConvexCounterClockwise(c.ring);
    // A refused ring comes back empty, so the expected count of 0 covers the cases that are not
    // convex.
    ASSERT_EQ(convex.size(), c.corners);
    if (c.corners > 0) {
      EXPECT_GT(Selv::SignedArea(convex), 0);
    }
  }
}

// The first case by hand: the squares share x from 6 to 10 and y from 3 to 10, an area of 28, and
// GEOS's difference leaves 72 of 100.
TEST(ConvexRing, CutsByHalfPlanesAndMeasuresOverlapsAsGeosDoes) {
  struct Case {
    const char* name;
    Ring a, b;
  };
  const Case cases[] = {
      {"overlapping squares", SquareRing(0, 0, 10), SquareRing(6, 3, 10)},
      {"one inside the other", SquareRing(0, 0, 10), SquareRing(2, 2, 3)},
      {"touching along an edge", SquareRing(0, 0, 10), SquareRing(10, 0, 10)},
      {"apart", SquareRing(0, 0, 10), SquareRing(20, 0, 10)},
      {"turned squares far out", TurnedRing(500000, 4000000, 1000, 17),
       TurnedRing(500700, 4000300, 1000, -8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring a = Selv::ConvexCounterClockwise(c.a), b = Selv::ConvexCounterClockwise(c.b);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Selv::GeometryPtr ga = Selv::CreatePolygon({c.a}), gb = Selv::CreatePolygon({c.b});
    const Selv::GeometryPtr shared = Selv::Intersect(*ga, *gb, true);
    ASSERT_TRUE(shared);
    // Area() takes the convex road for a convex result, so the overlap is measured through
    // GEOS's difference.
    const double expected = Selv::Area(*ga) - Selv::Area(*Selv::Difference(*ga, *gb));
    const double tolerance = Selv::ConvexTolerance(a, b);
    // The allowed error grows with the ring: 1e-7 for squares of side 10 and 1e-3 for those of
    // side 1000.
    EXPECT_NEAR(Selv::ConvexOverlapArea(a, b, tolerance), expected, 1e-9 * Selv::SignedArea(a));
    // A half-plane through the middle of a keeps the half of it.
    Selv::Vertex middle{0, 0};
    // The mean of a square's corners is its centre, and a line through the centre halves the
    // square whatever its direction. That is why the direction {1, 2} is arbitrary and the side
    // kept does not matter.
    for (const Selv::Vertex& v : a) middle = {middle.x + v.x / a.size(), middle.y + v.y / a.size()};
    const Ring half = Selv::ClipConvex(a, middle, {1, 2}, tolerance);
    EXPECT_NEAR(Selv::SignedArea(half), Selv::SignedArea(a) / 2, 1e-9 * Selv::SignedArea(a));
    // The half shares edges with the whole, so containment has to allow boundaries that coincide.
    EXPECT_TRUE(Selv::ConvexContains(a, half, tolerance));
    EXPECT_EQ(Selv::ConvexContains(a, b, tolerance),
              Selv::Relate(*ga, *gb, Selv::Relation::kContains));
  }
}

TEST(ConvexRing, InteriorsMeetOnlyWhenClearAndLeaveTouchingOpen) {
  struct Case {
    const char* name;
    Ring a, b;
    std::optional<bool> meet;
  };
  // The diagonal case has bounding boxes that overlap, since the first reaches 12.07 and the
  // second starts at 10.43 on both axes. The interiors are still apart, because the centres lie
  // 17.68 from each other and the half widths add up to 10. No value stands for contact too close
  // to decide.
  const Case cases[] = {
      {"overlapping", SquareRing(0, 0, 10), SquareRing(6, 3, 10), true},
      {"inside", SquareRing(0, 0, 10), SquareRing(2, 2, 3), true},
      {"apart", SquareRing(0, 0, 10), SquareRing(20, 0, 10), false},
      {"apart across a diagonal", TurnedRing(0, 0, 10, 45), TurnedRing(12.5, 12.5, 10, 45), false},
      {"touching along an edge", SquareRing(0, 0, 10), SquareRing(10, 0, 10), std::nullopt},
      {"touching at a corner", SquareRing(0, 0, 10), SquareRing(10, 10, 10), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ring a = Selv::ConvexCounterClockwise(c.a), b = Selv::ConvexCounterClockwise(c.b);
    EXPECT_EQ(Selv::ConvexInteriorsMeet(a, b, Selv::ConvexTolerance(a, b)), c.meet);
    // Swapping the rings must not change the answer.
    EXPECT_EQ(Selv::ConvexInteriorsMeet(b, a, Selv::ConvexTolerance(a, b)), c.meet);
  }
}

TEST(ConvexRing, SimplifyAndAreaOfConvexRingsMatchTheGeneralRoad) {
  // The square with one extra ring that is empty: the operators take GEOS's road for it and give
  // the same as their convex road for the square alone.
  for (const Ring& ring :
       {SquareRing(3, 4, 10), ReversedRing(TurnedRing(500000, 4000000, 1000, 17))}) {
    const Selv::GeometryPtr convex = Selv::CreatePolygon({ring});
    const Selv::GeometryPtr general = Selv::CreatePolygon({ring, Ring{}});
    const Selv::GeometryPtr quick = Selv::Simplify(*convex);
    const Selv::GeometryPtr slow = Selv::Simplify(*general);
    ASSERT_TRUE(quick && slow);
    ASSERT_EQ(quick->PartCount(), 1);
    ASSERT_EQ(slow->PartCount(), 1);
    ASSERT_EQ(quick->Part(0).size(), slow->Part(0).size());
    // Coordinates are compared exactly and by index, so both roads must start at the same corner
    // and run in the same direction. The two input rings wind opposite ways to cover both cases.
    for (size_t i = 0; i < quick->Part(0).size(); ++i) {
      EXPECT_EQ(quick->Part(0)[i].x, slow->Part(0)[i].x) << i;
      EXPECT_EQ(quick->Part(0)[i].y, slow->Part(0)[i].y) << i;
    }
    EXPECT_NEAR(Selv::Area(*convex), Selv::Area(*general), 1e-9 * Selv::Area(*general));
  }
}

}  // namespace
