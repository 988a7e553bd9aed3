#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "outside/ambrel/reporter.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "outside_raster/trabex/tx_errors.h"
#include "store/tests/raster_group_fixture.h"
#include "store/tests/store_fixture.h"
#include "store/tx_raster_item_store.h"
#include "tests/support/reporting/collected_lines.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using GeneralUtilityLib::Status;
using testing::AddGroup;
using testing::AddItem;
using testing::Bytes;
using testing::GroupData;
using testing::GroupProperties;
using testing::ItemProperties;
using testing::PutU32At;
using testing::Rect;
using testing::Saved;
using testing::U32At;
using testing::UtmService;
using testing::With;

std::vector<uint32_t> Ids(const Status& status) {
  std::vector<uint32_t> ids;
  for (const auto& i : status.items) ids.push_back(i.id);
  return ids;
}

class RasterGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitWith(UtmService()), 1); }
  int32_t InitWith(const testing::Definition& d) {
    const std::vector<uint8_t> buffer = Saved(d);
    return store_.Init(static_cast<uint32_t>(buffer.size()), buffer.data());
  }
  int32_t AddData(const std::vector<uint8_t>& b) {
    return store_.AddRasterGroupData(static_cast<uint32_t>(b.size()), b.data());
  }
  int32_t AddProps(const std::vector<uint8_t>& b) {
    return store_.AddRasterGroupProperties(static_cast<uint32_t>(b.size()), b.data());
  }
  int32_t AddItemProps(const std::vector<uint8_t>& b) {
    return store_.AddRasterItemProperties(static_cast<uint32_t>(b.size()), b.data());
  }
  RasterBlobInfo* Last() {
    RasterBlobInfo* g = store_.CurrentGroupRecord();
    EXPECT_NE(g, nullptr);
    return g;
  }
  const Pixmor::Polygon footprint_ = Rect(501000, 5701000, 502000, 5702000);
  const Pixmor::Polygon seamline_ = Rect(501100, 5701100, 501900, 5701900);
  testing::PrivateTemp temp_;
  TxRasterItemStore store_;
};

// ---------------------------------------------------------------------------------------------
// The buffer writer

TEST(SaveRasterItemDataToBufferTest, SizeQueryThenFill) {
  const Pixmor::Polygon fp = Rect(0, 0, 10, 10);
  const Pixmor::Polygon sl = Rect(1, 1, 9, 9);
  const uint32_t f = Pixmor::IShapeConverter::PolygonBufferSize(fp);
  const uint32_t s = Pixmor::IShapeConverter::PolygonBufferSize(sl);
  struct Case {
    const Pixmor::Polygon* seamline;
    uint32_t total;
  } cases[] = {{nullptr, f + 8}, {&sl, f + s + 12}};
  for (const Case& c : cases) {
    uint32_t size = 0;
    EXPECT_EQ(
        IRasterItemStore::SaveRasterItemDataToBuffer(&fp, c.seamline, &size, nullptr, nullptr), 0);
    ASSERT_EQ(size, c.total);
    std::vector<uint8_t> buffer(size, 0xEE);
    EXPECT_EQ(IRasterItemStore::SaveRasterItemDataToBuffer(&fp, c.seamline, &size, buffer.data(),
                                                           nullptr),
              1);
    EXPECT_EQ(size, c.total);
    EXPECT_EQ(U32At(buffer, 0), c.total - 4);
    EXPECT_EQ(U32At(buffer, 4), f);
    Pixmor::Polygon back;
    Status status;
    ASSERT_TRUE(Pixmor::IShapeConverter::LoadPolygonFromBuffer(buffer.data() + 8, f, back, status));
    EXPECT_EQ(back.points.size(), fp.points.size());
    if (c.seamline != nullptr) {
      EXPECT_EQ(U32At(buffer, 8 + f), s);
      ASSERT_TRUE(
          Pixmor::IShapeConverter::LoadPolygonFromBuffer(buffer.data() + 12 + f, s, back, status));
      EXPECT_DOUBLE_EQ(back.points[0].x, 1.0);
    }
  }
}

TEST(SaveRasterItemDataToBufferTest, Failures) {
  const Pixmor::Polygon fp = Rect(0, 0, 10, 10);
  Status status;
  EXPECT_EQ(IRasterItemStore::SaveRasterItemDataToBuffer(&fp, nullptr, nullptr, nullptr, &status),
            0);
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].id, 0u);
  EXPECT_EQ(status.items[0].message, "Invalid input, invalid pointer. ");

  // One byte short: refused, and the needed total is still given back.
  uint32_t size = 0;
  EXPECT_EQ(IRasterItemStore::SaveRasterItemDataToBuffer(&fp, nullptr, &size, nullptr, nullptr), 0);
  const uint32_t total = size;
  std::vector<uint8_t> buffer(total);
  size = total - 1;
  status.Clear();
  EXPECT_EQ(
      IRasterItemStore::SaveRasterItemDataToBuffer(&fp, nullptr, &size, buffer.data(), &status), 0);
  EXPECT_EQ(size, total);
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].message, "Invalid buffer size. ");
  // Without a status the failure is only the result.
  size = total - 1;
  EXPECT_EQ(
      IRasterItemStore::SaveRasterItemDataToBuffer(&fp, nullptr, &size, buffer.data(), nullptr), 0);
  // No footprint.
  size = total;
  EXPECT_EQ(
      IRasterItemStore::SaveRasterItemDataToBuffer(nullptr, nullptr, &size, buffer.data(), nullptr),
      0);
}

// ---------------------------------------------------------------------------------------------
// Raster group data

TEST_F(RasterGroupTest, GroupDataCreatesALayerRecord) {
  ASSERT_EQ(AddData(GroupData(footprint_)), 1) << store_.GetStatus().ToTextString();
  EXPECT_TRUE(store_.GetStatus().items.empty());
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.AddRasterGroupData");
  RasterBlobInfo* g = Last();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->recordId, 1u);
  EXPECT_NEAR(g->centre.x, 501500, 1e-6);
  EXPECT_NEAR(g->centre.y, 5701500, 1e-6);
  EXPECT_EQ(g->seamline.size, 0u);
  EXPECT_EQ(g->seamline.offset, kBlobNotWritten);
  EXPECT_EQ(g->SysOrder, DBL_MAX);
  EXPECT_EQ(g->featherWidthInMeters, -1);
  EXPECT_EQ(g->seamlineNotInside, -1);

  ASSERT_EQ(AddData(GroupData(footprint_, &seamline_)), 1);
  g = Last();
  EXPECT_EQ(g->recordId, 2u);
  EXPECT_EQ(g->seamline.size, Pixmor::IShapeConverter::PolygonBufferSize(seamline_));
  TarnexUtility::TxShape shape;
  ASSERT_TRUE(store_.GetSeamline(*g, shape));
  EXPECT_NEAR(shape.Area(), 800.0 * 800.0, 1e-3);
}

TEST_F(RasterGroupTest, SeamlinePartIsTakenOnlyWhenTheLengthExceedsFootprintPlusTwelve) {
  const uint32_t f = Pixmor::IShapeConverter::PolygonBufferSize(footprint_);
  // Length exactly F + 12: the trailing bytes are not a seamline.
  std::vector<uint8_t> b = GroupData(footprint_);
  b.resize(f + 16, 0);
  PutU32At(b, 0, f + 12);
  ASSERT_EQ(AddData(b), 1) << store_.GetStatus().ToTextString();
  EXPECT_EQ(Last()->seamline.size, 0u);
  // F + 13: a seamline of five bytes is stored as it is (it is not decoded here).
  b.resize(f + 17, 0);
  PutU32At(b, 0, f + 13);
  PutU32At(b, 8 + f, 5);
  ASSERT_EQ(AddData(b), 1) << store_.GetStatus().ToTextString();
  EXPECT_EQ(Last()->seamline.size, 5u);
}

TEST_F(RasterGroupTest, MalformedGroupDataIsRefused) {
  const std::vector<uint8_t> good = GroupData(footprint_, &seamline_);
  const uint32_t f = U32At(good, 4);
  const uint32_t l = U32At(good, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    uint32_t size;  // 0: the buffer's own size
  } cases[] = {
      {"footprint size above the length", good, 0},
      {"footprint runs past the length", good, 0},
      {"length past the buffer", good, 0},
      {"seamline size past the length", good, 0},
      {"seamline size huge", good, 0},
      {"shorter than the two first fields", good, 7},
  };
  PutU32At(cases[0].buffer, 4, l + 1);
  PutU32At(cases[1].buffer, 4, l - 2);
  PutU32At(cases[2].buffer, 0, l + 1);
  PutU32At(cases[3].buffer, 8 + f, l - f - 7);
  PutU32At(cases[4].buffer, 8 + f, 0xFFFFFFF0u);
  for (const Case& c : cases) {
    const uint32_t size = c.size != 0 ? c.size : static_cast<uint32_t>(c.buffer.size());
    EXPECT_EQ(store_.AddRasterGroupData(size, c.buffer.data()), 0) << c.what;
    EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x8012})) << c.what;
    EXPECT_EQ(store_.GetStatus().items[0].message, "Invalid raster group data. ");
  }
  EXPECT_EQ(store_.AddRasterGroupData(0, good.data()), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x8012}));
  EXPECT_EQ(store_.AddRasterGroupData(100, nullptr), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x8012}));
  // Nothing was added by any of them.
  EXPECT_EQ(store_.CurrentGroupRecord(), nullptr);
}

TEST_F(RasterGroupTest, FootprintFailures) {
  // A footprint buffer that is not a polygon: the loader's item, then 0x8014 in front.
  std::vector<uint8_t> b = GroupData(footprint_);
  PutU32At(b, 12, 7);  // the first part no longer starts at 0
  EXPECT_EQ(AddData(b), 0);
  std::vector<uint32_t> ids = Ids(store_.GetStatus());
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], 0x8014u);
  EXPECT_EQ(store_.GetStatus().items[0].message, "Could not load polygon from buffer. ");
  // An empty footprint.
  EXPECT_EQ(AddData(GroupData(Pixmor::Polygon())), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x8015}));
  EXPECT_EQ(store_.GetStatus().items[0].message,
            "Footprint not specified. Please specify footprint. ");
}

TEST_F(RasterGroupTest, InvalidFootprintBecomesItsBoundingBoxWithOneWarning) {
  ASSERT_EQ(AddData(GroupData(footprint_)), 1);
  // A bow tie: the two triangles cross in the middle.
  Pixmor::Polygon bowTie;
  bowTie.parts = {0};
  bowTie.points = {{503000, 5702000, 0},
                   {504000, 5701000, 0},
                   {504000, 5702000, 0},
                   {503000, 5701000, 0},
                   {503000, 5702000, 0}};
  TestSupport::GlobalReporterLines lines;
  ASSERT_EQ(AddData(GroupData(bowTie)), 1) << store_.GetStatus().ToTextString();
  EXPECT_TRUE(store_.GetStatus().items.empty());
  ASSERT_EQ(lines.Lines().size(), 1u);
  EXPECT_NE(lines.Lines()[0].find("WARNING: The footprint at record 1 is invalid ("),
            std::string::npos)
      << lines.Lines()[0];
  EXPECT_NE(lines.Lines()[0].find("and will be replaced with its bounding box."),
            std::string::npos);
  EXPECT_NE(lines.Lines()[0].find("TxRasterItemStore.AddRasterGroupData"), std::string::npos);
  EXPECT_NE(lines.Lines()[0].find("008041"), std::string::npos) << lines.Lines()[0];
  TarnexUtility::TxShape shape;
  ASSERT_TRUE(store_.FindLayerForPixelSize(0.0)->GetShape(2, shape));
  EXPECT_NEAR(shape.Area(), 1000.0 * 1000.0, 1e-3);
}

// ---------------------------------------------------------------------------------------------
// Raster group properties

TEST_F(RasterGroupTest, GroupPropertiesAreReadIntoTheRecord) {
  ASSERT_EQ(InitWith(With(UtmService(), "key_VelxDef_TileOrderFields", "A;B")), 1);
  ASSERT_EQ(AddData(GroupData(footprint_)), 1);
  ASSERT_EQ(AddProps(GroupProperties("g1", "First",
                                     {{"RasterGroup/Field/MinPixelSize", "1.5"},
                                      {"RasterGroup/Field/MaxPixelSize", "30"},
                                      {"RasterGroup/MetadataField/SysOrder", "0"},
                                      {"RasterGroup/Field/DispOrder", "-2"},
                                      {"RasterGroup/NadirX", "501400"},
                                      {"RasterGroup/NadirY", "5701600"},
                                      {"RasterGroup/NadirZ", "12.5"},
                                      {"RasterGroup/FeatherWidth", "3"},
                                      {"RasterGroup/FeatherWidthUnit", "METER"},
                                      {"RasterGroup/SeamlineType", "inside"},
                                      {"RasterGroup/MetadataField/B", "7.25"}})),
            1)
      << store_.GetStatus().ToTextString();
  EXPECT_TRUE(store_.GetStatus().items.empty());
  const RasterBlobInfo* g = store_.FindRasterGroup("G1");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g, store_.CurrentGroupRecord());
  EXPECT_EQ(g->RasterId, "g1");
  EXPECT_EQ(g->RasterName, "First");
  EXPECT_EQ(g->pixelSizeRange.Low(), 1.5);
  EXPECT_EQ(g->pixelSizeRange.High(), 30.0);
  EXPECT_EQ(g->SysOrder, DBL_MAX);
  EXPECT_EQ(g->DispOrder, -2);
  EXPECT_EQ(g->nadir.x, 501400.0);
  EXPECT_EQ(g->nadir.y, 5701600.0);
  EXPECT_EQ(g->nadir.z, 12.5);
  EXPECT_EQ(g->FeatherWidth, 3.0);
  EXPECT_EQ(g->featherWidthInMeters, 1);
  EXPECT_EQ(g->seamlineNotInside, 0);
  EXPECT_EQ(g->tileOrderValues, (std::vector<double>{DBL_MAX, 7.25}));
  EXPECT_GT(g->groupProperties.size, 0u);

  // Defaults, the plural "meters", another seamline type, and a missing name (noted, not refused).
  ASSERT_EQ(AddData(GroupData(footprint_)), 1);
  const std::vector<uint8_t> props = Saved({{"RasterGroup/Field/RasterId", "g2"},
                                            {"RasterGroup/FeatherWidthUnit", "meters"},
                                            {"RasterGroup/SeamlineType", "Outside"},
                                            {"RasterGroup/MetadataField/SysOrder", "4"}});
  ASSERT_EQ(AddProps(props), 1);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x803B}));
  EXPECT_EQ(store_.GetStatus().items[0].message, "Invalid raster item group name. ");
  g = store_.FindRasterGroup("g2");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->pixelSizeRange.Low(), 0.0);
  EXPECT_EQ(g->pixelSizeRange.High(), DBL_MAX);
  EXPECT_EQ(g->SysOrder, 4.0);
  EXPECT_EQ(g->featherWidthInMeters, 0);
  EXPECT_EQ(g->seamlineNotInside, 1);
  EXPECT_EQ(g->tileOrderValues, (std::vector<double>{DBL_MAX, DBL_MAX}));
  EXPECT_EQ(store_.RasterGroupCount(), 2u);
}

// Groups are found by raster id without regard to case; of groups given one id the one added last
// is found, also when lookups came between the additions.
TEST_F(RasterGroupTest, TheGroupAddedLastOfAnIdIsFound) {
  const char* ids[] = {"b", "A", "c", "B", "a2", "b"};
  std::vector<RasterBlobInfo*> added;
  for (size_t k = 0; k < std::size(ids); ++k) {
    ASSERT_EQ(AddData(GroupData(footprint_)), 1);
    ASSERT_EQ(AddProps(GroupProperties(ids[k], "n")), 1);
    added.push_back(Last());
    if (k == 2) {
      EXPECT_EQ(store_.FindRasterGroup("B"), added[0]);
    }
  }
  EXPECT_EQ(store_.FindRasterGroup("b"), added[5]);
  EXPECT_EQ(store_.FindRasterGroup("a"), added[1]);
  EXPECT_EQ(store_.FindRasterGroup("A2"), added[4]);
  EXPECT_EQ(store_.FindRasterGroup("C"), added[2]);
  EXPECT_EQ(store_.FindRasterGroup("d"), nullptr);
  EXPECT_EQ(store_.FindRasterGroup(""), nullptr);
  EXPECT_EQ(store_.RasterGroupCount(), 4u);
}

TEST_F(RasterGroupTest, GroupPropertyFailures) {
  // Before any group data there is no current group: the layer's own error only.
  const std::vector<uint8_t> props = GroupProperties("g", "n");
  EXPECT_EQ(AddProps(props), 0);
  EXPECT_EQ(Ids(store_.GetStatus()),
            (std::vector<uint32_t>{static_cast<uint32_t>(TarnexUtility::kTxErrNoRecords)}));

  ASSERT_EQ(AddData(GroupData(footprint_)), 1);
  EXPECT_EQ(store_.AddRasterGroupProperties(0, props.data()), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x801A}));
  EXPECT_EQ(store_.AddRasterGroupProperties(4, nullptr), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x801A}));
  const std::vector<uint8_t> junk = Bytes("not a map");
  EXPECT_EQ(AddProps(junk), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x801B}));
  EXPECT_EQ(AddProps(Saved({{"RasterGroup/Field/RasterName", "no id"}})), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x8034}));
  EXPECT_EQ(store_.GetStatus().items[0].message, "Invalid raster item group id. ");
  EXPECT_EQ(store_.RasterGroupCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Raster items

TEST_F(RasterGroupTest, ItemPropertiesAreReadIntoTheEntry) {
  ASSERT_EQ(AddGroup(store_, footprint_, "g"), 1);
  struct Case {
    testing::Definition extra;
    bool enabled;
    int32_t code;
  } cases[] = {
      {{{"RasterItem/DerivationMethod", "te"}}, true, 7},
      {{{"RasterItem/DerivationMethod", "XY"}, {"RasterItem/Enabled", "false"}}, false, 0},
      {{{"RasterItem/DerivationMethod", "DI"}}, true, 11},
      {{}, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(AddItemProps(ItemProperties("i" + std::to_string(n++), 2.5, c.extra)), 1)
        << store_.GetStatus().ToTextString();
    const RasterItemEntry& e = *Last()->items.back();
    EXPECT_EQ(e.Enabled, c.enabled);
    EXPECT_EQ(e.derivationCode, c.code);
    EXPECT_EQ(e.PixelSize, 2.5);
    EXPECT_EQ(e.group, Last());
    // Missing ranges: item 0..max, group range with Lo max and Hi 0, in that order.
    EXPECT_EQ(e.itemPixelSizeRange.Low(), 0.0);
    EXPECT_EQ(e.itemPixelSizeRange.High(), DBL_MAX);
    EXPECT_EQ(e.groupPixelSizeRange.Low(), DBL_MAX);
    EXPECT_EQ(e.groupPixelSizeRange.High(), 0.0);
  }
  ASSERT_EQ(AddItemProps(ItemProperties("ranged", 4,
                                        {{"RasterItem/MinPixelSize", "1"},
                                         {"RasterItem/MaxPixelSize", "8"},
                                         {"RasterGroup/LoPixelSize", "0.5"},
                                         {"RasterGroup/HiPixelSize", "16"}})),
            1);
  const RasterItemEntry& e = *Last()->items.back();
  EXPECT_EQ(e.ItemId, "ranged");
  EXPECT_EQ(e.itemPixelSizeRange.Low(), 1.0);
  EXPECT_EQ(e.itemPixelSizeRange.High(), 8.0);
  EXPECT_EQ(e.groupPixelSizeRange.Low(), 0.5);
  EXPECT_EQ(e.groupPixelSizeRange.High(), 16.0);
  EXPECT_EQ(Last()->items.size(), 5u);
}

TEST_F(RasterGroupTest, ItemFailuresLeaveTheGroupAsItWas) {
  ASSERT_EQ(AddGroup(store_, footprint_, "g"), 1);
  ASSERT_EQ(AddItem(store_, "first", 1.0, "data"), 1);
  struct Case {
    std::vector<uint8_t> props;
    std::vector<uint32_t> ids;
  } cases[] = {
      {ItemProperties("zero", 0.0), {0x8025}},
      {Saved({{"RasterItem/ItemId", "missing"}}), {0x8025}},
      {ItemProperties("", 1.0), {0x801E, 0x800C}},
      {Bytes("junk"), {0x801D}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddItemProps(c.props), 0);
    EXPECT_EQ(Ids(store_.GetStatus()), c.ids);
  }
  EXPECT_EQ(store_.AddRasterItemProperties(0, cases[0].props.data()), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x801C}));
  EXPECT_EQ(store_.GetStatus().items[0].message, "Invalid raster item properties. ");
  ASSERT_EQ(Last()->items.size(), 1u);
  EXPECT_EQ(Last()->items[0]->ItemId, "first");
}

TEST_F(RasterGroupTest, ItemDataNeedsAnItem) {
  ASSERT_EQ(AddGroup(store_, footprint_, "g"), 1);
  const std::vector<uint8_t> data = Bytes("payload");
  EXPECT_EQ(store_.AddRasterItemData(static_cast<uint32_t>(data.size()), data.data()), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x8020}));
  EXPECT_EQ(store_.GetStatus().items[0].message,
            "No raster item property was added to the current raster item group. ");
  EXPECT_EQ(store_.AddRasterItemData(0, data.data()), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x801F}));
}

// Everything given to the store comes back byte for byte through a selected item.
TEST_F(RasterGroupTest, GroupAndItemBytesRoundTripThroughTheDiskCache) {
  const std::vector<uint8_t> groupProps = GroupProperties("g1", "One");
  ASSERT_EQ(AddData(GroupData(footprint_, &seamline_)), 1);
  ASSERT_EQ(AddProps(groupProps), 1);
  ASSERT_EQ(AddItem(store_, "a", 1.0, "item a data"), 1);
  ASSERT_EQ(AddItem(store_, "b", 2.0, "old"), 1);
  const std::vector<uint8_t> newer = Bytes("newer data of b");
  ASSERT_EQ(store_.AddRasterItemData(static_cast<uint32_t>(newer.size()), newer.data()), 1);

  std::vector<SelectedRasterItem> selection(1);  // appended to, not emptied
  ASSERT_EQ(store_.SelectRasterItem("G1", "b", &selection), 1) << store_.GetStatus().ToTextString();
  ASSERT_EQ(selection.size(), 2u);
  const SelectedRasterItem& r = selection[1];
  ASSERT_NE(r.item, nullptr);
  EXPECT_EQ(r.item->ItemId, "b");
  EXPECT_EQ(r.itemDataSize, newer.size());
  EXPECT_EQ(r.groupDataSize, groupProps.size());
  EXPECT_DOUBLE_EQ(r.conversionFactor, 1.0);
  EXPECT_EQ(r.extent[0], 501000.0);
  EXPECT_EQ(r.extent[1], 502000.0);
  EXPECT_EQ(r.extent[2], 5701000.0);
  EXPECT_EQ(r.extent[3], 5702000.0);
  EXPECT_EQ(r.footprint.points.size(), 5u);

  std::vector<uint8_t> item(r.itemDataSize, 0xFF);
  std::vector<uint8_t> group(r.groupDataSize, 0xFF);
  ASSERT_EQ(store_.GetRasterItemData(r.item, item.data(), group.data()), 1);
  EXPECT_EQ(item, newer);
  EXPECT_EQ(group, groupProps);
  // The group's property bytes alone.
  std::fill(group.begin(), group.end(), 0);
  ASSERT_EQ(store_.GetRasterItemData(r.item, nullptr, group.data()), 1);
  EXPECT_EQ(group, groupProps);
  std::fill(item.begin(), item.end(), 0);
  ASSERT_EQ(store_.GetRasterItemData(r.item, item.data(), nullptr), 1);
  EXPECT_EQ(item, newer);
  // Neither buffer, or no item.
  EXPECT_EQ(store_.GetRasterItemData(r.item, nullptr, nullptr), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x802C}));
  EXPECT_EQ(store_.GetStatus().items[0].message, "Invalid inputs. ");
  EXPECT_EQ(store_.GetRasterItemData(nullptr, item.data(), nullptr), 0);
  EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{0x802C}));
}

TEST_F(RasterGroupTest, SelectRasterItemFailures) {
  ASSERT_EQ(AddGroup(store_, footprint_, "g1"), 1);
  ASSERT_EQ(AddItem(store_, "Item", 1.0, "x"), 1);
  ASSERT_EQ(AddGroup(store_, footprint_, "empty"), 1);
  std::vector<SelectedRasterItem> selection;
  struct Case {
    const char* group;
    const char* item;
    std::vector<SelectedRasterItem>* list;
    uint32_t id;
  } cases[] = {
      {nullptr, "Item", &selection, 0x802C}, {"g1", nullptr, &selection, 0x802C},
      {"g1", "Item", nullptr, 0x802C},       {"nope", "Item", &selection, 0x8035},
      {"EMPTY", "Item", &selection, 0x8036}, {"g1", "item", &selection, 0x8037},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.SelectRasterItem(c.group, c.item, c.list), 0);
    EXPECT_EQ(Ids(store_.GetStatus()), (std::vector<uint32_t>{c.id}));
  }
  EXPECT_TRUE(selection.empty());
  EXPECT_EQ(store_.SelectRasterItem("G1", "Item", &selection), 1);
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.SelectRasterItem");
}

TEST_F(RasterGroupTest, AGroupOnlyReachesTheMapWithItsProperties) {
  ASSERT_EQ(AddData(GroupData(footprint_)), 1);
  EXPECT_EQ(store_.RasterGroupCount(), 0u);
  // A second group with the same id (any case) replaces the first in the map.
  ASSERT_EQ(AddGroup(store_, footprint_, "dup"), 1);
  RasterBlobInfo* first = store_.FindRasterGroup("dup");
  ASSERT_EQ(AddGroup(store_, footprint_, "DUP"), 1);
  EXPECT_NE(store_.FindRasterGroup("dup"), first);
  EXPECT_EQ(store_.RasterGroupCount(), 1u);
  // Close forgets every group.
  EXPECT_EQ(store_.Close(), 1);
  EXPECT_EQ(store_.RasterGroupCount(), 0u);
  EXPECT_EQ(store_.CurrentGroupRecord(), nullptr);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
