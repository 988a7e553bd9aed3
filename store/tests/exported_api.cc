// Runs against the shared library itself: only the factory interface is visible there.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "store/raster_item_store.h"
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

TEST(StoriaLibraryTest, OnlyTheInterfaceIsExported) {
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  // The implementation's symbols stay inside the library.
  EXPECT_EQ(dlsym(self, "_ZN6QUARLO6Veldra11ServiceCore17TxRasterItemStore4InitEjPKv"), nullptr);
  EXPECT_NE(dlsym(self, "_ZN6QUARLO6Veldra11ServiceCore16IRasterItemStore7DestroyEPPS2_"), nullptr);
  dlclose(self);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
