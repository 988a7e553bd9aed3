// The dataset pool: handles are reused rather than reopened, the bound holds, a full pool makes
// callers wait or closes an idle handle, and a caller holding a lease never waits for itself.
#include "mosaic/dataset_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

class DatasetPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    for (int i = 0; i < 4; ++i) {
      files_.push_back(folder_.File("r" + std::to_string(i) + ".tif"));
      ASSERT_TRUE(TestSupport::WriteGeoTiff(files_.back(), TestSupport::GeoTiff{}));
    }
  }
  TestSupport::TempFolder folder_{"veldra-pool"};
  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(DatasetPoolTest, IdleHandlesAreReusedAndTheBoundHolds) {
  DatasetPool pool(2);
  std::string error;
  {
    DatasetPool::Lease a = pool.Acquire(files_[0], false, &error);
    ASSERT_TRUE(a) << error;
    DatasetPool::Lease b = pool.Acquire(files_[0], false, &error);
    ASSERT_TRUE(b);
    EXPECT_NE(a.get(), b.get());  // a leased handle is never shared
  }
  EXPECT_EQ(pool.OpenCount(), 2u);
  for (int i = 0; i < 5; ++i) {
    DatasetPool::Lease again = pool.Acquire(files_[0], false, &error);
    ASSERT_TRUE(again);
  }
  EXPECT_EQ(pool.OpenedCount(), 2u);  // no reopening for later requests
  // Another file: the longest idle handle makes room.
  {
    DatasetPool::Lease other = pool.Acquire(files_[1], false, &error);
    ASSERT_TRUE(other);
    EXPECT_EQ(pool.OpenCount(), 2u);
  }
  EXPECT_EQ(pool.OpenedCount(), 3u);
  EXPECT_LE(pool.OpenCount(), pool.Capacity());
}

TEST_F(DatasetPoolTest, AFullPoolMakesCallersWaitUntilAHandleComesBack) {
  DatasetPool pool(1);
  std::string error;
  DatasetPool::Lease held = pool.Acquire(files_[0], false, &error);
  ASSERT_TRUE(held);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    std::string e;
    DatasetPool::Lease lease = pool.Acquire(files_[1], false, &e);
    got = static_cast<bool>(lease);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  held.Release();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST_F(DatasetPoolTest, ACallerHoldingALeaseMayOpenOneBeyondTheBound) {
  DatasetPool pool(1);
  std::string error;
  DatasetPool::Lease item = pool.Acquire(files_[0], false, &error);
  DatasetPool::Lease model = pool.Acquire(files_[1], true, &error);
  ASSERT_TRUE(item);
  ASSERT_TRUE(model) << error;
  EXPECT_EQ(pool.OpenCount(), 2u);
  model.Release();  // beyond the bound: closed as it comes back
  EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST_F(DatasetPoolTest, MissingFilesAndForgottenFiles) {
  DatasetPool pool(3);
  std::string error;
  EXPECT_FALSE(pool.Acquire(dir_ + "/missing.tif", false, &error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
  EXPECT_EQ(pool.OpenCount(), 0u);
  DatasetPool::Lease leased = pool.Acquire(files_[2], false, &error);
  { DatasetPool::Lease idle = pool.Acquire(files_[2], false, &error); }
  ASSERT_EQ(pool.OpenCount(), 2u);
  pool.Forget(files_[2]);  // the idle one closes now, the leased one when it comes back
  EXPECT_EQ(pool.OpenCount(), 1u);
  leased.Release();
  EXPECT_EQ(pool.OpenCount(), 0u);
  pool.SetCapacity(1);
  { DatasetPool::Lease a = pool.Acquire(files_[3], false, &error); }
  EXPECT_EQ(pool.OpenCount(), 1u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Mosaic
