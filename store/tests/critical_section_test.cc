#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store/active_critical_section.h"
#include "store/scoped_mutex_lock.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

TEST(ScopedCriticalSectionLockTest, NullLockDoesNothing) {
  ScopedCriticalSectionLock guard(nullptr, "owner");
  EXPECT_FALSE(guard.holds());
  guard.release();
  EXPECT_EQ(guard.owner(), "owner");
}

TEST(ScopedCriticalSectionLockTest, ReleaseThenDestructionLeavesExactlyOnce) {
  ActiveCriticalSection lock;
  {
    ScopedCriticalSectionLock guard(&lock, "QUARLO::Veldra::ServiceCore::TxRasterItemStore::Init");
    EXPECT_TRUE(guard.holds());
    guard.release();
    EXPECT_FALSE(guard.holds());
    guard.release();
  }
  // Had the lock been left twice, or not at all, another thread could not take it now.
  bool taken = false;
  std::thread other([&] {
    lock.Enter();
    taken = true;
    lock.Leave();
  });
  other.join();
  EXPECT_TRUE(taken);
}

TEST(ScopedCriticalSectionLockTest, HolderMayEnterAgain) {
  ActiveCriticalSection lock;
  ScopedCriticalSectionLock outer(&lock, "outer");
  {
    ScopedCriticalSectionLock inner(&lock, "inner");
    EXPECT_TRUE(inner.holds());
  }
  EXPECT_TRUE(outer.holds());
}

TEST(ScopedCriticalSectionLockTest, SerialisesThreads) {
  ActiveCriticalSection lock;
  long counter = 0;  // deliberately not atomic: only the lock keeps it right
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedCriticalSectionLock guard(&lock, "worker");
        counter = counter + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(ScopedMutexLockTest, HoldsAndReleasesOnce) {
  ScopedMutexLock none(nullptr, "nobody");
  EXPECT_FALSE(none.holds());
  none.release();

  ActiveMutex mutex("");
  {
    ScopedMutexLock guard(&mutex, "guard");
    EXPECT_TRUE(guard.holds());
    bool otherGot = true;
    std::thread other([&] { otherGot = mutex.Lock("other", 0); });
    other.join();
    EXPECT_FALSE(otherGot);  // held by this thread
    guard.release();
  }
  bool otherGot = false;
  std::thread other([&] {
    otherGot = mutex.Lock("other", 0);
    if (otherGot) mutex.Unlock("other");
  });
  other.join();
  EXPECT_TRUE(otherGot);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
