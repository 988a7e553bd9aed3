#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "store/tests/raster_group_fixture.h"
#include "store/tests/store_fixture.h"
#include "store/tx_raster_item_store.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using GeneralUtilityLib::Status;
using testing::AddGroup;
using testing::AddItem;
using testing::Definition;
using testing::Rect;
using testing::Saved;
using testing::UtmService;
using testing::With;

std::vector<uint32_t> SelectedIds(const Status& status) {
  std::vector<uint32_t> ids;
  for (const auto& i : status.items) ids.push_back(i.id);
  return ids;
}

// One footprint of the test service: a rectangle on the 100 m grid.
struct Tile {
  std::string id;
  double xMin, yMin, xMax, yMax;
  double nadirX, nadirY;
  double sysOrder;
  double year;
  [[nodiscard]] double cx() const { return (xMin + xMax) / 2; }
  [[nodiscard]] double cy() const { return (yMin + yMax) / 2; }
};

// T5 lies inside T2, T7 inside T1, T6 far from the AOI.
const std::vector<Tile> kTiles = {
    {"T1", 501500, 5701500, 503000, 5703500, 502900, 5702100, 5, 2016},
    {"T2", 503000, 5702000, 504500, 5703500, 503100, 5702050, 2, 2012},
    {"T3", 503000, 5700000, 505000, 5702000, 504900, 5700100, 9, 2019},
    {"T4", 501000, 5700000, 503000, 5701500, 502000, 5701400, 1, 2025},
    {"T5", 503800, 5702800, 504000, 5703000, 503950, 5702950, 3, 2014},
    {"T6", 508000, 5703000, 509000, 5704000, 508500, 5703500, 4, 2015},
    {"T7", 502500, 5701600, 502700, 5701800, 502600, 5701700, 7, 2009},
};

// The AOI: 2 km square in the middle of the tiles, 10 m cells.
constexpr double kAoi[4] = {502000, 5701000, 504000, 5703000};

// The test service allows every mosaic method (a service without a list allows only Center).
Definition Service() {
  return With(UtmService(), "key_VelxDef_AllowedMosaicMethod",
              "Center;Nadir;Northwest;Viewpoint;Seamline;LockRaster;SeamlineWithLock;ByAttribute");
}

class SelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Load(Service()), 1); }

  int32_t Load(const Definition& d, bool seamlines = false,
               const std::function<Definition(const Tile&)>& itemExtra = nullptr) {
    const std::vector<uint8_t> buffer = Saved(d);
    if (store_.Init(static_cast<uint32_t>(buffer.size()), buffer.data()) != 1) return 0;
    for (const Tile& t : kTiles) {
      const Pixmor::Polygon fp = Rect(t.xMin, t.yMin, t.xMax, t.yMax);
      const Definition props = {{"RasterGroup/NadirX", std::to_string(t.nadirX)},
                                {"RasterGroup/NadirY", std::to_string(t.nadirY)},
                                {"RasterGroup/MetadataField/SysOrder", std::to_string(t.sysOrder)},
                                {"RasterGroup/MetadataField/Year", std::to_string(t.year)}};
      if (AddGroup(store_, fp, t.id, props, seamlines ? &fp : nullptr) != 1) return 0;
      if (AddItem(store_, "i", 1.0, "data of " + t.id, itemExtra ? itemExtra(t) : Definition{}) !=
          1) {
        return 0;
      }
    }
    return store_.Commit();
  }

  Pixmor::Aoi Aoi(const double (&e)[4] = kAoi, uint32_t columns = 200, uint32_t rows = 200) {
    Pixmor::Aoi aoi;
    aoi.XMin = e[0];
    aoi.YMin = e[1];
    aoi.XMax = e[2];
    aoi.YMax = e[3];
    aoi.columns = columns;
    aoi.rows = rows;
    return aoi;
  }

  int32_t Select(const Pixmor::Aoi& aoi) {
    return store_.SelectRasterItems(&aoi, &extent_, &coverage_, &selection_, &names_, &sizes_);
  }

  // Group ids of the returned list, in the returned order.
  std::vector<std::string> Selected() const {
    std::vector<std::string> ids;
    for (const SelectedRasterItem& r : selection_) ids.push_back(r.item->group->RasterId);
    return ids;
  }

  testing::PrivateTemp temp_;
  TxRasterItemStore store_;
  Pixmor::Envelope extent_{500000, 510000, 5700000, 5705000};
  int32_t coverage_ = -7;
  std::vector<SelectedRasterItem> selection_;
  std::vector<std::string> names_;
  std::vector<double> sizes_;
};

// What the walk must give, worked out on the 10 m cell grid: the candidates that meet the AOI in
// key order (ties are not allowed in these tests), each taken when it still covers an uncovered
// cell; the returned list holds them last-chosen first. Also the expected coverage code.
struct Expected {
  std::vector<std::string> returned;
  int32_t coverage;
};

Expected Walk(const std::vector<const Tile*>& ordered, const double (&aoi)[4],
              bool transparency = false) {
  const int nx = static_cast<int>((aoi[2] - aoi[0]) / 10);
  const int ny = static_cast<int>((aoi[3] - aoi[1]) / 10);
  std::vector<bool> covered(static_cast<size_t>(nx * ny), false);
  std::vector<std::string> chosen;
  for (const Tile* t : ordered) {
    bool claims = false;
    bool meets = false;
    for (int j = 0; j < ny; ++j) {
      for (int i = 0; i < nx; ++i) {
        const double x = aoi[0] + 10 * i + 5;
        const double y = aoi[1] + 10 * j + 5;
        if (x < t->xMin || x > t->xMax || y < t->yMin || y > t->yMax) continue;
        meets = true;
        if (!covered[j * nx + i]) claims = true;
        covered[j * nx + i] = true;
      }
    }
    if (claims || (transparency && meets)) chosen.push_back(t->id);
  }
  const size_t left = static_cast<size_t>(std::count(covered.begin(), covered.end(), false));
  std::reverse(chosen.begin(), chosen.end());
  return {chosen, left == 0 ? 0 : (left == covered.size() ? 2 : 1)};
}

std::vector<const Tile*> SortedBy(const std::function<double(const Tile&)>& key,
                                  const std::function<bool(const Tile&)>& keep = nullptr) {
  std::vector<const Tile*> tiles;
  for (const Tile& t : kTiles) {
    if (!keep || keep(t)) tiles.push_back(&t);
  }
  std::sort(tiles.begin(), tiles.end(),
            [&](const Tile* a, const Tile* b) { return key(*a) < key(*b); });
  for (size_t i = 1; i < tiles.size(); ++i) {
    EXPECT_NE(key(*tiles[i - 1]), key(*tiles[i])) << "the test needs distinct keys";
  }
  return tiles;
}

double Distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

TEST_F(SelectionTest, EachMosaicMethodOrdersTheWalk) {
  const double cx = (kAoi[0] + kAoi[2]) / 2;
  const double cy = (kAoi[1] + kAoi[3]) / 2;
  struct Case {
    const char* what;
    Definition service;  // changes to the service definition
    bool seamlines;
    Definition request;
    std::vector<const Tile*> order;
  } cases[] = {
      {"Center",
       {},
       false,
       {{"ClientProperties/MosaicMethod", "Center"}},
       SortedBy([&](const Tile& t) { return Distance(cx, cy, t.cx(), t.cy()); })},
      {"unknown method orders by centre",
       {},
       false,
       {{"ClientProperties/MosaicMethod", "Zig"}},
       SortedBy([&](const Tile& t) { return Distance(cx, cy, t.cx(), t.cy()); })},
      {"Nadir",
       {},
       false,
       {{"ClientProperties/MosaicMethod", "nadir"}},
       SortedBy([&](const Tile& t) { return Distance(cx, cy, t.nadirX, t.nadirY); })},
      {"Northwest",
       {},
       false,
       {{"ClientProperties/MosaicMethod", "Northwest"}},
       SortedBy([](const Tile& t) { return t.cx() - 2 * t.cy(); })},
      {"Viewpoint",
       {},
       false,
       {{"ClientProperties/MosaicMethod", "viewpoint"},
        {"ClientProperties/ViewPointX", "504000"},
        {"ClientProperties/ViewPointY", "5700000"}},
       SortedBy([](const Tile& t) { return Distance(504000, 5700000, t.nadirX, t.nadirY); })},
      {"Viewpoint from the default shift",
       {{"ClientProperties/ViewPointDefShiftX", "501000"},
        {"ClientProperties/ViewPointDefShiftY", "5703500"}},
       false,
       {{"ClientProperties/MosaicMethod", "Viewpoint"},
        {"ClientProperties/ViewPointX", "0.005"},
        {"ClientProperties/ViewPointY", "-0.01"}},
       SortedBy(
           [](const Tile& t) { return Distance(501000.005, 5703499.99, t.nadirX, t.nadirY); })},
      {"Seamline",
       {},
       true,
       {{"ClientProperties/MosaicMethod", "Seamline"}},
       SortedBy([](const Tile& t) { return t.cx() - 2 * t.cy(); })},
      {"Seamline with Z order",
       {{"ClientProperties/ZOrderFieldExists", "true"}},
       true,
       {{"ClientProperties/MosaicMethod", "Seamline"}},
       SortedBy([](const Tile& t) { return t.sysOrder; })},
      {"LockRaster",
       {},
       false,
       {{"ClientProperties/MosaicMethod", "LockRaster"},
        {"ClientProperties/LockImageId", "T3;,T1"}},
       {&kTiles[2], &kTiles[0]}},
      {"SeamlineWithLock",
       {},
       true,
       {{"ClientProperties/MosaicMethod", "SeamlineWithLock"},
        {"ClientProperties/LockImageId", "T4,T2.i"}},
       SortedBy([](const Tile& t) { return t.cx() - 2 * t.cy(); },
                [](const Tile& t) { return t.id == "T4" || t.id == "T2"; })},
      {"ByAttribute",
       {{"key_VelxDef_TileOrderFields", "Month;Year"}},
       false,
       {{"ClientProperties/MosaicMethod", "ByAttribute"},
        {"ClientProperties/TileOrderField", "year"},
        {"ClientProperties/TileOrderBase", "2015.2(2010,2020)"}},
       SortedBy([](const Tile& t) { return std::fabs(t.year - 2015.2); },
                [](const Tile& t) { return t.year >= 2010 && t.year <= 2020; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Definition service = Service();
    for (const auto& [k, v] : c.service) service = With(service, k, v);
    ASSERT_EQ(Load(service, c.seamlines), 1) << store_.GetStatus().ToTextString();
    Pixmor::Aoi aoi = Aoi();
    for (const auto& [k, v] : c.request) aoi.clientProperties[k] = v;
    ASSERT_EQ(Select(aoi), 0) << store_.GetStatus().ToTextString();
    EXPECT_TRUE(store_.GetStatus().items.empty()) << store_.GetStatus().ToTextString();
    const Expected expected = Walk(c.order, kAoi);
    EXPECT_EQ(Selected(), expected.returned);
    EXPECT_EQ(coverage_, expected.coverage);
    ASSERT_EQ(sizes_.size(), 1u);
    EXPECT_NEAR(sizes_[0], 10.0, 1e-6);
    // Every candidate the search met is named once (the far tile T6 is never met).
    EXPECT_EQ(names_.size(), 6u);
  }
}

TEST_F(SelectionTest, RecordsCarryClippedFootprintsSizesAndSnappedExtents) {
  Pixmor::Aoi aoi = Aoi();
  ASSERT_EQ(Select(aoi), 0);
  ASSERT_FALSE(selection_.empty());
  // The first chosen (T7, nearest the centre) is the last record.
  const SelectedRasterItem& first = selection_.back();
  EXPECT_EQ(first.item->group->RasterId, "T7");
  EXPECT_EQ(first.itemDataSize, std::string("data of T7").size());
  EXPECT_EQ(first.groupDataSize, first.item->group->groupProperties.size);
  EXPECT_DOUBLE_EQ(first.conversionFactor, 1.0);
  // T1 is clipped to what T7 left uncovered inside the AOI: its extent is the AOI part of T1.
  const SelectedRasterItem& t1 = selection_[selection_.size() - 2];
  EXPECT_EQ(t1.item->group->RasterId, "T1");
  EXPECT_DOUBLE_EQ(t1.extent[0], 502000);
  EXPECT_DOUBLE_EQ(t1.extent[1], 503000);
  EXPECT_DOUBLE_EQ(t1.extent[2], 5701500);
  EXPECT_DOUBLE_EQ(t1.extent[3], 5703000);
  EXPECT_EQ(t1.extent[4], 0.0);
  EXPECT_EQ(t1.extent[5], 0.0);
  EXPECT_EQ(t1.footprint.parts.size(), 2u);  // an outer ring with T7's hole
  // The item bytes come back through the record's handle.
  std::vector<uint8_t> bytes(first.itemDataSize);
  ASSERT_EQ(store_.GetRasterItemData(first.item, bytes.data(), nullptr), 1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "data of T7");
}

TEST_F(SelectionTest, FeatheredSeamlinesWidenTheExtents) {
  ASSERT_EQ(Load(Service(), true), 1);
  // T2: two cells, halved for a seamline that is not "Inside"; T3: 30 m, inside.
  RasterBlobInfo* t2 = store_.FindRasterGroup("T2");
  RasterBlobInfo* t3 = store_.FindRasterGroup("T3");
  ASSERT_TRUE(t2 != nullptr && t3 != nullptr);
  EXPECT_EQ(t2->featherWidthInMeters, 0);
  EXPECT_EQ(t2->seamlineNotInside, 1);
  t2->FeatherWidth = 2;
  t3->FeatherWidth = 30;
  t3->featherWidthInMeters = 1;
  t3->seamlineNotInside = 0;
  const double e[4] = {503100, 5701100, 503900, 5702900};
  Pixmor::Aoi aoi = Aoi(e, 80, 180);
  aoi.clientProperties["ClientProperties/MosaicMethod"] = "Seamline";
  ASSERT_EQ(Select(aoi), 0) << store_.GetStatus().ToTextString();
  // Northwest order on the seamlines: T5, T2, T3; returned last-chosen first.
  ASSERT_EQ(Selected(), (std::vector<std::string>{"T3", "T2", "T5"}));
  struct Box {
    double xMin, xMax, yMin, yMax;
  } boxes[] = {
      {503100, 503900, 5701100, 5702030},  // T3: grown by 30 m, clipped to the AOI
      {503100, 503900, 5701990, 5702900},  // T2: grown by 10 m
      {503800, 503900, 5702800, 5702900},  // T5: no feather
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(selection_[i].extent[0], boxes[i].xMin, 1e-6) << i;
    EXPECT_NEAR(selection_[i].extent[1], boxes[i].xMax, 1e-6) << i;
    EXPECT_NEAR(selection_[i].extent[2], boxes[i].yMin, 1e-6) << i;
    EXPECT_NEAR(selection_[i].extent[3], boxes[i].yMax, 1e-6) << i;
  }
  // With feathering the footprint is the seamline's whole AOI part (T5's area not cut out).
  EXPECT_EQ(selection_[1].footprint.parts.size(), 1u);
  EXPECT_EQ(coverage_, 0);
}

TEST_F(SelectionTest, TransparencySelectsEveryTileThatMeetsTheAoi) {
  ASSERT_EQ(Load(With(Service(), "key_VelxDef_Transparency", "true")), 1);
  ASSERT_EQ(Select(Aoi()), 0) << store_.GetStatus().ToTextString();
  const double cx = (kAoi[0] + kAoi[2]) / 2;
  const double cy = (kAoi[1] + kAoi[3]) / 2;
  const Expected expected =
      Walk(SortedBy([&](const Tile& t) { return Distance(cx, cy, t.cx(), t.cy()); }), kAoi, true);
  EXPECT_EQ(Selected(), expected.returned);
  EXPECT_EQ(Selected().size(), 6u);  // T5 too, although T2 covers it
}

TEST_F(SelectionTest, CoverageCodes) {
  struct Case {
    double aoi[4];
    int32_t result;
    int32_t coverage;
  } cases[] = {
      {{503100, 5701100, 503900, 5701900}, 0, 0},  // inside T3
      {{503500, 5702500, 505500, 5704500}, 0, 1},  // half outside every tile
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(Aoi(c.aoi)), c.result) << store_.GetStatus().ToTextString();
    EXPECT_EQ(coverage_, c.coverage);
  }
  // The AOI covered by the first tile: the later candidates are not walked.
  ASSERT_EQ(Select(Aoi({503100, 5701100, 503900, 5701900})), 0);
  EXPECT_EQ(Selected(), (std::vector<std::string>{"T3"}));
}

TEST_F(SelectionTest, TheCapOnSelectedRasters) {
  ASSERT_EQ(Load(With(Service(), "key_VelxDef_MaxRastersSelected", "2")), 1);
  // Five tiles would be chosen: more than 2.
  EXPECT_EQ(Select(Aoi()), 1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8038}));
  EXPECT_EQ(store_.GetStatus().items[0].message,
            "Number of selected rasters exceeds the maximum rasters allowed. ");
  EXPECT_TRUE(selection_.empty());
  // Exactly the cap: T2 and T3 (T5 lies under T2).
  EXPECT_EQ(Select(Aoi({503100, 5701100, 503900, 5702900})), 0);
  EXPECT_EQ(Selected(), (std::vector<std::string>{"T3", "T2"}));
  // The cap grows with the AOI above a million pixels: 2000 x 1000 gives 4, 3000 x 1000 gives 6.
  EXPECT_EQ(Select(Aoi(kAoi, 2000, 1000)), 1);
  EXPECT_EQ(Select(Aoi(kAoi, 3000, 1000)), 0);
  EXPECT_EQ(selection_.size(), 5u);
  // Unrestricted: no cap.
  Pixmor::Aoi aoi = Aoi();
  aoi.clientProperties["ClientProperties/UnrestrictedApplication"] = "true";
  EXPECT_EQ(Select(aoi), 0);
  EXPECT_EQ(selection_.size(), 5u);
}

TEST_F(SelectionTest, SearchPixelSizes) {
  struct Case {
    const char* sizes;
    const char* unrestricted;
    int32_t result;
    std::vector<uint32_t> ids;
    std::vector<double> searched;
  } cases[] = {
      {"0;-3;word", "false", 0, {}, {10.0}},  // the AOI's own pixel size
      {"", "false", 0, {}, {10.0}},
      {"200", "false", 1, {0x8021, 0x8027}, {}},
      {"0.1;20", "false", 1, {0x8021, 0x8027}, {}},
      {"200", "true", 0, {}, {200.0}},
      {"3;7", "false", 0, {}, {3.0}},  // the first pass covers the AOI
  };
  for (const Case& c : cases) {
    Pixmor::Aoi aoi = Aoi();
    aoi.clientProperties["ClientProperties/SearchPixelSizes"] = c.sizes;
    aoi.clientProperties["ClientProperties/UnrestrictedApplication"] = c.unrestricted;
    EXPECT_EQ(Select(aoi), c.result) << c.sizes;
    EXPECT_EQ(SelectedIds(store_.GetStatus()), c.ids) << c.sizes;
    ASSERT_EQ(sizes_.size(), c.searched.size()) << c.sizes;
    for (size_t i = 0; i < sizes_.size(); ++i) EXPECT_NEAR(sizes_[i], c.searched[i], 1e-6);
  }
}

TEST_F(SelectionTest, PixelSizeRangesOfGroupsAndItems) {
  // Group range 1..2 on T3 only (via its properties); item ranges on T1.
  auto items = [](const Tile& t) -> Definition {
    if (t.id == "T1") return {{"RasterItem/MinPixelSize", "4"}, {"RasterItem/MaxPixelSize", "6"}};
    return {};
  };
  ASSERT_EQ(Load(Service(), false, items), 1);
  RasterBlobInfo* t3 = store_.FindRasterGroup("T3");
  ASSERT_NE(t3, nullptr);
  t3->pixelSizeRange.Set(1.0, 2.0);
  const double inT3[4] = {503100, 5701100, 503900, 5701900};
  const double inT1[4] = {501600, 5701900, 501900, 5702400};  // in T1 only (outside the AOI)
  struct Case {
    const double* aoi;
    const char* size;
    int32_t result;
    uint32_t id;  // 0: none
  } cases[] = {
      {inT3, "1", 0, 0}, {inT3, "2", 0, 0}, {inT3, "2.5", 1, 0x8029},
      {inT1, "4", 0, 0}, {inT1, "6", 0, 0}, {inT1, "3.9", 1, 0x8032},
  };
  for (const Case& c : cases) {
    const double e[4] = {c.aoi[0], c.aoi[1], c.aoi[2], c.aoi[3]};
    Pixmor::Aoi aoi = Aoi(e, 30, 30);
    aoi.clientProperties["ClientProperties/SearchPixelSizes"] = c.size;
    EXPECT_EQ(Select(aoi), c.result) << c.size;
    if (c.id == 0) {
      EXPECT_EQ(selection_.size(), 1u) << c.size;
    } else {
      EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{c.id})) << c.size;
    }
  }
  // An item outside the range leaves the callback's text as the message.
  EXPECT_EQ(store_.GetStatus().items[0].message, "No raster item found in requested gsd range. ");
}

TEST_F(SelectionTest, ItemFilters) {
  auto items = [](const Tile& t) -> Definition {
    if (t.id == "T3") return {{"RasterItem/Enabled", "false"}};
    if (t.id == "T1") return {{"RasterItem/DerivationMethod", "PE"}};
    return {};
  };
  ASSERT_EQ(Load(Service(), false, items), 1);
  Pixmor::Aoi aoi = Aoi();
  aoi.clientProperties["ClientProperties/ExcludeRasterItemType"] = "pe";
  ASSERT_EQ(Select(aoi), 0);
  std::vector<std::string> got = Selected();
  EXPECT_EQ(std::count(got.begin(), got.end(), "T3"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "T1"), 0);
  EXPECT_EQ(coverage_, 1);
  // The item's own pixel size must lie within the raster pixel-size limits.
  aoi = Aoi();
  aoi.clientProperties["ClientProperties/MinRasterPixelSize"] = "1.5";
  EXPECT_EQ(Select(aoi), 1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8032}));
  aoi.clientProperties["ClientProperties/MinRasterPixelSize"] = "1";
  aoi.clientProperties["ClientProperties/MaxRasterPixelSize"] = "1";
  EXPECT_EQ(Select(aoi), 0);
}

TEST_F(SelectionTest, LaterPassesSearchWhatIsLeft) {
  // T1 only offers a fine item (up to 5 m), the others only coarse ones (from 10 m).
  auto items = [](const Tile& t) -> Definition {
    if (t.id == "T1") return {{"RasterItem/MaxPixelSize", "5"}};
    return {{"RasterItem/MinPixelSize", "10"}};
  };
  ASSERT_EQ(Load(Service(), false, items), 1);
  Pixmor::Aoi aoi = Aoi();
  aoi.clientProperties["ClientProperties/SearchPixelSizes"] = "5;20";
  ASSERT_EQ(Select(aoi), 0) << store_.GetStatus().ToTextString();
  EXPECT_EQ(sizes_, (std::vector<double>{5.0, 20.0}));
  const std::vector<std::string> got = Selected();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), "T1");  // chosen first
  EXPECT_EQ(coverage_, 0);
  // T7 lies inside T1, which the first pass took: the second pass no longer meets it.
  EXPECT_EQ(std::count(got.begin(), got.end(), "T7"), 0);
  // A second pass that finds nothing keeps what the first one chose.
  aoi.clientProperties["ClientProperties/SearchPixelSizes"] = "5;3";
  const double leftPart[4] = {502000, 5701000, 503000, 5703000};
  aoi.XMin = leftPart[0];
  aoi.YMin = leftPart[1];
  aoi.XMax = leftPart[2];
  aoi.YMax = leftPart[3];
  aoi.columns = 100;
  ASSERT_EQ(Select(aoi), 0) << store_.GetStatus().ToTextString();
  EXPECT_EQ(Selected(), (std::vector<std::string>{"T1"}));
  EXPECT_EQ(coverage_, 1);
}

TEST_F(SelectionTest, ArgumentAndAoiFailures) {
  Pixmor::Aoi aoi = Aoi();
  std::vector<SelectedRasterItem> list;
  int32_t coverage = 5;
  EXPECT_EQ(store_.SelectRasterItems(nullptr, &extent_, &coverage, &list, nullptr, nullptr), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8022}));
  EXPECT_EQ(coverage, 2);
  EXPECT_EQ(store_.SelectRasterItems(&aoi, &extent_, &coverage, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8024}));
  EXPECT_EQ(store_.SelectRasterItems(&aoi, nullptr, &coverage, &list, nullptr, nullptr), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x803F}));
  const Pixmor::Envelope inverted{10, 0, 0, 10};
  EXPECT_EQ(store_.SelectRasterItems(&aoi, &inverted, &coverage, &list, nullptr, nullptr), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x803F}));
  EXPECT_EQ(store_.SelectRasterItems(&aoi, &extent_, nullptr, &list, nullptr, nullptr), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x802C}));
  // Without the optional lists the selection still works.
  EXPECT_EQ(store_.SelectRasterItems(&aoi, &extent_, &coverage, &list, nullptr, nullptr), 0);
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.SelectRasterItems");

  EXPECT_EQ(Select(Aoi(kAoi, 0, 200)), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8022}));
  const double flat[4] = {502000, 5701000, 504000, 5701000};
  EXPECT_EQ(Select(Aoi(flat)), -1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8022}));
  // Inside the service envelope but off every footprint; then outside the envelope.
  const double gap[4] = {506000, 5703000, 507000, 5704000};
  EXPECT_EQ(Select(Aoi(gap)), 1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8029}));
  EXPECT_EQ(coverage_, 2);
  const double outside[4] = {520000, 5703000, 521000, 5704000};
  EXPECT_EQ(Select(Aoi(outside)), 1);
  EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x8039}));
  EXPECT_EQ(store_.GetStatus().items[0].message, "AOI requested is outside the service extent. ");
  // A store that was never initialised has no layer.
  TxRasterItemStore empty;
  EXPECT_EQ(empty.SelectRasterItems(&aoi, &extent_, &coverage, &list, nullptr, nullptr), -1);
}

TEST_F(SelectionTest, LockWithoutIdsOrdersByCentre) {
  for (const char* method : {"LockRaster", "SeamlineWithLock"}) {
    Pixmor::Aoi aoi = Aoi();
    aoi.clientProperties["ClientProperties/MosaicMethod"] = method;
    aoi.clientProperties["ClientProperties/LockImageId"] = ";,;";
    ASSERT_EQ(Select(aoi), 0) << method;
    EXPECT_EQ(SelectedIds(store_.GetStatus()), (std::vector<uint32_t>{0x803A})) << method;
    const double cx = (kAoi[0] + kAoi[2]) / 2;
    const double cy = (kAoi[1] + kAoi[3]) / 2;
    EXPECT_EQ(Selected(),
              Walk(SortedBy([&](const Tile& t) { return Distance(cx, cy, t.cx(), t.cy()); }), kAoi)
                  .returned);
  }
  // ByAttribute on a field the service does not know: by centre, without a message.
  Pixmor::Aoi aoi = Aoi();
  aoi.clientProperties["ClientProperties/MosaicMethod"] = "ByAttribute";
  aoi.clientProperties["ClientProperties/TileOrderField"] = "Colour";
  ASSERT_EQ(Select(aoi), 0);
  EXPECT_TRUE(store_.GetStatus().items.empty());
  EXPECT_EQ(selection_.size(), 5u);
}

TEST_F(SelectionTest, ClientInAnotherSpatialReference) {
  Pixmor::Aoi aoi;
  aoi.XMin = 15.03;
  aoi.XMax = 15.05;
  aoi.YMin = 51.46;
  aoi.YMax = 51.47;
  aoi.columns = 200;
  aoi.rows = 100;
  aoi.srs = "<Srs><Prj>EPSG:4326</Prj></Srs>";
  const Pixmor::Envelope lonLat{14.9, 15.2, 51.4, 51.5};
  ASSERT_EQ(store_.SelectRasterItems(&aoi, &lonLat, &coverage_, &selection_, &names_, &sizes_), 0)
      << store_.GetStatus().ToTextString();
  ASSERT_FALSE(selection_.empty());
  EXPECT_EQ(coverage_, 0);
  for (const SelectedRasterItem& r : selection_) {
    EXPECT_GT(r.conversionFactor, 1000.0);  // metres per degree
    for (const Pixmor::Point& p : r.footprint.points) {
      EXPECT_GE(p.x, 15.03 - 1e-9);
      EXPECT_LE(p.x, 15.05 + 1e-9);
    }
    EXPECT_GE(r.extent[0], 15.03 - 1e-9);
    EXPECT_LE(r.extent[1], 15.05 + 1e-9);
  }
  EXPECT_EQ(sizes_.size(), 1u);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
