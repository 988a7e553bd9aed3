/*
 * Checks that a critical section counts its owner's entries, refuses a Leave from other threads
 * and lets a waiter in once the owner has left. A helper thread does the probing, since the
 * owner's own TryEnter would succeed.
 */
#include "platform/sync/critical_section.h"

#include <gtest/gtest.h>

#include <thread>

namespace QUARLO::Veldra::Platform {
namespace {

// Leaves again after a successful entry, so the probe does not change the lock's state. The join
// makes the plain bool readable here.
bool TryFromOtherThread(CriticalSection& lock) {
  bool entered = false;
  std::thread([&] {
    entered = lock.TryEnter();
    if (entered) {
      EXPECT_TRUE(lock.Leave());
    }
  }).join();
  return entered;
}

TEST(CriticalSectionTest, OwnerEntersAgainAndLeavesAsOften) {
  CriticalSection lock;
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter());
  EXPECT_FALSE(TryFromOtherThread(lock));
  EXPECT_TRUE(lock.Leave());
  EXPECT_FALSE(TryFromOtherThread(lock));
  EXPECT_TRUE(lock.Leave());
  EXPECT_TRUE(TryFromOtherThread(lock));
  EXPECT_FALSE(lock.Leave()) << "left more often than entered";
}

TEST(CriticalSectionTest, LeaveByAnotherThreadIsRefused) {
  CriticalSection lock;
  lock.Enter();
  // Starts as true so that only a refused Leave can make it false.
  bool left = true;
  std::thread([&] { left = lock.Leave(); }).join();
  EXPECT_FALSE(left);
  EXPECT_FALSE(TryFromOtherThread(lock));
  EXPECT_TRUE(lock.Leave());
}

TEST(CriticalSectionTest, WaitingThreadEntersWhenTheOwnerLeaves) {
  CriticalSection lock;
  lock.Enter();
  bool entered = false;
  std::thread waiter([&] {
    lock.Enter();
    entered = true;
    EXPECT_TRUE(lock.Leave());
  });
  EXPECT_FALSE(entered);
  EXPECT_TRUE(lock.Leave());
  waiter.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
