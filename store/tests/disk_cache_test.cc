#include "store/disk_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/raster_records.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

// Every cache of a test goes below a private temporary folder of the test.
class DiskCacheTest : public ::testing::Test {
 protected:
  const TestSupport::TempFolder folder_{"storia-cache-test"};
  const std::string root_ = folder_.path();
  TestSupport::EnvironmentScope environment_{"TMPDIR", root_};
};

std::vector<unsigned char> Blob(std::mt19937& rng, size_t size) {
  std::vector<unsigned char> b(size);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

TEST_F(DiskCacheTest, FileIsPrivateAndGoesAwayWithItsFolder) {
  DiskCache cache;
  ASSERT_TRUE(cache.Open(false, true, false)) << cache.GetLastError();
  const std::filesystem::path file = cache.GetPath();
  EXPECT_EQ(file.parent_path().parent_path(), std::filesystem::path(root_));
  EXPECT_EQ(file.filename().string().rfind("RBF", 0), 0u);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(cache.Size(), 0);
  EXPECT_TRUE(cache.Close());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

TEST_F(DiskCacheTest, TwoCachesNeverShareAFile) {
  DiskCache a, b;
  ASSERT_TRUE(a.Open(false, true, false));
  ASSERT_TRUE(b.Open(false, true, false));
  EXPECT_NE(a.GetPath(), b.GetPath());
}

TEST_F(DiskCacheTest, ManyBlobsRoundTripAtTheirOffsets) {
  for (bool scramble : {false, true}) {
    DiskCache cache;
    ASSERT_TRUE(cache.Open(false, true, scramble));
    std::mt19937 rng(scramble ? 7 : 3);
    std::vector<std::vector<unsigned char>> blobs;
    std::vector<uint64_t> offsets;
    uint64_t expectedOffset = 0;
    for (int i = 0; i < 300; ++i) {
      blobs.push_back(Blob(rng, 1 + rng() % 5000));
      const std::vector<unsigned char> before = blobs.back();
      uint64_t offset = 12345;
      ASSERT_TRUE(
          cache.Write(blobs.back().data(), static_cast<uint32_t>(blobs.back().size()), offset));
      EXPECT_EQ(offset, expectedOffset);  // first 0, then the sum of the sizes before
      EXPECT_EQ(blobs.back(), before);    // the caller's bytes are untouched
      expectedOffset += blobs.back().size();
      offsets.push_back(offset);
    }
    EXPECT_EQ(cache.Size(), static_cast<int64_t>(expectedOffset));
    for (int i = 299; i >= 0; --i) {  // any order
      std::vector<unsigned char> back(blobs[i].size(), 0);
      ASSERT_TRUE(cache.Read(offsets[i], static_cast<uint32_t>(back.size()), back.data()));
      EXPECT_EQ(back, blobs[i]) << i;
    }
  }
}

// Appended blobs are staged and reach the file in large writes: their offsets run on as for Write,
// Size counts them, they read back (a read writes what is staged first), blobs larger than the
// staging buffer and Writes in between keep the order, and after Flush the file holds them all,
// scrambled.
TEST_F(DiskCacheTest, AppendedBlobsAreStagedAndReadBackInAnyOrder) {
  DiskCache cache;
  ASSERT_TRUE(cache.Open(false, true, true));
  std::mt19937 rng(5);
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<uint64_t> offsets;
  uint64_t expectedOffset = 0;
  for (int i = 0; i < 400; ++i) {
    const size_t size = i % 97 == 0 ? DiskCache::kAppendBuffer + 1000 : 1 + rng() % 3000;
    blobs.push_back(Blob(rng, size));
    const std::vector<unsigned char> before = blobs.back();
    uint64_t offset = 0;
    const auto length = static_cast<uint32_t>(blobs.back().size());
    ASSERT_TRUE(i % 50 == 7 ? cache.Write(blobs.back().data(), length, offset)
                            : cache.Append(blobs.back().data(), length, offset));
    EXPECT_EQ(offset, expectedOffset);
    EXPECT_EQ(blobs.back(), before);  // the caller's bytes are untouched
    expectedOffset += size;
    offsets.push_back(offset);
    EXPECT_EQ(cache.Size(), static_cast<int64_t>(expectedOffset));
  }
  for (int i = 399; i >= 0; i -= 3) {
    std::vector<unsigned char> back(blobs[i].size(), 0);
    ASSERT_TRUE(cache.Read(offsets[i], static_cast<uint32_t>(back.size()), back.data()));
    EXPECT_EQ(back, blobs[i]) << i;
  }
  uint64_t offset = 0;
  ASSERT_TRUE(cache.Append(blobs[0].data(), 10, offset));
  ASSERT_TRUE(cache.Flush());
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(cache.GetPath())),
            static_cast<int64_t>(expectedOffset + 10));
  std::vector<unsigned char> onDisk(10);
  const int fd = open(cache.GetPath().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pread(fd, onDisk.data(), 10, static_cast<off_t>(offset)), 10);
  close(fd);
  ASSERT_TRUE(cache.Scramble(onDisk.data(), 10));
  EXPECT_EQ(onDisk, std::vector<unsigned char>(blobs[0].begin(), blobs[0].begin() + 10));

  // Misuse as for Write.
  EXPECT_FALSE(cache.Append(nullptr, 4, offset));
  EXPECT_EQ(cache.GetLastError(), kCacheInvalidBuffer);
  EXPECT_FALSE(cache.Append(blobs[0].data(), 0, offset));  // nothing to scramble
  DiskCache closed;
  EXPECT_FALSE(closed.Append(blobs[0].data(), 4, offset));
  EXPECT_EQ(closed.GetLastError(), kCacheInvalidStream);
}

TEST_F(DiskCacheTest, ScrambledBlobsAreNotStoredInTheClear) {
  DiskCache cache;
  ASSERT_TRUE(cache.Open(false, true, true));
  const std::string text(200, 'A');
  uint64_t offset = 0;
  ASSERT_TRUE(cache.Write(text.data(), static_cast<uint32_t>(text.size()), offset));
  std::string onDisk(text.size(), '\0');
  const int fd = open(cache.GetPath().c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pread(fd, onDisk.data(), onDisk.size(), 0), static_cast<ssize_t>(onDisk.size()));
  close(fd);
  EXPECT_NE(onDisk, text);
  // Scrambling is its own inverse.
  ASSERT_TRUE(cache.Scramble(onDisk.data(), static_cast<uint32_t>(onDisk.size())));
  EXPECT_EQ(onDisk, text);

  // An empty blob cannot be scrambled: refused, with no text.
  EXPECT_FALSE(cache.Write(text.data(), 0, offset));
  EXPECT_EQ(cache.GetLastError(), "");
  EXPECT_FALSE(cache.Scramble(nullptr, 4));
}

TEST_F(DiskCacheTest, TruncatedFileIsDetected) {
  DiskCache cache;
  ASSERT_TRUE(cache.Open(false, true, false));
  std::mt19937 rng(11);
  const auto first = Blob(rng, 1000);
  const auto second = Blob(rng, 1000);
  uint64_t o1 = 0, o2 = 0;
  ASSERT_TRUE(cache.Write(first.data(), 1000, o1));
  ASSERT_TRUE(cache.Write(second.data(), 1000, o2));
  ASSERT_EQ(truncate(cache.GetPath().c_str(), 1500), 0);
  std::vector<unsigned char> back(1000);
  EXPECT_TRUE(cache.Read(o1, 1000, back.data()));
  EXPECT_EQ(back, first);
  EXPECT_FALSE(cache.Read(o2, 1000, back.data()));
  EXPECT_EQ(cache.GetLastError(), kCacheShortRead);
  ASSERT_EQ(truncate(cache.GetPath().c_str(), 100), 0);
  EXPECT_FALSE(cache.Read(o2, 1000, back.data()));
  EXPECT_EQ(cache.GetLastError(), kCacheSeekFailed);
  // The cache keeps working after a failure.
  uint64_t o3 = 0;
  ASSERT_TRUE(cache.Write(first.data(), 1000, o3));
  EXPECT_EQ(o3, 100u);
  EXPECT_TRUE(cache.Read(o3, 1000, back.data()));
  EXPECT_EQ(back, first);
}

TEST_F(DiskCacheTest, OffsetsBeyondFourGibibytes) {
  DiskCache cache;
  ASSERT_TRUE(cache.Open(false, true, false));
  const uint64_t big = 5ull << 30;  // a sparse file takes no space
  ASSERT_EQ(truncate(cache.GetPath().c_str(), static_cast<off_t>(big)), 0);
  const std::string text = "beyond 32 bits";
  uint64_t offset = 0;
  ASSERT_TRUE(cache.Write(text.data(), static_cast<uint32_t>(text.size()), offset));
  EXPECT_EQ(offset, big);
  EXPECT_EQ(cache.Size(), static_cast<int64_t>(big + text.size()));
  std::string back(text.size(), '\0');
  ASSERT_TRUE(cache.Read(offset, static_cast<uint32_t>(back.size()), back.data()));
  EXPECT_EQ(back, text);
}

TEST_F(DiskCacheTest, MisuseGivesTheCacheTexts) {
  DiskCache cache;
  char buffer[4] = {};
  uint64_t offset = 0;
  EXPECT_FALSE(cache.Write(buffer, 4, offset));
  EXPECT_EQ(cache.GetLastError(), kCacheInvalidStream);
  EXPECT_FALSE(cache.Read(0, 4, buffer));
  EXPECT_EQ(cache.GetLastError(), kCacheInvalidStream);
  EXPECT_EQ(cache.Size(), -1);
  ASSERT_TRUE(cache.Open(false, true, false));
  EXPECT_FALSE(cache.Write(nullptr, 4, offset));
  EXPECT_EQ(cache.GetLastError(), kCacheInvalidBuffer);
  EXPECT_FALSE(cache.Read(0, 4, nullptr));
  EXPECT_EQ(cache.GetLastError(), kCacheInvalidBuffer);
  // A location that was never written (all offset bits set, size 0) cannot be read.
  BlobLocation never;
  EXPECT_FALSE(cache.Read(never.offset, never.size, buffer));
  EXPECT_EQ(cache.GetLastError(), kCacheSeekFailed);
}

TEST_F(DiskCacheTest, MissingTempFolderIsMadeAndAnUnusableOneReported) {
  environment_.Set("TMPDIR", root_ + "/does/not/exist/");
  DiskCache made;
  EXPECT_TRUE(made.Open(false, true, false)) << made.GetLastError();
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/does/not/exist"));

  const std::string file = root_ + "/plain-file";
  const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  environment_.Set("TMPDIR", file + "/sub");
  DiskCache cache;
  EXPECT_FALSE(cache.Open(false, true, false));
  EXPECT_EQ(cache.GetLastError(), kCacheNoTempName);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
