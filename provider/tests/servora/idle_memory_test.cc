/*
 * Checks the rule for when a process should give memory back, using made-up times and figures
 * instead of a clock and real memory. The first two tests feed readings to an IdleMemory in rising
 * time order, because each answer depends on earlier readings: the first sets the baseline and a
 * later change starts a wait. GaveBack then tells the object what a release left behind. The last
 * test calls the static release itself and measures it on the process-wide buffer pool and GDAL's
 * block cache.
 */
#include "provider/idle_memory.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/buffer_allocator.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Readings one after another: the time, the figures, and whether memory is then due back.
struct Reading {
  int64_t ms;
  IdleMemory::Figures figures;
  bool due;
};

struct Case {
  const char* name;
  std::vector<Reading> readings;
};

// Figures in MiB.
IdleMemory::Figures Held(double inUse, double pooled, double cache, double resident) {
  // The product is a double, so fractions survive until the cast: 70.5 becomes 73,924,608 bytes,
  // half a MiB above 70.
  const auto bytes = [](double mib) { return static_cast<uint64_t>(mib * kMiB); };
  return {bytes(inUse), bytes(pooled), bytes(cache), bytes(resident)};
}

TEST(IdleMemoryTest, GivesBackOnceTheRequestsHaveDrainedAndTheFiguresStayStill) {
  // The wait counts from the last reading that moved the figures. In the flood case that is 600
  // ms, so 2500 (1900 ms later) is too early and 2600 (2000 ms later) is due. In the restart case
  // the move at 2000 cancels the wait begun at 300, so 3000 is too early and 4000 is due.
  const std::vector<Case> cases = {
      {"a quiet process holds nothing worth giving back",
       {{0, Held(0, 0, 0, 70), false}, {3000, Held(0, 0, 0, 70), false},
        {9000, Held(0, 0, 0, 71), false}}},
      {"after a flood, once the settle time has passed",
       {{0, Held(0, 0, 0, 70), false}, {300, Held(40, 20, 60, 240), false},
        {600, Held(0, 60, 60, 240), false}, {2500, Held(0, 60, 60, 240), false},
        {2600, Held(0, 60, 60, 240), true}}},
      {"not while a request holds a buffer",
       {{0, Held(0, 0, 0, 70), false}, {300, Held(12, 48, 60, 240), false},
        {5000, Held(12, 48, 60, 240), false}, {7000, Held(12, 48, 60, 240), false}}},
      {"requests between two readings move the figures and restart the wait",
       {{0, Held(0, 0, 0, 70), false}, {300, Held(0, 24, 30, 150), false},
        {2000, Held(0, 36, 45, 190), false}, {3000, Held(0, 36, 45, 190), false},
        {4000, Held(0, 36, 45, 190), true}}},
      {"heap growth alone counts (the resident size over the first reading)",
       {{0, Held(0, 0, 0, 70), false}, {300, Held(0, 0, 0, 130), false},
        {2400, Held(0, 0, 0, 130), true}}},
      {"small changes are no activity, nor a reason",
       {{0, Held(0, 0, 0, 70), false}, {300, Held(0, 0, 0, 70), false},
        {1000, Held(0, 0, 0, 70.5), false}, {2400, Held(0, 0, 0, 70), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, since the first reading becomes its baseline for the resident
    // size.
    IdleMemory idle;
    for (const Reading& r : c.readings) {
      EXPECT_EQ(idle.Due(r.ms, r.figures), r.due) << "at " << r.ms << " ms";
    }
  }
}

TEST(IdleMemoryTest, WhatAGivingBackLeftIsNotAskedForAgain) {
  IdleMemory idle;
  EXPECT_FALSE(idle.Due(0, Held(0, 0, 0, 70)));
  EXPECT_FALSE(idle.Due(300, Held(0, 60, 60, 240)));
  ASSERT_TRUE(idle.Due(2400, Held(0, 60, 60, 240)));
  // Blocks a reader held stayed cached, and the heap kept a little.
  idle.GaveBack(2500, Held(0, 0, 20, 110));
  // The 20 MiB of cache and the 40 MiB of resident size above the first reading were reported
  // through GaveBack, so they are no reason to ask again, and neither are the 2 MiB more at 9000.
  EXPECT_FALSE(idle.Due(5000, Held(0, 0, 20, 110)));
  EXPECT_FALSE(idle.Due(9000, Held(0, 0, 20, 112)));
  // A new flood is given back again.
  EXPECT_FALSE(idle.Due(9300, Held(0, 40, 50, 200)));
  EXPECT_TRUE(idle.Due(11400, Held(0, 40, 50, 200)));
}

TEST(IdleMemoryTest, GiveBackReleasesThePooledBuffersAndTheBlockCache) {
  Global::IBufferAllocator* pool = Global::GetGlobalBufferAllocator();
  void* buffer = pool->Allocate(4 * kMiB);
  ASSERT_NE(buffer, nullptr);
  pool->Free(buffer);
  // Free keeps the buffer in the pool. The pool is shared by the whole process and may already
  // hold more, hence "at least".
  ASSERT_GE(pool->GetBytesPooled(), 4 * kMiB);
  // A raster read through GDAL's cache.
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("MEM");
  ASSERT_NE(driver, nullptr);
  GDALDatasetH dataset = GDALCreate(driver, "", 1024, 1024, 1, GDT_Byte, nullptr);
  ASSERT_NE(dataset, nullptr);
  std::vector<uint8_t> row(1024, 7);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, 1024, 1, row.data(), 1024,
                         1, GDT_Byte, 0, 0),
            CE_None);
  GDALDatasetH copy = GDALCreateCopy(GDALGetDriverByName("GTiff"), "/vsimem/idle.tif", dataset,
                                     FALSE, nullptr, nullptr, nullptr);
  ASSERT_NE(copy, nullptr);
  std::vector<uint8_t> pixels(1024 * 1024);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(copy, 1), GF_Read, 0, 0, 1024, 1024, pixels.data(),
                         1024, 1024, GDT_Byte, 0, 0),
            CE_None);
  EXPECT_GT(GDALGetCacheUsed64(), 0);

  IdleMemory::GiveBack();
  EXPECT_EQ(pool->GetBytesPooled(), 0u);
  EXPECT_EQ(GDALGetCacheUsed64(), 0);
  // The raster reads as before.
  std::vector<uint8_t> again(1024);
  ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(copy, 1), GF_Read, 0, 0, 1024, 1, again.data(), 1024,
                         1, GDT_Byte, 0, 0),
            CE_None);
  // The vector started as zeros, so the sevens must have been read again after the cached blocks
  // were dropped.
  EXPECT_EQ(again, row);
  GDALClose(copy);
  GDALClose(dataset);
  VSIUnlink("/vsimem/idle.tif");
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
