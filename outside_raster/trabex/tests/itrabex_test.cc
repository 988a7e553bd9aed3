/*
 * Exercises ITrabex, which converts points and pixel sizes between two sides, 0 for the service
 * and 1 for the client. Both sides need a spatial reference through SetSrs before points can move,
 * and the last argument of TransformPoints names the side the points come from. Expected
 * coordinates come from calling PROJ directly. Setters report success as a nonzero value, while
 * the pixel size and text conversions add their messages to a Status that keeps growing until it
 * is cleared.
 */
#include "outside_raster/trabex/itrabex.h"

#include <gtest/gtest.h>
#include <proj.h>

#include <cmath>
#include <string>

#include "outside_raster/trabex/tx_controller.h"
#include "outside_raster/trabex/tx_coord_ref.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

using GeneralUtilityLib::Status;

// Ground truth straight from PROJ: lon/lat (east, north) to the target, axis order normalised.
void ProjTruth(const char* from, const char* to, double& x, double& y) {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* op = proj_create_crs_to_crs(ctx, from, to, nullptr);
  ASSERT_NE(op, nullptr);
  // EPSG:4326 is defined latitude first; the normalised operation takes x as longitude or easting
  // instead. It is a new object, so it and op are both destroyed.
  PJ* norm = proj_normalize_for_visualization(ctx, op);
  ASSERT_NE(norm, nullptr);
  PJ_COORD c = proj_trans(norm, PJ_FWD, proj_coord(x, y, 0, 0));
  x = c.xy.x;
  y = c.xy.y;
  proj_destroy(norm);
  proj_destroy(op);
  proj_context_destroy(ctx);
}

// Ties an ITrabex to the scope of a test, so that a failed ASSERT, which returns early, still
// destroys it.
struct TrabexHolder {
  ITrabex* t = ITrabex::Create(0);
  ~TrabexHolder() { ITrabex::Destroy(&t); }
};

TEST(ITrabexTest, ControllerInitialises) {
  char text[512] = "untouched";
  EXPECT_TRUE(TxController::Initialize(text));
  EXPECT_TRUE(TxController::Initialize(nullptr));
}

TEST(ITrabexTest, CreateKnowsOnlyKindZeroAndDestroyClearsThePointer) {
  EXPECT_EQ(ITrabex::Create(1), nullptr);
  EXPECT_EQ(ITrabex::Create(-1), nullptr);
  ITrabex* t = ITrabex::Create(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(ITrabex::Destroy(&t), 1);
  EXPECT_EQ(t, nullptr);
  // The pointer is null by now, and destroying through it still reports 1.
  EXPECT_EQ(ITrabex::Destroy(&t), 1);
}

TEST(ITrabexTest, PointGoesFromWgs84ToUtmAndBackAsProjSays) {
  TrabexHolder h;
  ASSERT_NE(h.t, nullptr);
  // Side 0 the service (UTM 33N, given as wrapped XML), side 1 the client (WGS 84).
  ASSERT_NE(h.t->SetSrs(0, "<Srs><Prj>EPSG:32633</Prj></Srs>"), 0);
  ASSERT_NE(h.t->SetSrs(1, "EPSG:4326"), 0);
  EXPECT_EQ(h.t->IsSameSrs(), 0);
  EXPECT_EQ(h.t->GetSrsKind(0), kSrsKindProjected);
  EXPECT_EQ(h.t->GetSrsKind(1), kSrsKindGeographic);

  const double lonLat[][2] = {{15.0, 52.0}, {13.4, 52.52}, {16.9, 0.5}, {12.1, -33.9}};
  for (const auto& p : lonLat) {
    double xy[2] = {p[0], p[1]};
    ASSERT_EQ(h.t->TransformPoints(xy, 1, 1), 1);
    double ex = p[0], ey = p[1];
    ProjTruth("EPSG:4326", "EPSG:32633", ex, ey);
    EXPECT_NEAR(xy[0], ex, 1e-6);
    EXPECT_NEAR(xy[1], ey, 1e-6);
    // Side 0 as the source runs the inverse on the same buffer, which now holds the projected
    // result.
    ASSERT_EQ(h.t->TransformPoints(xy, 1, 0), 1);
    EXPECT_NEAR(xy[0], p[0], 1e-9);
    EXPECT_NEAR(xy[1], p[1], 1e-9);
  }
  // The central meridian of zone 33 maps to easting 500000.
  double centre[2] = {15.0, 0.0};
  ASSERT_EQ(h.t->TransformPoints(centre, 1, 1), 1);
  EXPECT_NEAR(centre[0], 500000.0, 1e-6);
  EXPECT_NEAR(centre[1], 0.0, 1e-6);
}

TEST(ITrabexTest, SeveralPointsAndPointsThatDoNotTransform) {
  TrabexHolder h;
  ASSERT_NE(h.t->SetSrs(0, "EPSG:3857"), 0);
  ASSERT_NE(h.t->SetSrs(1, "EPSG:4326"), 0);
  double xy[] = {0.0, 0.0, 10.0, 10.0, 0.0, 95.0};  // latitude 95 has no Mercator image
  // The return value counts the points that transformed, two of three. The pair that failed keeps
  // its input values and does not spoil the others.
  EXPECT_EQ(h.t->TransformPoints(xy, 3, 1), 2);
  EXPECT_DOUBLE_EQ(xy[4], 0.0);
  EXPECT_DOUBLE_EQ(xy[5], 95.0);
  EXPECT_NEAR(xy[2], 1113194.9079327357, 1e-6);
  EXPECT_EQ(h.t->TransformPoints(xy, 1, 2), 0);
  EXPECT_EQ(h.t->TransformPoints(nullptr, 1, 1), 0);
}

TEST(ITrabexTest, SameSrsOnBothSidesLeavesPointsAlone) {
  TrabexHolder h;
  double xy[2] = {1.0, 2.0};
  EXPECT_EQ(h.t->TransformPoints(xy, 1, 1), 0);  // no SRS yet
  ASSERT_NE(h.t->SetSrs(0, "EPSG:4326"), 0);
  std::string pe = ITrabex::SrsXmlToPeString("EPSG:4326", nullptr);
  // The two sides get different strings for one system, a code and its projection text, and must
  // still compare as the same.
  ASSERT_NE(h.t->SetSrs(1, pe), 0);
  EXPECT_NE(h.t->IsSameSrs(), 0);
  EXPECT_EQ(h.t->TransformPoints(xy, 1, 0), 1);
  EXPECT_DOUBLE_EQ(xy[0], 1.0);
  EXPECT_EQ(h.t->SetSrs(1, "rubbish"), 0);
  EXPECT_NE(h.t->IsSameSrs(), 0);  // a refused text leaves the side as it was
  EXPECT_EQ(h.t->SetSrs(2, "EPSG:4326"), 0);
}

TEST(ITrabexTest, PixelSizesToAndFromMetres) {
  TrabexHolder h;
  Status status;
  // Without a reference the factor is 0 rather than 1, and one message lands in status.
  EXPECT_DOUBLE_EQ(ITrabex::GetConversionFactor(h.t, 0, &status), 0.0);
  EXPECT_EQ(status.items.size(), 1u);
  ASSERT_NE(h.t->SetSrs(0, "EPSG:32633"), 0);
  ASSERT_NE(h.t->SetSrs(1, "EPSG:4326"), 0);
  // Metres per degree on a sphere with the WGS 84 semi-major axis, about 111319.49, so a pixel of
  // 0.001 degrees is about 111.319 metres.
  const double degree = 6378137.0 * M_PI / 180.0;
  status.Clear();
  EXPECT_DOUBLE_EQ(ITrabex::GetConversionFactor(h.t, 0, &status), 1.0);
  EXPECT_NEAR(ITrabex::GetConversionFactor(h.t, 1, &status), degree, 1e-6);
  EXPECT_DOUBLE_EQ(ITrabex::ConvertPixelSizeToMeters(2.5, h.t, 0, &status), 2.5);
  EXPECT_DOUBLE_EQ(ITrabex::ConvertPixelSizeFromMeters(2.5, h.t, 0, &status), 2.5);
  EXPECT_NEAR(ITrabex::ConvertPixelSizeToMeters(0.001, h.t, 1, &status), 111.31949079, 1e-6);
  EXPECT_NEAR(ITrabex::ConvertPixelSizeFromMeters(111.31949079327357, h.t, 1, &status), 0.001,
              1e-15);
  EXPECT_TRUE(status.items.empty());
  EXPECT_DOUBLE_EQ(ITrabex::ConvertPixelSizeToMeters(1.0, nullptr, 0, &status), 0.0);
  EXPECT_EQ(status.items.size(), 1u);
}

TEST(ITrabexTest, SrsTextsToProjectionText) {
  Status status;
  const std::string pe = ITrabex::SrsXmlToPeString("<Srs><Prj>EPSG:32633</Prj></Srs>", &status);
  EXPECT_EQ(pe.rfind("PROJCS[\"WGS_1984_UTM_Zone_33N\"", 0), 0u) << pe;
  // Projection text converts to itself, so converting twice changes nothing.
  EXPECT_EQ(ITrabex::SrsXmlToPeString(pe, &status), pe);
  EXPECT_TRUE(status.items.empty());
  EXPECT_EQ(ITrabex::SrsXmlToPeString("", &status), "");
  EXPECT_EQ(ITrabex::SrsXmlToPeString("<Srs><Prj>nonsense</Prj></Srs>", &status), "");
  // One message for the empty text and one for the unreadable one.
  EXPECT_EQ(status.items.size(), 2u);

  std::string text = "EPSG:32633";
  // The argument is input and output at once: rewritten on success, left as it was on failure.
  EXPECT_TRUE(ITrabex::GetValidPeString(text));
  EXPECT_EQ(text, pe);
  std::string bad = "nonsense";
  EXPECT_FALSE(ITrabex::GetValidPeString(bad));
  EXPECT_EQ(bad, "nonsense");
}

TEST(ITrabexTest, DensifyParameter) {
  TrabexHolder h;
  // -1 is the distance before anything is set, and setting "-1" later brings that state back.
  EXPECT_DOUBLE_EQ(h.t->GetDensifyDistance(0), -1.0);
  EXPECT_NE(h.t->SetParameter(1, 9, "0.250000000000"), 0);
  EXPECT_DOUBLE_EQ(h.t->GetDensifyDistance(1), 0.25);
  EXPECT_NE(h.t->SetParameter(1, 9, "-1"), 0);
  EXPECT_DOUBLE_EQ(h.t->GetDensifyDistance(1), -1.0);
  EXPECT_EQ(h.t->SetParameter(1, 8, "1"), 0);
  EXPECT_EQ(h.t->SetParameter(1, 9, "abc"), 0);
  EXPECT_EQ(h.t->SetParameter(3, 9, "1"), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility
