/*
 * Tests TxLayer, which stores shapes with a caller's attribute pointer and reports those that
 * intersect a search shape through a callback. Ids start at 1 and follow the order of adding, so
 * id n belongs to element n - 1 of the arrays kept here. The large search test computes its
 * expected answers with GEOS from the same coordinates, and the others use small rectangles whose
 * hits can be read off. A layer has to be initialised with an envelope and a reference before it
 * takes records.
 */
#include <geos_c.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "outside_raster/trabex/tx_errors.h"
#include "outside_raster/trabex/tx_layer.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

// Repeats the first corner as the fifth point to close the ring. The callers pass their corners
// clockwise.
Pixmor::Polygon Quad(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                     double y3) {
  Pixmor::Polygon p;
  p.parts = {0};
  p.points = {{x0, y0, 0}, {x1, y1, 0}, {x2, y2, 0}, {x3, y3, 0}, {x0, y0, 0}};
  return p;
}

// Writes all points as a single ring and ignores parts, so it suits only polygons made of one
// ring.
std::string Wkt(const Pixmor::Polygon& p) {
  std::string s = "POLYGON((";
  char buf[64];
  for (size_t i = 0; i < p.points.size(); ++i) {
    // Seventeen significant digits read back as the identical double, so GEOS works on exactly the
    // coordinates the layer was given. Two such numbers with their separators and the terminator
    // take at most 51 of the 64 bytes.
    std::snprintf(buf, sizeof buf, "%s%.17g %.17g", i ? "," : "", p.points[i].x, p.points[i].y);
    s += buf;
  }
  return s + "))";
}

struct Hits {
  std::vector<int32_t> ids;
  std::vector<const void*> attributes;
  size_t stopAfter = 0;  // 0: never stop
};

// Search callback that logs each hit in the Hits passed as context. It returns 1 to go on and 0 to
// stop, which happens once stopAfter hits are in. It uses EXPECT because ASSERT does not compile
// in a function that returns a value.
int32_t Collect(void* context, const TxShapeRecord* record, int32_t id, const void* attribute,
                int16_t, uint32_t*) {
  auto* hits = static_cast<Hits*>(context);
  EXPECT_EQ(record->id, static_cast<uint32_t>(id));
  hits->ids.push_back(id);
  hits->attributes.push_back(attribute);
  return hits->stopAfter != 0 && hits->ids.size() >= hits->stopAfter ? 0 : 1;
}

// Each test gets a fresh fixture, so ids start at 1 again and no records carry over.
class TxLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ref_.Init("EPSG:32633"));
    ASSERT_TRUE(layer_.Init(TxEnvelope(0, 0, 1000, 1000), ref_, kTxLayerLockAll));
  }
  TxCoordRef ref_;
  TxLayer layer_;
};

TEST_F(TxLayerTest, SearchReturnsExactlyTheRecordsWhoseShapesIntersect) {
  // The fixed seed repeats the same shapes and queries on every run with a given standard library.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> pos(0.0, 950.0);
  std::uniform_real_distribution<double> size(5.0, 60.0);
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(h);
  std::vector<GEOSGeometry*> truth;
  // Sized once and never grown, so the addresses handed to the layer as attributes stay valid.
  std::vector<int> attributes(400);
  for (int i = 0; i < 400; ++i) {
    const double x = pos(rng), y = pos(rng), w = size(rng), v = size(rng);
    // Skewed quadrilaterals, so that bounding boxes alone would give wrong answers.
    const Pixmor::Polygon p = Quad(x, y, x + 0.2 * w, y + v, x + w, y + v, x + 0.8 * w, y);
    TxShape shape;
    ASSERT_TRUE(shape.Init(ref_, p)) << shape.GetLastErrorText();
    ASSERT_TRUE(layer_.AddRecord(shape, &attributes[i]));
    EXPECT_EQ(layer_.ItemIdCount(), static_cast<uint32_t>(i + 1));
    truth.push_back(GEOSWKTReader_read_r(h, reader, Wkt(p).c_str()));
  }
  EXPECT_EQ(layer_.GetLastRecordAttribute(), &attributes[399]);
  EXPECT_EQ(layer_.GetAttribute(1), &attributes[0]);

  for (int q = 0; q < 30; ++q) {
    const double x = pos(rng), y = pos(rng), w = 3 * size(rng), v = 3 * size(rng);
    const Pixmor::Polygon p = Quad(x, y, x + 0.5 * w, y + v, x + w, y + 0.3 * v, x + 0.6 * w, y);
    TxShape search;
    ASSERT_TRUE(search.Init(ref_, p));
    GEOSGeometry* g = GEOSWKTReader_read_r(h, reader, Wkt(p).c_str());
    std::vector<int32_t> expected;
    for (size_t i = 0; i < truth.size(); ++i) {
      // GEOS answers 1 for yes, 0 for no and 2 for an error, so only a comparison with 1 keeps
      // errors out of the expected ids.
      if (GEOSIntersects_r(h, g, truth[i]) == 1) expected.push_back(static_cast<int32_t>(i + 1));
    }
    GEOSGeom_destroy_r(h, g);
    Hits hits;
    const bool found = layer_.FindIntersectingTiles(search, Collect, &hits);
    EXPECT_EQ(found, !expected.empty());
    // The expected ids were collected in ascending order and the vectors are compared element by
    // element, so the search has to report hits by rising id as well.
    EXPECT_EQ(hits.ids, expected) << "query " << q;
    for (size_t k = 0; k < hits.ids.size(); ++k) {
      EXPECT_EQ(hits.attributes[k], &attributes[hits.ids[k] - 1]);
    }
    if (!found) {
      EXPECT_EQ(layer_.GetLastErrorId(), kTxErrNothingFound);
    }
  }
  for (GEOSGeometry* g : truth) GEOSGeom_destroy_r(h, g);
  GEOSWKTReader_destroy_r(h, reader);
  GEOS_finish_r(h);
}

TEST_F(TxLayerTest, CallbackZeroStopsTheSearch) {
  int a = 0;
  for (int i = 0; i < 5; ++i) {
    TxShape s;
    // Rectangles 15 wide at steps of 10, the last ending at x = 55, so the search area of 100 x
    // 100 meets all five.
    ASSERT_TRUE(TxEnvelope(i * 10.0, 0, i * 10.0 + 15.0, 10).ToRectangle(ref_, s));
    ASSERT_TRUE(layer_.AddRecord(s, &a));
  }
  TxShape all;
  ASSERT_TRUE(TxEnvelope(0, 0, 100, 100).ToRectangle(ref_, all));
  Hits hits;
  hits.stopAfter = 2;
  // A search stopped by its callback still counts as successful, and the remaining three records
  // are not reported.
  EXPECT_TRUE(layer_.FindIntersectingTiles(all, Collect, &hits));
  EXPECT_EQ(hits.ids, (std::vector<int32_t>{1, 2}));
}

TEST_F(TxLayerTest, RecordsAddedAfterASearchAreFoundToo) {
  TxShape s;
  ASSERT_TRUE(TxEnvelope(0, 0, 10, 10).ToRectangle(ref_, s));
  ASSERT_TRUE(layer_.AddRecord(s, nullptr));
  Hits first;
  EXPECT_TRUE(layer_.FindIntersectingTiles(s, Collect, &first));
  // The same shape may be added twice; each copy gets its own id, and the earlier search must not
  // have frozen the set of records that later ones see.
  ASSERT_TRUE(layer_.AddRecord(s, nullptr));
  Hits second;
  EXPECT_TRUE(layer_.FindIntersectingTiles(s, Collect, &second));
  EXPECT_EQ(second.ids, (std::vector<int32_t>{1, 2}));
  layer_.Clear();
  EXPECT_EQ(layer_.ItemIdCount(), 0u);
  Hits none;
  EXPECT_FALSE(layer_.FindIntersectingTiles(s, Collect, &none));
  EXPECT_TRUE(none.ids.empty());
}

TEST_F(TxLayerTest, RecordLookupsAndGsdRange) {
  EXPECT_EQ(layer_.GetLastRecordAttribute(), nullptr);
  // A record may itself be added with a null attribute, so the error id is what tells an empty
  // layer apart.
  EXPECT_EQ(layer_.GetLastErrorId(), kTxErrNoRecords);
  TxShape s;
  ASSERT_TRUE(TxEnvelope(0, 0, 10, 10).ToRectangle(ref_, s));
  ASSERT_TRUE(layer_.AddRecord(s, nullptr));
  TxShape out;
  EXPECT_TRUE(layer_.GetShape(1, out));
  EXPECT_DOUBLE_EQ(out.Area(), 100.0);
  // Ids run from 1 to the record count, so with one record both 0 and 2 are out of range.
  EXPECT_FALSE(layer_.GetShape(0, out));
  EXPECT_FALSE(layer_.GetShape(2, out));
  EXPECT_EQ(layer_.GetLastErrorId(), kTxErrBadRecordId);
  EXPECT_EQ(layer_.GetAttribute(7), nullptr);
  EXPECT_FALSE(layer_.AddRecord(TxShape(), nullptr));

  layer_.SetGsdRange(Range<double>(1.0, 2.0));
  // Both ends belong to the range. NaN compares false with everything and must come out as not in
  // range.
  EXPECT_TRUE(layer_.IsInRange(1.0));
  EXPECT_TRUE(layer_.IsInRange(2.0));
  EXPECT_FALSE(layer_.IsInRange(2.5));
  EXPECT_FALSE(layer_.IsInRange(std::nan("")));
}

// Records keep their shapes packed: a shape asked for, and one handed to the callback, is the
// shape added, coordinate for coordinate, with the coordinate reference it was added with.
TEST_F(TxLayerTest, ShapesComeBackAsAddedWithTheirReference) {
  TxCoordRef other;
  ASSERT_TRUE(other.Init("EPSG:32634"));
  Pixmor::Polygon holed;
  holed.parts = {0, 5};
  holed.points = {{0, 0, 0},   {0, 100, 0}, {100, 100, 0}, {100, 0, 0}, {0, 0, 0},
                  {10, 10, 0}, {20, 10, 0}, {20, 20, 0},   {10, 20, 0}, {10, 10, 0}};
  Pixmor::Polygon twoParts = Quad(200, 200, 200.5, 260.25, 260, 260, 260, 200);
  // A part is the index of its first point, so the start has to be recorded before the points are
  // appended.
  twoParts.parts.push_back(static_cast<uint32_t>(twoParts.points.size()));
  // The loop runs over a member of a temporary polygon, which the range-based for keeps alive
  // until it ends.
  for (const Pixmor::Point& p : Quad(300, 300, 300, 310, 310, 310, 310, 300).points) {
    twoParts.points.push_back(p);
  }
  struct Case {
    Pixmor::Polygon outline;
    const TxCoordRef* reference;
  };
  // Fractions such as 0.1 have no exact binary form, so storing them in fewer bits would show up.
  // The other two cases cover a hole with a foreign reference, and several outer rings.
  const Case cases[] = {{Quad(0.1, 0.2, 0.3, 50.7, 40.9, 45.5, 39.25, 0.125), &ref_},
                        {holed, &other},
                        {twoParts, &ref_}};
  std::vector<TxShape> added;
  for (const Case& c : cases) {
    TxShape shape;
    ASSERT_TRUE(shape.Init(*c.reference, c.outline)) << shape.GetLastErrorText();
    ASSERT_TRUE(layer_.AddRecord(shape, nullptr));
    added.push_back(shape);
  }
  GEOSContextHandle_t h = GEOS_init_r();
  for (uint32_t id = 1; id <= added.size(); ++id) {
    TxShape back;
    ASSERT_TRUE(layer_.GetShape(id, back));
    // A tolerance of 0.0 demands identical coordinates in identical order; a ring that merely
    // starts at another corner would fail.
    EXPECT_EQ(GEOSEqualsExact_r(h, back.Geometry(), added[id - 1].Geometry(), 0.0), 1) << id;
    EXPECT_EQ(GEOSGeomTypeId_r(h, back.Geometry()), GEOSGeomTypeId_r(h, added[id - 1].Geometry()));
    EXPECT_TRUE(back.GetCoordRef().SharesDefinitionWith(*cases[id - 1].reference)) << id;
  }
  struct Seen {
    GEOSContextHandle_t h;
    const std::vector<TxShape>* added;
    int exact = 0;
  } seen{h, &added};
  TxShape all;
  ASSERT_TRUE(TxEnvelope(-10, -10, 400, 400).ToRectangle(ref_, all));
  // The lambda captures nothing and reaches its state through context, as Collect does. The record
  // added under the other reference is expected among the hits too.
  ASSERT_TRUE(layer_.FindIntersectingTiles(
      all,
      [](void* context, const TxShapeRecord* record, int32_t id, const void*, int16_t,
         uint32_t*) -> int32_t {
        auto* s = static_cast<Seen*>(context);
        s->exact +=
            GEOSEqualsExact_r(s->h, record->shape.Geometry(), (*s->added)[id - 1].Geometry(), 0.0);
        return 1;
      },
      &seen));
  EXPECT_EQ(seen.exact, 3);
  GEOS_finish_r(h);
}

TEST(TxLayerInitTest, RefusesBadArguments) {
  TxCoordRef ref;
  TxLayer layer;
  // The reference has not been initialised yet, which alone is enough for a refusal.
  EXPECT_FALSE(layer.Init(TxEnvelope(0, 0, 1, 1), ref, 3));
  ASSERT_TRUE(ref.Init("EPSG:4326"));
  EXPECT_FALSE(layer.Init(TxEnvelope(), ref, 3));
  EXPECT_FALSE(layer.Init(TxEnvelope(0, 0, 1, 1), ref, 4));
  // An envelope of zero width is accepted here, although it could not be turned into a rectangle
  // shape.
  EXPECT_TRUE(layer.Init(TxEnvelope(0, 0, 0, 1), ref, 3));
  TxShape s;
  EXPECT_FALSE(TxLayer().AddRecord(s, nullptr));
}

}  // namespace
}  // namespace QUARLO::Veldra::TarnexUtility
