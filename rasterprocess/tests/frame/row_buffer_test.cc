// Row buffers, fill pixels and fill rows of the Kitra library, and the cubic kernel tables.
#include "rasterprocess/row_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/buffer_allocator.h"
#include "platform/memory/memory.h"
#include "rasterprocess/warped_image.h"

namespace Kitra {
namespace {

// `bits` selects the pixel type: 8 for uint8_t, 16 for uint16_t, any other value for int32_t.
// `want` is 64 bits wide so that results of all three types compare without loss.
struct FillCase {
  std::string text;
  uint32_t bands;
  int bits;
  std::vector<int64_t> want;
};

class FillPixel : public ::testing::TestWithParam<FillCase> {};

template <typename T>
std::vector<int64_t> Parse(const std::string& text, uint32_t bands) {
  // The pixel starts as 77, a value no case expects, so a band the parser fails to write shows up
  // in the comparison.
  std::vector<T> pixel(bands, 77);
  EXPECT_TRUE(parseFillPixel(text, pixel.data(), bands));
  return std::vector<int64_t>(pixel.begin(), pixel.end());
}

TEST_P(FillPixel, ParsesTheText) {
  const FillCase& fc = GetParam();
  std::vector<int64_t> got = fc.bits == 8    ? Parse<uint8_t>(fc.text, fc.bands)
                             : fc.bits == 16 ? Parse<uint16_t>(fc.text, fc.bands)
                                             : Parse<int32_t>(fc.text, fc.bands);
  EXPECT_EQ(got, fc.want) << fc.text;
}

// A lone number is a packed colour, lowest byte first: 255 gives 255, 0, 0, and 65535 in one
// 16-bit band gives 255. A separator makes it a list, which repeats when short: "10,20" gives 10,
// 20, 10. List values lose their fraction and wrap to narrow types: 300 becomes 300 - 256 = 44 and
// 70000 becomes 70000 - 65536 = 4464. For 32 bits, 1e30 stops at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Texts, FillPixel,
    ::testing::Values(FillCase{"16777215", 3, 8, {255, 255, 255}},
                      FillCase{"16777215", 4, 8, {255, 255, 255, 255}},
                      FillCase{"255", 3, 8, {255, 0, 0}}, FillCase{"65535", 1, 16, {255}},
                      FillCase{"10,20", 3, 8, {10, 20, 10}},
                      FillCase{"10;20,30", 3, 8, {10, 20, 30}}, FillCase{"1.9,-1", 2, 8, {1, 255}},
                      FillCase{"300,", 3, 8, {44, 44, 44}}, FillCase{"", 3, 8, {0, 0, 0}},
                      FillCase{"-5,70000", 2, 32, {-5, 70000}}, FillCase{"70000,", 1, 16, {4464}},
                      FillCase{"1e30,", 1, 32, {2147483647}}));

TEST(FilledRow, RepeatsThePixel) {
  std::unique_ptr<uint8_t[]> row;
  Status status;
  // 4 columns of 3 bands make the 12 values compared below.
  ASSERT_TRUE(createFilledRow<uint8_t>(row, 4, 3, "1,2,3", status));
  EXPECT_EQ(std::vector<int>(row.get(), row.get() + 12),
            (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
  // Success also leaves an item, with id 0, so a non-empty status does not by itself mean failure.
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(status.items[0].id, 0u);
  EXPECT_EQ(status.items[0].source, "createFilledRow");
}

TEST(RowBuffer, NewBufferIsZeroAndTimed) {
  RowBuffer<uint16_t> buffer;
  ASSERT_TRUE(buffer.Init(7, 5, 3, nullptr));
  // The stride counts elements, not bytes: 7 columns * 3 bands = 21, although each element takes
  // two bytes.
  EXPECT_EQ(buffer.GetStride(), 21u);
  EXPECT_EQ(buffer.GetRowCount(), 5u);
  for (size_t i = 0; i < 7 * 5 * 3; ++i) ASSERT_EQ(buffer.GetData()[i], 0) << i;
  ASSERT_EQ(buffer.GetStatus().items.size(), 1u);
  EXPECT_EQ(buffer.GetStatus().items[0].id, 0u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the varying time unchecked.
  EXPECT_EQ(buffer.GetStatus().items[0].message.rfind(";  created in: ", 0), 0u);
}

TEST(RowBuffer, FillColorPropertyFillsEveryRow) {
  RowBuffer<int32_t> buffer;
  // The property has to be set before Init, which does the filling. The 3 * 2 * 2 = 12 values
  // cover both rows.
  buffer.SetProperty("fillColor", "-4,9");
  ASSERT_TRUE(buffer.Init(3, 2, 2, nullptr));
  EXPECT_EQ(std::vector<int32_t>(buffer.GetData(), buffer.GetData() + 12),
            (std::vector<int32_t>{-4, 9, -4, 9, -4, 9, -4, 9, -4, 9, -4, 9}));
}

TEST(RowBuffer, RefusesFourGigabytes) {
  RowBuffer<uint8_t> buffer;
  // 65536 * 65536 is 4294967296 bytes, or 4194304 KB. That equals the stated maximum and is
  // already refused, so the limit itself is excluded.
  EXPECT_FALSE(buffer.Init(65536, 65536, 1, nullptr));
  ASSERT_FALSE(buffer.GetStatus().items.empty());
  EXPECT_EQ(buffer.GetStatus().items[0].id, 0x2707u);
  EXPECT_EQ(buffer.GetStatus().items[0].message.rfind(
                "cannot allocate a buffer of size: 4194304 KB;  maximum size is: 4194304 KB: "
                "Working Set: ",
                0),
            0u)
      << buffer.GetStatus().items[0].message;
  EXPECT_EQ(buffer.GetData(), nullptr);
  // Columns x bands beyond 32 bits are refused as well, not wrapped.
  RowBuffer<uint8_t> wide;
  // 0x10000 * 0x10001 is 0x100010000. Cut to 32 bits it would be 65536, a small size that would
  // pass the limit and give a far too short row.
  EXPECT_FALSE(wide.Init(0x10000, 1, 0x10001, nullptr));
}

TEST(RowBuffer, LargeBuffersComeFromPages) {
  namespace Memory = QUARLO::Veldra::Platform;
  RowBuffer<uint8_t> exact;
  ASSERT_TRUE(exact.Init(4096, 2048, 1, nullptr));  // 8 MiB: heap
  // A size of 0 means the pointer is not the start of a page block. 4096 * 2048 = 8388608 bytes is
  // therefore the largest size still taken from the heap.
  EXPECT_EQ(Memory::VirtualBlockSize(exact.GetData()), 0u);
  RowBuffer<uint8_t> larger;
  ASSERT_TRUE(larger.Init(8388609, 1, 1, nullptr));  // one byte more: pages
  // Page blocks are rounded up to whole pages, so the size is only bounded from below.
  EXPECT_GE(Memory::VirtualBlockSize(larger.GetData()), 8388609u);
  EXPECT_TRUE(larger.PromptRowBuffer());
  EXPECT_EQ(larger.GetData(), nullptr);
  // Releasing twice is allowed: the second call finds no data and still returns true.
  EXPECT_TRUE(larger.PromptRowBuffer());
}

TEST(RowBuffer, AllocatorBuffersGoBackToIt) {
  auto* pool = QUARLO::Veldra::Global::GetGlobalBufferAllocator();
  // The allocator is shared by the whole program, so usage is compared with this starting value,
  // not with 0.
  const size_t before = pool->GetBytesInUse();
  {
    RowBuffer<uint16_t> buffer;
    ASSERT_TRUE(buffer.Init(100, 10, 1, pool));
    // 100 * 10 elements of two bytes are 2000 bytes; the allocator may count more. The end of the
    // scope destroys the buffer, which must give them back.
    EXPECT_GE(pool->GetBytesInUse(), before + 2000);
  }
  EXPECT_EQ(pool->GetBytesInUse(), before);
}

TEST(CubicKernel, FixedTablesHoldRoundedWeights) {
  const double* half = CubicKernelTableHalf();
  const double row1[4] = {-0.0146637, 0.9976044, 0.0175323, -0.000473};
  const double row13[4] = {-0.0716095, 0.687973, 0.4326324, -0.048996};
  const double row16[4] = {-0.0625, 0.5625, 0.5625, -0.0625};
  for (int k = 0; k < 4; ++k) {
    // Row i starts at entry 4 * i and holds the weights for a shift of i / 32 pixel: entry 52 is
    // row 13, and entry 64 is row 16, the half-pixel shift. Rounding can leave a sum slightly off
    // 1, as in row 13 with 0.9999999.
    EXPECT_DOUBLE_EQ(half[4 + k], row1[k]);
    EXPECT_DOUBLE_EQ(half[52 + k], row13[k]);
    EXPECT_DOUBLE_EQ(half[64 + k], row16[k]);
  }
  const double* one = CubicKernelTableOne();
  const double oneRow16[4] = {-0.125, 0.625, 0.625, -0.125};
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(one[64 + k], oneRow16[k]);
  // For each factor the kernel is 1 at distance 0 and 0 at distances 1 and 2, so a sample exactly
  // on a pixel returns that pixel.
  for (double a : {-0.5, -0.75, -1.0}) {
    EXPECT_DOUBLE_EQ(CubicConvolution(0.0, a), 1.0);
    EXPECT_DOUBLE_EQ(CubicConvolution(1.0, a), 0.0);
    EXPECT_DOUBLE_EQ(CubicConvolution(2.0, a), 0.0);
    EXPECT_DOUBLE_EQ(CubicConvolution(-1.5, a), CubicConvolution(1.5, a));
  }
}

}  // namespace
}  // namespace Kitra
