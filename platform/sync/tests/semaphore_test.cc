/*
 * Checks how a semaphore counts units, refuses bad counts and hands units to a waiter in another
 * process. The suite set-up switches to a private runtime folder before a test creates a
 * semaphore. In the cross-process test, a forked child opens the semaphore by name and reports
 * over a byte channel before the parent releases.
 */
#include "platform/sync/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/child_process.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform {
namespace {

using TestSupport::ByteChannel;
using TestSupport::ForkedChild;

class SemaphoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestSupport::UsePrivateRuntimeFolder(); }
};

TEST_F(SemaphoreTest, CountsUnitsUpToTheMaximum) {
  for (const char* name : {"", "counting"}) {
    SCOPED_TRACE(name);
    auto sem = Semaphore::Create(name, 2, 3);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(sem->Wait(0), kWaitObject0);
    EXPECT_EQ(sem->Wait(10), kWaitObject0);
    EXPECT_EQ(sem->Wait(0), kWaitTimeout);
    int32_t previous = -1;
    // The two successful waits above took the count from 2 to 0, so releasing 3 lands exactly on
    // the maximum.
    EXPECT_TRUE(sem->Release(3, &previous));
    EXPECT_EQ(previous, 0);
    // A fresh sentinel shows that a refused release leaves the out parameter untouched.
    previous = -1;
    EXPECT_FALSE(sem->Release(1, &previous)) << "past the maximum";
    EXPECT_EQ(previous, -1);
    EXPECT_FALSE(sem->Release(0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sem->Wait(kInfinite), kWaitObject0);
    EXPECT_EQ(sem->Wait(0), kWaitTimeout);
  }
}

TEST_F(SemaphoreTest, BadCountsAreRefused) {
  struct Case {
    int32_t initial;
    int32_t maximum;
  };
  for (const Case& c : {Case{0, 0}, Case{-1, 3}, Case{4, 3}}) {
    std::string error;
    EXPECT_EQ(Semaphore::Create("", c.initial, c.maximum, &error), nullptr);
    EXPECT_NE(error, "");
  }
}

TEST_F(SemaphoreTest, WaiterInAnotherProcessGetsTheReleasedUnit) {
  auto sem = Semaphore::Create("cross-sem", 0, 5);
  ASSERT_NE(sem, nullptr);
  ByteChannel fromChild;
  // Each exit code names the step that failed: 1 the open, 2 the first wait, 3 the second.
  ForkedChild child([&] {
    auto opened = Semaphore::Open("cross-sem");
    if (!opened) return 1;
    fromChild.Send('W');
    if (opened->Wait(kInfinite) != kWaitObject0) return 2;
    return opened->Wait(kInfinite) == kWaitObject0 ? 0 : 3;
  });
  ASSERT_EQ(fromChild.Receive(), 'W');
  EXPECT_TRUE(sem->Release(2));
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(sem->Wait(0), kWaitTimeout) << "both units went to the child";
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
