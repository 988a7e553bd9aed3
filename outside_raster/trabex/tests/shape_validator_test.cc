// Tests of the shape validator: which polygon records it accepts and the tolerance it gives.
#include <gtest/gtest.h>

#include <cfloat>

#include "outside_raster/trabex/tx_errors.h"
#include "outside_raster/trabex/tx_shape_validator.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

// Each inner list is one ring. Its start index goes into parts before its points are appended, so
// a square of five points followed by a hole gives parts 0 and 5. Rings are passed on exactly as
// written and are not closed here.
Pixmor::Polygon Outline(std::initializer_list<std::initializer_list<std::pair<double, double>>> rings) {
  Pixmor::Polygon p;
  for (const auto& ring : rings) {
    p.parts.push_back(static_cast<uint32_t>(p.points.size()));
    for (const auto& [x, y] : ring) p.points.push_back({x, y, 0});
  }
  return p;
}

// All four values are finite and no maximum lies below its minimum, so TxEnvelope::IsEmpty is
// false for it. The tests expect Init to accept it and to leave the reference without a domain.
const TxEnvelope kUnknown(DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX);

// The bow tie's diagonals cross at (5, 5), and the points of "no area" all lie on the line y = x.
// The short edge runs from (10, 0) to (10, 0.0004), which is 0.4 mm against a tolerance of 1 mm.
TEST(ShapeValidatorTest, AcceptsAreasAndNamesWhatIsWrongWithTheRest) {
  TxShapeValidator validator;
  ASSERT_TRUE(validator.Init("EPSG:32633", kUnknown));
  struct Case {
    const char* name;
    Pixmor::Polygon polygon;
    bool valid;
  } cases[] = {
      {"square", Outline({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}}), true},
      {"open ring is closed", Outline({{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}), true},
      {"square with a hole",
       Outline({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}}}),
       true},
      {"bow tie", Outline({{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}}), false},
      {"self-crossing", Outline({{{0, 0}, {0, 10}, {10, 0}, {10, 10}, {5, -5}, {0, 0}}}), false},
      {"no area", Outline({{{0, 0}, {5, 5}, {10, 10}, {0, 0}}}), false},
      {"edge under a millimetre", Outline({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {10, 0.0004}, {0, 0}}}),
       false},
      {"no points", Pixmor::Polygon{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validator.ValidatePolygon(c.polygon), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_LT(validator.GetLastErrorId(), 0) << c.name;
      EXPECT_FALSE(validator.GetLastErrorText().empty()) << c.name;
    } else {
      EXPECT_EQ(validator.GetLastErrorId(), kTxOk) << c.name;
    }
  }
}

TEST(ShapeValidatorTest, ToleranceFollowsTheUnitsAndThePrecisionGrid) {
  TxShapeValidator validator;
  EXPECT_EQ(validator.GetXyTolerance(), 0.0);
  // Before Init a sound triangle is refused too, and the error id tells this apart from a bad
  // polygon.
  EXPECT_FALSE(validator.ValidatePolygon(Outline({{{0, 0}, {0, 1}, {1, 1}, {0, 0}}})));
  EXPECT_EQ(validator.GetLastErrorId(), kTxErrNotInitialized);
  ASSERT_TRUE(validator.Init("EPSG:32633", kUnknown));
  EXPECT_FALSE(validator.GetCoordRef().HasXyDomain());
  EXPECT_DOUBLE_EQ(validator.GetXyTolerance(), 0.001);
  ASSERT_TRUE(validator.Init("EPSG:4326", kUnknown));
  // The unit is now the degree, so one millimetre becomes about 9e-9 degrees.
  EXPECT_NEAR(validator.GetXyTolerance(), 0.001 / 111319.49, 1e-12);
  // A bounded extent becomes the domain; its grid is far finer than a millimetre here.
  ASSERT_TRUE(validator.Init("EPSG:32633", TxEnvelope(500000, 4000000, 600000, 4100000)));
  EXPECT_TRUE(validator.GetCoordRef().HasXyDomain());
  EXPECT_DOUBLE_EQ(validator.GetXyTolerance(), 0.001);
  // A huge extent makes the grid coarser than a millimetre: the tolerance is two grid steps.
  ASSERT_TRUE(validator.Init("EPSG:32633", TxEnvelope(0, 0, 1e10, 1e10)));
  // One step is 1e10 / 2^40, about 0.0091 m, so the expected tolerance is about 0.018 m.
  EXPECT_DOUBLE_EQ(validator.GetXyTolerance(), 2.0 * 1e10 / 1099511627776.0);
  EXPECT_FALSE(validator.Init("not a projection", kUnknown));
  EXPECT_EQ(validator.GetLastErrorId(), kTxErrInvalidProjection);
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility
