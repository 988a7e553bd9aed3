// Runs against the shared library itself: only the factory interface is visible there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "store/raster_item_store.h"
#include "store/tests/raster_group_fixture.h"
#include "store/tests/store_fixture.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

TEST(StoriaLibraryTest, FactoryInitAndDestroyThroughTheLibrary) {
  testing::PrivateTemp temp;
  IRasterItemStore* store = IRasterItemStore::Create(quarloVelxDbDefault);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Init(0, nullptr), 0);
  ASSERT_EQ(store->GetStatus().items.size(), 2u);
  EXPECT_EQ(store->GetStatus().items[0].id, 0x8004u);
  EXPECT_EQ(store->GetStatus().items[1].id, 0x8002u);
  const std::vector<uint8_t> def = testing::Saved(testing::UtmService());
  EXPECT_EQ(store->Init(static_cast<uint32_t>(def.size()), def.data()), 1)
      << store->GetStatus().ToTextString();
  EXPECT_EQ(store->Commit(), 1);
  EXPECT_EQ(temp.FileCount(), 1u);
  EXPECT_EQ(IRasterItemStore::Destroy(&store), 1);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(temp.FileCount(), 0u);
}

// The data provider's road: the buffer writer, then the Add operations and a selection.
TEST(StoriaLibraryTest, GroupsItemsAndSelectionThroughTheLibrary) {
  testing::PrivateTemp temp;
  IRasterItemStore* store = IRasterItemStore::Create(quarloVelxDbMemory);
  ASSERT_NE(store, nullptr);
  const std::vector<uint8_t> def = testing::Saved(testing::UtmService());
  ASSERT_EQ(store->Init(static_cast<uint32_t>(def.size()), def.data()), 1);
  ASSERT_EQ(testing::AddGroup(*store, testing::Rect(501000, 5701000, 503000, 5703000), "g"), 1)
      << store->GetStatus().ToTextString();
  ASSERT_EQ(testing::AddItem(*store, "i", 2.0, "bytes"), 1);
  ASSERT_EQ(store->Commit(), 1);
  Pixmor::Aoi aoi;
  aoi.XMin = 501500;
  aoi.XMax = 502500;
  aoi.YMin = 5701500;
  aoi.YMax = 5702500;
  aoi.columns = 100;
  aoi.rows = 100;
  const Pixmor::Envelope extent{500000, 510000, 5700000, 5705000};
  int32_t coverage = -1;
  std::vector<SelectedRasterItem> selection;
  ASSERT_EQ(store->SelectRasterItems(&aoi, &extent, &coverage, &selection, nullptr, nullptr), 0)
      << store->GetStatus().ToTextString();
  ASSERT_EQ(selection.size(), 1u);
  EXPECT_EQ(coverage, 0);
  std::vector<uint8_t> bytes(selection[0].itemDataSize);
  std::vector<uint8_t> group(selection[0].groupDataSize);
  ASSERT_EQ(store->GetRasterItemData(selection[0].item, bytes.data(), group.data()), 1);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "bytes");
  EXPECT_EQ(store->SelectRasterItem("g", "i", &selection), 1);
  EXPECT_EQ(selection.size(), 2u);
  EXPECT_EQ(IRasterItemStore::Destroy(&store), 1);
}

TEST(StoriaLibraryTest, OnlyTheInterfaceIsExported) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  // The implementation's symbols stay inside the library.
  EXPECT_EQ(dlsym(self, "_ZN6QUARLO6Veldra11ServiceCore17TxRasterItemStore4InitEjPKv"), nullptr);
  EXPECT_NE(dlsym(self, "_ZN6QUARLO6Veldra11ServiceCore16IRasterItemStore7DestroyEPPS2_"), nullptr);
  EXPECT_NE(dlsym(self,
                  "_ZN6QUARLO6Veldra11ServiceCore16IRasterItemStore26SaveRasterItemDataToBufferEPKN"
                  "S0_6Pixmor7PolygonES6_PjPvPNS0_17GeneralUtilityLib6StatusE"),
            nullptr);
  dlclose(self);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
