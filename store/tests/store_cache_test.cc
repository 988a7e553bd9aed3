/*
 * Checks the store's disk caches: writing and reading blobs, moving on to a second file at the
 * size limit, resetting, and the status left by failures. A blob is found again by its cache
 * pointer and the offset that WriteBlob returned, so both have to be kept. Failures add a general
 * item first and, in several cases, a second one with the detail. Commit is called before a
 * failing step so that the item counts belong to that step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/tests/store_fixture.h"
#include "store/tx_raster_item_store.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using testing::Saved;
using testing::UtmService;

class StoreCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> buffer = Saved(UtmService());
    ASSERT_EQ(store_.Init(static_cast<uint32_t>(buffer.size()), buffer.data()), 1);
    // The tests use the current cache without checking it again, so a store that loads but has no
    // cache must stop here.
    ASSERT_NE(store_.CurrentDiskCache(), nullptr);
  }
  testing::PrivateTemp temp_;
  TxRasterItemStore store_;
};

// What is needed to read a blob back and compare it. The cache pointer is not owned and must stay
// valid when another cache is added.
struct Written {
  std::vector<uint8_t> bytes;
  DiskCache* cache;
  uint64_t offset;
};

TEST_F(StoreCacheTest, ManyBlobsRoundTripAcrossTwoCaches) {
  // A fixed seed gives the same sizes and bytes on every run, so a failure can be repeated.
  std::mt19937 rng(2024);
  std::vector<Written> blobs;
  // An ASSERT inside the lambda leaves just the lambda, not the test, so the code after a failed
  // call still runs.
  auto writeSome = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Sizes run from 1 to 20000; the added 1 keeps out empty blobs.
      std::vector<uint8_t> bytes(1 + rng() % 20000);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
      const std::vector<uint8_t> copy = bytes;
      uint64_t offset = 0;
      DiskCache* cache = store_.CurrentDiskCache();
      ASSERT_TRUE(
          store_.WriteBlob(cache, bytes.data(), static_cast<uint32_t>(bytes.size()), offset));
      ASSERT_EQ(bytes, copy);  // the caller's buffer is left as it was
      blobs.push_back({bytes, cache, offset});
    }
  };
  writeSome(200);
  EXPECT_FALSE(store_.NeedsNewDiskCache());
  // Make the current file reach the limit (sparse), as a long load would.
  const int64_t before = store_.CurrentDiskCache()->Size();
  // Extends the file without writing its data. Reaching the limit exactly is enough to ask for a
  // new cache, and the answer follows the real file size.
  ASSERT_EQ(truncate(store_.CurrentDiskCache()->GetPath().c_str(), kDiskCacheLimit), 0);
  EXPECT_TRUE(store_.NeedsNewDiskCache());
  ASSERT_TRUE(store_.AddDiskCache());
  EXPECT_EQ(store_.DiskCacheCount(), 2u);
  EXPECT_FALSE(store_.NeedsNewDiskCache());
  writeSome(200);
  EXPECT_GT(before, 0);
  // The first 200 blobs are read from a cache that is no longer current, so adding a cache must
  // leave earlier files open and readable.
  for (const Written& w : blobs) {
    // The filler makes a read that reports success without filling the buffer show up in the
    // comparison.
    std::vector<uint8_t> back(w.bytes.size(), 0xAA);
    ASSERT_TRUE(
        store_.ReadBlob(w.cache, w.offset, static_cast<uint32_t>(back.size()), back.data()));
    ASSERT_EQ(back, w.bytes);
  }
  EXPECT_EQ(temp_.FileCount(), 2u);
  store_.Close();
  EXPECT_EQ(temp_.FileCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));
}

TEST_F(StoreCacheTest, TruncatedCacheFileIsReported) {
  std::vector<uint8_t> bytes(4096, 0x5A);
  uint64_t first = 0, second = 0;
  DiskCache* cache = store_.CurrentDiskCache();
  ASSERT_TRUE(store_.WriteBlob(cache, bytes.data(), 4096, first));
  ASSERT_TRUE(store_.WriteBlob(cache, bytes.data(), 4096, second));
  EXPECT_EQ(second, 4096u);
  // The blobs occupy bytes 0 to 4095 and 4096 to 8191. Cut at 6000, the first is still whole,
  // while the second has 6000 - 4096 = 1904 bytes left and must fail as a short read.
  ASSERT_EQ(truncate(cache->GetPath().c_str(), 6000), 0);
  std::vector<uint8_t> back(4096);
  EXPECT_TRUE(store_.ReadBlob(cache, first, 4096, back.data()));
  store_.Commit();
  EXPECT_FALSE(store_.ReadBlob(cache, second, 4096, back.data()));
  const auto& items = store_.GetStatus().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 0x8011u);
  EXPECT_EQ(items[0].message, "An attempted read from disk cache failed. ");
  EXPECT_EQ(items[1].id, 0x8011u);
  EXPECT_EQ(items[1].message, kCacheShortRead);
}

TEST_F(StoreCacheTest, WriteAndReadFailures) {
  uint64_t offset = 0;
  char byte = 1;
  store_.Commit();
  // Without a cache there is no detail to add, so a single item is expected; the null buffer below
  // gives two.
  EXPECT_FALSE(store_.WriteBlob(nullptr, &byte, 1, offset));
  ASSERT_EQ(store_.GetStatus().items.size(), 1u);
  EXPECT_EQ(store_.GetStatus().items[0].id, 0x8010u);
  EXPECT_EQ(store_.GetStatus().items[0].message, "An attempted write to disk cache failed. ");

  store_.Commit();
  EXPECT_FALSE(store_.WriteBlob(store_.CurrentDiskCache(), nullptr, 1, offset));
  ASSERT_EQ(store_.GetStatus().items.size(), 2u);
  EXPECT_EQ(store_.GetStatus().items[1].message, kCacheInvalidBuffer);

  // A location that was never written.
  store_.Commit();
  BlobLocation never;
  // A default location fails at the seek, before any bytes are read, so the detail differs from
  // that of a short read.
  EXPECT_FALSE(store_.ReadBlob(store_.CurrentDiskCache(), never.offset, never.size, &byte));
  ASSERT_EQ(store_.GetStatus().items.size(), 2u);
  EXPECT_EQ(store_.GetStatus().items[0].id, 0x8011u);
  EXPECT_EQ(store_.GetStatus().items[1].message, kCacheSeekFailed);

  store_.Commit();
  EXPECT_FALSE(store_.ReadBlob(nullptr, 0, 1, &byte));
  ASSERT_EQ(store_.GetStatus().items.size(), 1u);
  EXPECT_EQ(store_.GetStatus().items[0].message, "An attempted read from disk cache failed. ");
}

TEST_F(StoreCacheTest, ResetWithoutFirstCache) {
  // The path is copied first because the reset destroys the cache it is taken from.
  const std::string path = store_.CurrentDiskCache()->GetPath();
  // With true the caches are dropped and none is opened, which leaves a null current cache and a
  // store that asks for a new one. With false one fresh cache is opened.
  ASSERT_TRUE(store_.ResetDiskCaches(true));
  EXPECT_EQ(store_.DiskCacheCount(), 0u);
  EXPECT_EQ(store_.CurrentDiskCache(), nullptr);
  EXPECT_TRUE(store_.NeedsNewDiskCache());
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(store_.ResetDiskCaches(false));
  EXPECT_EQ(store_.DiskCacheCount(), 1u);
  ASSERT_TRUE(store_.FreeDiskCaches());
  EXPECT_EQ(store_.DiskCacheCount(), 0u);
  EXPECT_EQ(temp_.FileCount(), 0u);
}

// Stands outside the fixture because its SetUp requires Init to succeed, while here Init has to
// fail.
TEST(StoreCacheOpenTest, CacheThatCannotOpenIsReported) {
  testing::PrivateTemp temp;
  const std::string file = temp.path() + "/plain";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  TxRasterItemStore store;
  // A path below a plain file can never be a directory, so no temporary file can be made there. It
  // must be set before Init, which opens the first cache.
  temp.Environment().Set("TMPDIR", file + "/below");
  const std::vector<uint8_t> buffer = Saved(UtmService());
  EXPECT_EQ(store.Init(static_cast<uint32_t>(buffer.size()), buffer.data()), 0);
  const auto& items = store.GetStatus().items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 0x800Fu);
  EXPECT_EQ(items[0].message, "Failed to open Disk Cache. ");
  EXPECT_EQ(items[1].message, kCacheNoTempName);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
