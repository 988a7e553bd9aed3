/*
 * Tests TxCoordRef through its public calls: reading texts, refusing bad ones, units, copying, and
 * the XY domain with its grid. The tests need PROJ's database, since they start from EPSG codes.
 * The domain tests build on state left by earlier calls on the same object, so the order of their
 * steps matters.
 */
#include <gtest/gtest.h>

#include <string>

#include "outside_raster/trabex/tx_coord_ref.h"
#include "outside_raster/trabex/tx_errors.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

// The text made from the code is fed back bare and wrapped, so the output must be readable again
// and come out unchanged. The last form has Srs below another root element.
TEST(TxCoordRefTest, ReadsEveryTextFormIntoTheSameWkt1Text) {
  TxCoordRef fromCode;
  ASSERT_TRUE(fromCode.Init("EPSG:4326")) << fromCode.GetLastErrorText();
  const std::string pe = fromCode.GetPeString();
  EXPECT_EQ(pe.rfind("GEOGCS[\"GCS_WGS_1984\"", 0), 0u) << pe;
  EXPECT_EQ(fromCode.Kind(), kSrsKindGeographic);

  const std::string forms[] = {pe, "<Srs><Prj>" + pe + "</Prj></Srs>",
                               "<Root><Srs><Prj>EPSG:4326</Prj></Srs></Root>"};
  for (const std::string& text : forms) {
    TxCoordRef ref;
    ASSERT_TRUE(ref.Init(text)) << text;
    EXPECT_EQ(ref.GetPeString(), pe) << text;
  }
}

// Covers blank text, an empty Prj element, words that are no definition and a well-formed code
// with no entry in the database. All must end with the same error id and an uninitialised object.
TEST(TxCoordRefTest, RefusesTextsThatNameNoReference) {
  const char* texts[] = {"", "   ", "not a projection", "<Srs><Prj></Prj></Srs>", "EPSG:999999"};
  for (const char* text : texts) {
    TxCoordRef ref;
    EXPECT_FALSE(ref.Init(text)) << text;
    EXPECT_EQ(ref.GetLastErrorId(), kTxErrInvalidProjection) << text;
    EXPECT_FALSE(ref.GetLastErrorText().empty());
    EXPECT_FALSE(ref.IsInitialized());
  }
}

TEST(TxCoordRefTest, UnitsOfGeographicAndProjectedReferences) {
  struct Case {
    const char* text;
    int32_t kind;
    double metersPerUnit;
  } cases[] = {
      {"EPSG:4326", kSrsKindGeographic, 6378137.0 * 3.14159265358979323846 / 180.0},
      {"EPSG:32633", kSrsKindProjected, 1.0},
      {"EPSG:2227", kSrsKindProjected, 1200.0 / 3937.0},  // US survey foot
  };
  for (const Case& c : cases) {
    TxCoordRef ref;
    ASSERT_TRUE(ref.Init(c.text)) << c.text;
    EXPECT_EQ(ref.Kind(), c.kind) << c.text;
    // The tolerance is relative, as the expected values run from about 0.3048 for the foot to
    // about 111319.49 for the degree.
    EXPECT_NEAR(ref.MetersPerUnit(), c.metersPerUnit, 1e-9 * c.metersPerUnit) << c.text;
  }
}

TEST(TxCoordRefTest, DescriptionDuplicateAndClose) {
  TxCoordRef ref;
  std::string text;
  EXPECT_FALSE(ref.GetDescription(text, true));
  ASSERT_TRUE(ref.Init("EPSG:32633", TxEnvelope(0, 0, 1000, 500)));
  ASSERT_TRUE(ref.GetDescription(text, true));
  EXPECT_EQ(text, "<Srs><Prj>" + ref.GetPeString() + "</Prj></Srs>");
  ASSERT_TRUE(ref.GetDescription(text, false));
  EXPECT_EQ(text, ref.GetPeString());

  TxCoordRef copy;
  ASSERT_TRUE(ref.Duplicate(copy));
  EXPECT_EQ(copy.GetPeString(), ref.GetPeString());
  EXPECT_TRUE(copy.HasXyDomain());
  EXPECT_DOUBLE_EQ(copy.GetXyScale(), ref.GetXyScale());
  // Closing the source must leave the duplicate usable, which shows that the two share no state
  // that Close clears.
  ref.Close();
  EXPECT_FALSE(ref.IsInitialized());
  EXPECT_FALSE(ref.HasXyDomain());
  EXPECT_TRUE(copy.IsInitialized());
}

TEST(TxCoordRefTest, DomainScaleSnapsOutwardOntoTheGrid) {
  TxCoordRef ref;
  ASSERT_TRUE(ref.Init("EPSG:32633"));
  TxEnvelope out;
  // Without a domain there is no grid to snap to, so scaling must fail.
  EXPECT_FALSE(ref.ApplyCoordRefScale(TxEnvelope(0, 0, 1, 1), out));
  EXPECT_FALSE(ref.SetXyDomain(TxEnvelope()));
  EXPECT_EQ(ref.GetLastErrorId(), kTxErrInvalidDomain);
  ASSERT_TRUE(ref.SetXyDomain(TxEnvelope(0, 0, 1024, 512)));
  const double step = 1.0 / ref.GetXyScale();
  // The divisor is 2^40 and the longer side 2^10, so the step is 2^-30, about 9.3e-10. Whole
  // numbers such as 10 and 40 therefore lie exactly on the grid that starts at 0.
  EXPECT_DOUBLE_EQ(step, 1024.0 / 1099511627776.0);
  const TxEnvelope in(10.0 + step / 3, 20.0 + step / 2, 30.0 + step / 3, 40.0);
  ASSERT_TRUE(ref.ApplyCoordRefScale(in, out));
  EXPECT_LE(out.XMin, in.XMin);
  EXPECT_LE(out.YMin, in.YMin);
  EXPECT_GE(out.XMax, in.XMax);
  EXPECT_GE(out.YMax, in.YMax);
  EXPECT_LT(in.XMin - out.XMin, step);
  EXPECT_LT(out.XMax - in.XMax, step);
  // A minimum a third of a step above 10 goes down to 10, while the maximum of 40, already on the
  // grid, must not be pushed out by another step.
  EXPECT_DOUBLE_EQ(out.XMin, 10.0);
  EXPECT_DOUBLE_EQ(out.YMax, 40.0);
}

TEST(TxCoordRefTest, ShiftAdjustMovesOrGrowsTheDomainToHoldTheEnvelope) {
  TxCoordRef ref;
  ASSERT_TRUE(ref.Init("EPSG:32633"));
  ASSERT_TRUE(ref.ShiftAdjustSpatialXyDomain(TxEnvelope(0, 0, 100, 100)));
  // This envelope is 30 by 30 and fits a domain of 100 by 100, so the domain has to move and keep
  // its size.
  ASSERT_TRUE(ref.ShiftAdjustSpatialXyDomain(TxEnvelope(150, -20, 180, 10)));
  TxEnvelope d = ref.GetXyDomain();
  EXPECT_DOUBLE_EQ(d.Width(), 100);
  EXPECT_DOUBLE_EQ(d.Height(), 100);
  EXPECT_LE(d.XMin, 150);
  EXPECT_GE(d.XMax, 180);
  EXPECT_LE(d.YMin, -20);
  EXPECT_GE(d.YMax, 10);
  // At 1000 wide the envelope cannot fit by moving alone, so the domain has to grow.
  ASSERT_TRUE(ref.ShiftAdjustSpatialXyDomain(TxEnvelope(-500, 0, 500, 50)));
  d = ref.GetXyDomain();
  EXPECT_LE(d.XMin, -500);
  EXPECT_GE(d.XMax, 500);
  EXPECT_FALSE(ref.ShiftAdjustSpatialXyDomain(TxEnvelope()));
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility
