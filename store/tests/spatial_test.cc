/*
 * Checks how the raster item store makes client spatial references, transforms points, snaps and
 * measures extents, and builds its layer. The fixture loads a UTM service into a fresh store
 * before a test body runs. Creating a client reference also sets up the store's transformer, so
 * later checks on the transformer depend on that earlier call. Errors gather in the store's
 * status, and tests call Commit where they need an empty list before comparing ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "store/tests/store_fixture.h"
#include "store/tx_raster_item_store.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using TarnexUtility::SrsXformerHelper;
using TarnexUtility::TxCoordRef;
using TarnexUtility::TxEnvelope;
using TarnexUtility::TxShape;
using testing::Saved;
using testing::UtmService;
using testing::With;

// Keeps the order of the status items, so comparing the result with a list checks order and count
// as well as the ids.
std::vector<uint32_t> FoundIds(const GeneralUtilityLib::Status& status) {
  std::vector<uint32_t> ids;
  for (const auto& i : status.items) ids.push_back(i.id);
  return ids;
}

class StoreSrsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so tests may take a loaded store
  // for granted.
  void SetUp() override { ASSERT_EQ(InitWith(UtmService()), 1); }
  // Returns the result of Init, where 1 means success. The saved bytes live just for this call. A
  // test may call it again to load another definition into the same store.
  int32_t InitWith(const testing::Definition& d) {
    const std::vector<uint8_t> buffer = Saved(d);
    return store_.Init(static_cast<uint32_t>(buffer.size()), buffer.data());
  }
  // Declared before the store so that it is built first and destroyed last; members are destroyed
  // in reverse order.
  testing::PrivateTemp temp_;
  TxRasterItemStore store_;
};

TEST_F(StoreSrsTest, ClientSrsEqualToTheServiceApartFromTrailingBlanksIsADuplicate) {
  TxCoordRef client;
  ASSERT_TRUE(store_.CreateClientCoordRef(store_.SrsDescription() + "  \n", client));
  EXPECT_EQ(client.GetPeString(), store_.ServiceCoordRef().GetPeString());
  EXPECT_TRUE(client.HasXyDomain());  // a duplicate carries the service domain
  EXPECT_NE(store_.Transformer()->IsSameSrs(), 0);
}

TEST_F(StoreSrsTest, OtherClientSrsIsMadeAndSetOnTheTransformer) {
  TxCoordRef client;
  ASSERT_TRUE(store_.CreateClientCoordRef("<Srs><Prj>EPSG:4326</Prj></Srs>", client));
  EXPECT_EQ(client.Kind(), TarnexUtility::kSrsKindGeographic);
  EXPECT_FALSE(client.HasXyDomain());
  // Zero here is the counterpart of the duplicate case: the two references differ, so points
  // really need transforming.
  EXPECT_EQ(store_.Transformer()->IsSameSrs(), 0);
  EXPECT_EQ(store_.Transformer()->GetSrsKind(1), TarnexUtility::kSrsKindGeographic);
}

TEST_F(StoreSrsTest, ClientSrsFailures) {
  TxCoordRef client;
  EXPECT_FALSE(store_.CreateClientCoordRef("   ", client));
  EXPECT_EQ(FoundIds(store_.GetStatus()), (std::vector<uint32_t>{0x8007}));
  EXPECT_FALSE(store_.CreateClientCoordRef("no reference at all", client));
  // Just the first item is checked, since unparsable text may add further detail after 0x8007.
  ASSERT_FALSE(store_.GetStatus().items.empty());
  EXPECT_EQ(store_.GetStatus().items[0].id, 0x8007u);

  store_.Commit();  // fresh status
  EXPECT_FALSE(store_.SetClientSrsOnTransformer(""));
  // The failed creation is reported first and the setter adds its own item after it, so one call
  // leaves two entries in this order.
  EXPECT_EQ(FoundIds(store_.GetStatus()), (std::vector<uint32_t>{0x8007, 0x8005}));
  EXPECT_EQ(store_.GetStatus().items[0].message, "Failed to create SRS object from PE string. ");
  EXPECT_EQ(store_.GetStatus().items[1].message, "SRS not specified. Please specify SRS. ");

  // After Close there is no service reference left to duplicate. The two items from the setter are
  // gone as well, which is why 0x8008 is expected at index 0.
  store_.Close();
  EXPECT_FALSE(store_.DuplicateServiceCoordRef(client));
  ASSERT_EQ(store_.GetStatus().items.size(), 2u);
  EXPECT_EQ(store_.GetStatus().items[0].id, 0x8008u);
  EXPECT_EQ(store_.GetStatus().items[0].message, "Failed to duplicate/clone SRS object. ");
}

TEST_F(StoreSrsTest, ClientXyDomain) {
  TxCoordRef client;
  ASSERT_TRUE(store_.DuplicateServiceCoordRef(client));
  const TxEnvelope aoi(501000, 5701000, 502000, 5702000);
  // With the flag at 1 the domain comes from the layer envelope, not from the area of interest:
  // XMin is the layer's and not 501000.
  ASSERT_TRUE(store_.SetClientXyDomain(store_.ServiceEnvelope(), aoi, 1, client));
  TxEnvelope d = client.GetXyDomain();
  EXPECT_DOUBLE_EQ(d.XMin, store_.LayerEnvelope().XMin);
  EXPECT_DOUBLE_EQ(d.YMax, store_.LayerEnvelope().YMax);

  TxCoordRef wgs;
  ASSERT_TRUE(store_.CreateClientCoordRef("EPSG:4326", wgs));
  const TxEnvelope serviceInClient(15.0, 51.4, 15.2, 51.5);
  const TxEnvelope farAoi(20.0, 40.0, 20.5, 40.5);
  // With the flag at 0 the domain must cover the widened service extent and the area of interest
  // together. The service is 0.2 degrees wide, so XMin has to reach 15.0 - 2.5 * 0.2 = 14.5 or
  // lower, while the distant area pushes XMax to at least 20.5 and YMin to 40 or below.
  ASSERT_TRUE(store_.SetClientXyDomain(serviceInClient, farAoi, 0, wgs));
  d = wgs.GetXyDomain();
  EXPECT_LE(d.XMin, 15.0 - 2.5 * 0.2 + 1e-9);
  EXPECT_GE(d.XMax, 20.5);
  EXPECT_LE(d.YMin, 40.0);

  store_.Commit();
  EXPECT_FALSE(store_.SetClientXyDomain(TxEnvelope(), TxEnvelope(), 0, wgs));
  EXPECT_EQ(FoundIds(store_.GetStatus()), (std::vector<uint32_t>{0x803E}));
}

// Kind 1 limits both width and height to less than 30, with the limit itself excluded: 29.9 passes
// and 30.0 fails on either axis. Kinds 0 and 3 accept an extent of 500.
TEST_F(StoreSrsTest, ExtentWithinSpan) {
  TxShape none;
  struct Case {
    int32_t kind;
    TxEnvelope extent;
    bool within;
  } cases[] = {
      {1, TxEnvelope(0, 0, 29.9, 10), true},  {1, TxEnvelope(0, 0, 30.0, 10), false},
      {1, TxEnvelope(0, 0, 10, 30.0), false}, {0, TxEnvelope(0, 0, 500, 500), true},
      {3, TxEnvelope(0, 0, 500, 500), true},
  };
  for (const Case& c : cases) {
    TxShape shape;
    ASSERT_TRUE(c.extent.ToRectangle(store_.ServiceCoordRef(), shape));
    EXPECT_EQ(store_.IsExtentWithinSpan(c.kind, shape), c.within) << c.kind << " " << c.extent.XMax;
  }
  // A shape without extent stands for the service envelope (10 km wide here).
  EXPECT_FALSE(store_.IsExtentWithinSpan(1, none));
  EXPECT_TRUE(store_.IsExtentWithinSpan(0, none));
}

// Minimums round down and maximums round up to a cell edge, unless the value lies within a tiny
// tolerance of an edge. With cells of 1, 0.999995 is 0.000005 short of 1 and snaps to 1, but
// 0.99998 is 0.00002 short and drops to 0. Likewise a maximum of 3.000005 stays at 3 instead of
// growing to 4. Results are clamped to the bounds, so -5 to 200 becomes 0 to 100.
TEST(SnapEnvelopeToGridTest, SnapsOutwardWithinTheTolerance) {
  const TxEnvelope bounds(0, 0, 100, 100);
  struct Case {
    TxEnvelope in;
    TxEnvelope out;
  } cases[] = {
      {{0.2, 0.2, 2.5, 2.5}, {0, 0, 3, 3}},     {{0.999995, 1.5, 2.0, 2.5}, {1, 1, 2, 3}},
      {{0.99998, 1.5, 2.0, 2.5}, {0, 1, 2, 3}}, {{1.5, 1.5, 3.000005, 2.5}, {1, 1, 3, 3}},
      {{-5, -5, 200, 200}, {0, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    const TxEnvelope r = TxRasterItemStore::SnapEnvelopeToGrid(bounds, c.in, 1.0, 1.0);
    EXPECT_DOUBLE_EQ(r.XMin, c.out.XMin) << c.in.XMin;
    EXPECT_DOUBLE_EQ(r.YMin, c.out.YMin) << c.in.XMin;
    EXPECT_DOUBLE_EQ(r.XMax, c.out.XMax) << c.in.XMin;
    EXPECT_DOUBLE_EQ(r.YMax, c.out.YMax) << c.in.XMin;
  }
  // Another origin and cell size: the grid runs from the origin.
  const TxEnvelope r =
      TxRasterItemStore::SnapEnvelopeToGrid(TxEnvelope(10, 20, 50, 60), {13, 21, 17, 29}, 4, 5);
  // In X, (13 - 10) / 4 = 0.75 rounds down to cell 0, giving 10, and (17 - 10) / 4 = 1.75 rounds
  // up to 2, giving 10 + 2 * 4 = 18. A grid counted from zero would give 12 and 20.
  EXPECT_DOUBLE_EQ(r.XMin, 10);
  EXPECT_DOUBLE_EQ(r.XMax, 18);
  EXPECT_DOUBLE_EQ(r.YMin, 20);
  EXPECT_DOUBLE_EQ(r.YMax, 30);
}

TEST_F(StoreSrsTest, ExtentCentre) {
  TxShape shape;
  ASSERT_TRUE(TxEnvelope(2, 4, 6, 10).ToRectangle(store_.ServiceCoordRef(), shape));
  Pixmor::Point c = store_.ExtentCentre(shape);
  EXPECT_DOUBLE_EQ(c.x, 4);
  EXPECT_DOUBLE_EQ(c.y, 7);
  EXPECT_DOUBLE_EQ(c.z, 0);
  // A shape without extent yields the origin rather than an error, so callers cannot tell it from
  // an extent centred on zero.
  c = store_.ExtentCentre(TxShape());
  EXPECT_DOUBLE_EQ(c.x, 0);
  EXPECT_DOUBLE_EQ(c.y, 0);
}

TEST_F(StoreSrsTest, PointTransformerOverTheStoreTransformer) {
  TxCoordRef wgs;
  // Has to come before the helper is used, because this call puts the client reference on the
  // store's transformer.
  ASSERT_TRUE(store_.CreateClientCoordRef("EPSG:4326", wgs));
  SrsXformerHelper helper(store_.Transformer(), 1, -1.0, -1.0, 0);
  // Points are longitude, latitude, height. Longitude 15 is the central meridian, where UTM
  // easting is 500000, and the equator gives northing 0. Height passes through unchanged.
  std::vector<Pixmor::Point> points = {{15.0, 0.0, 7.0}, {15.0, 52.0, 8.0}};
  ASSERT_TRUE(helper.Transform(points));
  EXPECT_NEAR(points[0].x, 500000.0, 1e-6);
  EXPECT_NEAR(points[0].y, 0.0, 1e-6);
  EXPECT_DOUBLE_EQ(points[0].z, 7.0);
  EXPECT_NEAR(points[1].x, 500000.0, 1e-6);
  std::vector<Pixmor::Point> empty;
  EXPECT_FALSE(helper.Transform(empty));
  SrsXformerHelper none(nullptr, 1, -1.0, -1.0, 0);
  EXPECT_FALSE(none.Transform(points));
  // Latitude 95 lies beyond the pole. The transform fails and the input coordinate stays as it
  // was.
  std::vector<Pixmor::Point> unreachable = {{15.0, 95.0, 0.0}};
  EXPECT_FALSE(helper.Transform(unreachable));
  EXPECT_DOUBLE_EQ(unreachable[0].y, 95.0);
}

TEST_F(StoreSrsTest, LayerOfAServiceWithoutWidthIsMade) {
  // Moves the right edge of the service envelope to 500000 and loads the store a second time over
  // the one from SetUp.
  testing::Definition d = With(UtmService(), "key_VelxDef_ServiceEnvelopeXMax", "500000");
  ASSERT_EQ(InitWith(d), 1) << store_.GetStatus().ToTextString();
  EXPECT_NE(store_.FirstLayer(), nullptr);
  EXPECT_TRUE(store_.CreateLayer(TarnexUtility::Range<double>(1, 2), 3));
  EXPECT_TRUE(store_.FirstLayer()->IsInRange(1.5));
  // A failed creation does not keep the former layer: the one made just above is gone afterwards.
  EXPECT_FALSE(store_.CreateLayer(TarnexUtility::Range<double>(1, 2), 9));
  EXPECT_EQ(store_.FirstLayer(), nullptr);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
