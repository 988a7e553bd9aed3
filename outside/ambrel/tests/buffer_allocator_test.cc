#include "outside/ambrel/buffer_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/ambrel/application_object.h"
#include "outside/ambrel/property_conversions.h"
#include "platform/memory/memory.h"

namespace QUARLO::Veldra::Global {
namespace {

TEST(BufferAllocatorTest, BuffersAreUsableAndReused) {
  IBufferAllocator* pool = GetGlobalBufferAllocator();
  ASSERT_EQ(pool, GetGlobalBufferAllocator());
  EXPECT_EQ(pool->Allocate(0), nullptr);
  const size_t inUse = pool->GetBytesInUse();
  void* first = pool->Allocate(10000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % alignof(std::max_align_t), 0u);
  std::memset(first, 0x5A, 10000);
  EXPECT_GE(pool->GetBytesInUse(), inUse + 10000);
  pool->Free(first);
  EXPECT_EQ(pool->GetBytesInUse(), inUse);
  void* second = pool->Allocate(9000);  // same size class: the pooled buffer comes back
  EXPECT_EQ(second, first);
  pool->Free(second);
  pool->Free(second);   // a second free is ignored
  pool->Free(nullptr);  // so is null
  int local = 0;
  pool->Free(&local);  // and a pointer the pool never gave out
  EXPECT_EQ(pool->GetBytesInUse(), inUse);
}

TEST(BufferAllocatorTest, LargeBuffersAreMappedApartFromTheHeapAndReused) {
  IBufferAllocator* pool = GetGlobalBufferAllocator();
  const size_t inUse = pool->GetBytesInUse();
  // An image of 1024 x 1024 x 3 bytes, and a buffer of the class below the mapped ones.
  constexpr size_t kImage = size_t{3} << 20;
  auto* image = static_cast<unsigned char*>(pool->Allocate(kImage));
  auto* small = static_cast<unsigned char*>(pool->Allocate(size_t{1} << 19));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_GE(Platform::VirtualBlockSize(image), kImage);
  EXPECT_EQ(Platform::VirtualBlockSize(small), 0u);  // from the heap
  std::memset(image, 0x33, kImage);
  EXPECT_EQ(image[kImage - 1], 0x33);
  pool->Free(image);
  pool->Free(small);
  EXPECT_EQ(pool->GetBytesInUse(), inUse);
  void* again = pool->Allocate(kImage + 4096);  // the same class: the mapped buffer comes back
  EXPECT_EQ(again, image);
  pool->Free(again);
  // Past the largest class a buffer is never pooled: it is unmapped when given back.
  const size_t pooled = pool->GetBytesPooled();
  void* huge = pool->Allocate((size_t{1} << 30) + 1);
  if (huge != nullptr) {
    EXPECT_GT(Platform::VirtualBlockSize(huge), 0u);
    pool->Free(huge);
    EXPECT_EQ(Platform::VirtualBlockSize(huge), 0u);
    EXPECT_EQ(pool->GetBytesPooled(), pooled);
  }
  // Released, the pooled buffers go back to the system; a buffer in use stays its caller's.
  auto* kept = static_cast<unsigned char*>(pool->Allocate(kImage));
  ASSERT_EQ(kept, image);  // the pooled block again
  kept[0] = 0x44;
  void* spare = pool->Allocate(kImage);
  ASSERT_NE(spare, nullptr);
  pool->Free(spare);
  EXPECT_GE(pool->ReleasePooled(), kImage);
  EXPECT_EQ(pool->GetBytesPooled(), 0u);
  EXPECT_EQ(Platform::VirtualBlockSize(spare), 0u);  // unmapped
  EXPECT_GE(Platform::VirtualBlockSize(kept), kImage);
  EXPECT_EQ(kept[0], 0x44);
  pool->Free(kept);
  EXPECT_EQ(pool->GetBytesInUse(), inUse);
}

TEST(BufferAllocatorTest, ManyThreadsGetDistinctBuffers) {
  IBufferAllocator* pool = GetGlobalBufferAllocator();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([pool, t, &failures] {
      for (int i = 0; i < 500; ++i) {
        const size_t bytes = 4096 + static_cast<size_t>((i * 977) % 60000);
        auto* buffer = static_cast<unsigned char*>(pool->Allocate(bytes));
        if (buffer == nullptr) {
          ++failures[t];
          continue;
        }
        std::memset(buffer, t, bytes);
        for (size_t k = 0; k < bytes; k += 511) {
          if (buffer[k] != t) ++failures[t];  // another thread wrote into our buffer
        }
        pool->Free(buffer);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(PropertyConversionsTest, MapAndLookupCopyBothWays) {
  NameValueMap map;
  map["A"] = "1";
  map["B"] = "";
  GeneralUtilityLib::PropertyLookUp lookup;
  lookup["a"] = "old";
  EXPECT_EQ(NameValueMapToPropertyLookUp(map, lookup), 1);
  EXPECT_EQ(lookup.size(), 2u);
  EXPECT_EQ(lookup.getString("A"), "1");
  NameValueMap back;
  EXPECT_EQ(PropertyLookUpToNameValueMap(lookup, back, true, "p/", ".s"), 1);
  EXPECT_EQ(back.Size(), 1u);
  EXPECT_EQ(back["p/a.s"], "1");
  EXPECT_EQ(PropertyLookUpToNameValueMap(lookup, back, false, "", ""), 1);
  EXPECT_EQ(back.Exists("B"), 1);
}

TEST(PropertyConversionsTest, PixelSizeOfARectangle) {
  // 100 x 50 map units in 10 x 5 cells: 10 units each way.
  EXPECT_DOUBLE_EQ(ComputePixelSize(0, 0, 0, 50, 100, 50, 100, 0, 10, 5), 10.0);
  EXPECT_DOUBLE_EQ(ComputePixelSize(0, 0, 0, 50, 100, 50, 100, 0, 0, 5), 0.0);
}

TEST(ApplicationObjectTest, InitializeOnceAndKeepSettings) {
  IApplicationObject* app = GetApplicationObject();
  ASSERT_EQ(app, GetApplicationObject());
  EXPECT_EQ(app->SetProperty("ApplicationName", "ServiceProvider"), 1);
  EXPECT_EQ(app->GetProperty("applicationname"), "ServiceProvider");
  EXPECT_EQ(app->Initialize(0), 1);
  EXPECT_EQ(app->IsInitialized(), 1);
  EXPECT_EQ(app->Initialize(0), 0);
  EXPECT_EQ(app->Shutdown(), 1);
  EXPECT_EQ(app->Shutdown(), 0);
  EXPECT_EQ(app->IsInitialized(), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Global
