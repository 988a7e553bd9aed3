/*
 * Exercises the block functions and the memory figures against the running system. Exact figures
 * depend on the machine, so the tests compare them with each other, or before, during and after
 * one large allocation. The block test also checks that wrong addresses and impossible sizes are
 * refused.
 */
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace QUARLO::Veldra::Platform {
namespace {

TEST(MemoryFiguresTest, LargeBlocksAreZeroedAndGivenBackOnce) {
  // One size lies above kLargeBlockThreshold and two below it; all three must behave alike.
  for (size_t bytes : {size_t{1}, kLargeBlockThreshold + 1, size_t{3} << 20}) {
    auto* block = static_cast<unsigned char*>(VirtualAllocate(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_GE(VirtualBlockSize(block), bytes);
    // Sizes come in whole pages, so the 1-byte request must report a nonzero multiple of 4096.
    EXPECT_EQ(VirtualBlockSize(block) % 4096, 0u);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[bytes - 1], 0);
    std::memset(block, 0xAB, bytes);  // every byte is writable
    EXPECT_FALSE(VirtualRelease(block + 1));
    EXPECT_TRUE(VirtualRelease(block));
    EXPECT_FALSE(VirtualRelease(block));
    EXPECT_EQ(VirtualBlockSize(block), 0u);
  }
  EXPECT_EQ(VirtualAllocate(0), nullptr);
  // Rounding SIZE_MAX up to whole pages would wrap around, so it must be refused, not turned into
  // a tiny block.
  EXPECT_EQ(VirtualAllocate(SIZE_MAX), nullptr);
  EXPECT_FALSE(VirtualRelease(nullptr));
  int onStack = 0;
  EXPECT_FALSE(VirtualRelease(&onStack));
}

TEST(MemoryFiguresTest, ProcessCountersFollowTouchedMemory) {
  ProcessMemoryCounters before;
  ASSERT_TRUE(GetProcessMemoryCounters(&before));
  EXPECT_GT(before.workingSetSize, 0u);
  EXPECT_GE(before.peakWorkingSetSize, before.workingSetSize);
  EXPECT_GT(before.pagefileUsage, 0u);
  EXPECT_GT(before.pageFaultCount, 0u);

  const size_t bytes = size_t{64} << 20;
  auto* block = static_cast<unsigned char*>(VirtualAllocate(bytes));
  ASSERT_NE(block, nullptr);
  // Linux gives a page physical memory when it is first touched; without this write the resident
  // figure would hardly move.
  std::memset(block, 1, bytes);
  ProcessMemoryCounters during;
  ASSERT_TRUE(GetProcessMemoryCounters(&during));
  // Resident memory may shrink elsewhere meanwhile, so 32 of the 64 MiB are enough here, while
  // committed memory must grow by the full size.
  EXPECT_GE(during.workingSetSize, before.workingSetSize + bytes / 2);
  EXPECT_GE(during.pagefileUsage, before.pagefileUsage + bytes);
  ASSERT_TRUE(VirtualRelease(block));

  ProcessMemoryCounters after;
  ASSERT_TRUE(GetProcessMemoryCounters(&after));
  EXPECT_LT(after.pagefileUsage, during.pagefileUsage);
  // The peak must outlive the release, though the current figure has dropped.
  EXPECT_GE(after.peakPagefileUsage, during.pagefileUsage);
  EXPECT_GE(after.peakWorkingSetSize, during.workingSetSize);
}

TEST(MemoryFiguresTest, SystemStatusIsConsistent) {
  SystemMemoryStatus s;
  ASSERT_TRUE(GetSystemMemoryStatus(&s));
  EXPECT_GT(s.totalPhys, 0u);
  EXPECT_LE(s.availPhys, s.totalPhys);
  EXPECT_LE(s.memoryLoad, 100u);
  // Equality is allowed because a machine without swap has a commit limit equal to its physical
  // memory.
  EXPECT_GE(s.totalPageFile, s.totalPhys);
  EXPECT_GE(s.availPageFile, s.availPhys);
  EXPECT_GT(s.totalVirtual, s.availVirtual);
  EXPECT_GT(s.availVirtual, 0u);
  EXPECT_FALSE(GetSystemMemoryStatus(nullptr));
  EXPECT_FALSE(GetProcessMemoryCounters(nullptr));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
