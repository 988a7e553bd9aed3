/*
 * Pins down the numeric contract of TxEnvelope with literal envelopes and hand-computed results.
 * The four constructor arguments run XMin, YMin, XMax, YMax. Being empty is a state of its own
 * that union, expansion and polygon conversion have to honour, whereas a zero-size envelope still
 * counts as valid and is refused only when it has to become a shape with area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "outside_raster/trabex/tx_coord_ref.h"
#include "outside_raster/trabex/tx_envelope.h"
#include "outside_raster/trabex/tx_shape.h"
#include "rasterprocess/raster_records.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

TEST(TxEnvelopeTest, NewAndMadeEmptyEnvelopesAreEmptyAndAddNothingToAUnion) {
  TxEnvelope empty;
  EXPECT_TRUE(empty.IsEmpty());
  // Emptiness is kept as an inverted range, so a width computed as XMax - XMin would be negative
  // here.
  EXPECT_LT(empty.XMax, empty.XMin);
  TxEnvelope e(1, 2, 3, 4);
  e.Union(empty);
  EXPECT_DOUBLE_EQ(e.XMin, 1);
  EXPECT_DOUBLE_EQ(e.YMax, 4);
  empty.Union(e);
  EXPECT_DOUBLE_EQ(empty.XMin, 1);
  EXPECT_DOUBLE_EQ(empty.YMax, 4);
  e.MakeEmpty();
  EXPECT_TRUE(e.IsEmpty());
}

TEST(TxEnvelopeTest, FromAnAreaOfInterest) {
  Pixmor::Aoi aoi;
  aoi.XMin = 1;
  aoi.XMax = 3;
  aoi.YMin = 2;
  aoi.YMax = 5;
  const TxEnvelope e(aoi);
  EXPECT_DOUBLE_EQ(e.XMin, 1);
  EXPECT_DOUBLE_EQ(e.YMin, 2);
  EXPECT_DOUBLE_EQ(e.XMax, 3);
  EXPECT_DOUBLE_EQ(e.YMax, 5);
}

TEST(TxEnvelopeTest, InValidateEmptiesInvertedOrNonFiniteEnvelopes) {
  struct Case {
    TxEnvelope in;
    bool valid;
  } cases[] = {
      {{0, 0, 10, 5}, true},
      {{0, 0, 0, 0}, true},
      {{5, 0, 1, 5}, false},
      {{0, 5, 1, 1}, false},
      {{std::nan(""), 0, 1, 1}, false},
      {{0, 0, std::numeric_limits<double>::infinity(), 1}, false},
  };
  for (Case& c : cases) {
    TxEnvelope e = c.in;
    // InValidate returns true for a usable envelope; when it returns false it has also emptied the
    // object.
    EXPECT_EQ(e.InValidate(), c.valid);
    EXPECT_EQ(e.IsEmpty(), !c.valid);
  }
}

TEST(TxEnvelopeTest, ExpandByRatioOrDistance) {
  TxEnvelope e(0, 0, 10, 4);
  // A ratio applies per axis and per side: 0.5 of the width 10 moves each x edge by 5, and 0.5 of
  // the height 4 moves each y edge by 2.
  TxEnvelope r = e.GetExpandedEnvelope(0.5, true);
  EXPECT_DOUBLE_EQ(r.XMin, -5);
  EXPECT_DOUBLE_EQ(r.XMax, 15);
  EXPECT_DOUBLE_EQ(r.YMin, -2);
  EXPECT_DOUBLE_EQ(r.YMax, 6);
  e.Expand(1.0, false);
  EXPECT_DOUBLE_EQ(e.XMin, -1);
  EXPECT_DOUBLE_EQ(e.YMax, 5);
  TxEnvelope shrunk(0, 0, 2, 2);
  // Moving each side in by 2 gives XMin 2 and XMax 0, an inverted range that reads as empty.
  shrunk.Expand(-2.0, false);
  EXPECT_TRUE(shrunk.IsEmpty());
  TxEnvelope empty;
  empty.Expand(5.0, true);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(TxEnvelopeTest, CornersAndPolygonRunClockwiseFromUpperLeft) {
  TxEnvelope e(1, 2, 3, 5);
  EXPECT_DOUBLE_EQ(e.UpperLeft().x, 1);
  EXPECT_DOUBLE_EQ(e.UpperLeft().y, 5);
  EXPECT_DOUBLE_EQ(e.LowerRight().x, 3);
  EXPECT_DOUBLE_EQ(e.LowerRight().y, 2);
  Pixmor::Polygon p = e.ToPixmorPolygon();
  ASSERT_EQ(p.parts.size(), 1u);
  ASSERT_EQ(p.points.size(), 5u);
  double twiceArea = 0;
  for (size_t i = 0; i + 1 < p.points.size(); ++i) {
    // Shoelace sum over the closed ring; with y pointing up, a clockwise ring makes it negative.
    twiceArea += p.points[i].x * p.points[i + 1].y - p.points[i + 1].x * p.points[i].y;
  }
  EXPECT_DOUBLE_EQ(twiceArea, -12.0);  // clockwise, area 6
  EXPECT_TRUE(TxEnvelope().ToPixmorPolygon().points.empty());
}

TEST(TxEnvelopeTest, ToRectangleMakesAShapeAndRefusesAnEnvelopeWithoutArea) {
  TxCoordRef ref;
  ASSERT_TRUE(ref.Init("EPSG:32633"));
  TxShape shape;
  ASSERT_TRUE(TxEnvelope(0, 0, 4, 2).ToRectangle(ref, shape));
  EXPECT_DOUBLE_EQ(shape.Area(), 8.0);
  EXPECT_EQ(shape.GetCoordRef().GetPeString(), ref.GetPeString());
  TxShape flat;
  EXPECT_FALSE(TxEnvelope(0, 0, 0, 2).ToRectangle(ref, flat));
  EXPECT_EQ(flat.GetLastErrorId(), -155);
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility
