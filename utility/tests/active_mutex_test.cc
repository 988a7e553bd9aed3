/*
 * Checks who can take an ActiveMutex and when it becomes free again, across threads, object
 * lifetimes and processes. The owning thread can lock again at will, so whether the mutex is
 * really held is asked from a second thread through LockableFromOtherThread. The two-process test
 * forks a child and uses two byte channels to fix the order of steps, so it does not depend on
 * timing.
 */
#include "utility/active_mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

using TestSupport::ByteChannel;
using TestSupport::ForkedChild;

constexpr uint32_t kForever = 0xFFFFFFFF;

// The suite set-up runs once before the first test, so the private runtime folder is in place
// before a mutex is created.
class ActiveMutexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestSupport::UsePrivateRuntimeFolder(); }
};

// Lock with time-out 0 from another thread, unlocking again when it succeeded.
bool LockableFromOtherThread(ActiveMutex& mutex) {
  // The unlock happens in the thread that locked, as another thread's unlock is refused. The join
  // makes the result ready to read and leaves the mutex as it was found.
  bool locked = false;
  std::thread([&] {
    locked = mutex.Lock("", 0);
    if (locked) {
      EXPECT_TRUE(mutex.Unlock(""));
    }
  }).join();
  return locked;
}

TEST_F(ActiveMutexTest, LocksReentrantlyAndExcludesOtherThreads) {
  for (const char* name : {"", "active-reentrant"}) {
    SCOPED_TRACE(name);
    ActiveMutex mutex(name);
    EXPECT_TRUE(mutex.Lock("", kForever));
    // The second lock raises the depth to two, so the first unlock below must still keep other
    // threads out.
    EXPECT_TRUE(mutex.Lock("owner text is not used", 0));
    EXPECT_FALSE(LockableFromOtherThread(mutex));
    EXPECT_TRUE(mutex.Unlock(""));
    EXPECT_FALSE(LockableFromOtherThread(mutex));
    EXPECT_TRUE(mutex.Unlock(""));
    EXPECT_TRUE(LockableFromOtherThread(mutex));
  }
}

TEST_F(ActiveMutexTest, UnlockByAThreadThatDoesNotOwnItIsIgnored) {
  ActiveMutex mutex("");
  ASSERT_TRUE(mutex.Lock("", kForever));
  // Starts as true so that the expected false can only come from Unlock.
  bool unlocked = true;
  std::thread([&] { unlocked = mutex.Unlock(""); }).join();
  EXPECT_FALSE(unlocked);
  EXPECT_FALSE(LockableFromOtherThread(mutex));
  EXPECT_TRUE(mutex.Unlock(""));
  EXPECT_FALSE(mutex.Unlock("")) << "not owned any more";
}

TEST_F(ActiveMutexTest, FailedCreationAnswersFalseButCloseTrue) {
  ActiveMutex mutex(std::string(300, 'x'));  // a name too long for the platform
  EXPECT_FALSE(mutex.Lock("", 0));
  EXPECT_FALSE(mutex.Lock("", kForever));
  EXPECT_FALSE(mutex.Unlock(""));
  EXPECT_TRUE(mutex.Close());
  // The object whose creation failed can be given a working mutex afterwards.
  EXPECT_TRUE(mutex.Create(""));
  EXPECT_TRUE(mutex.Lock("", 0));
  EXPECT_TRUE(mutex.Unlock(""));
}

TEST_F(ActiveMutexTest, CloseTwiceAndLockAfterClose) {
  ActiveMutex mutex("");
  EXPECT_TRUE(mutex.Close());
  EXPECT_TRUE(mutex.Close());
  EXPECT_FALSE(mutex.Lock("", 0));
  EXPECT_FALSE(mutex.Unlock(""));
}

TEST_F(ActiveMutexTest, LockAfterAThreadEndedHoldingItAnswersFalseButOwns) {
  ActiveMutex mutex("");
  std::thread([&] { EXPECT_TRUE(mutex.Lock("", kForever)); }).join();
  // The false reports that the former owner ended without unlocking, yet ownership has passed to
  // this thread, which must therefore unlock.
  EXPECT_FALSE(mutex.Lock("", kForever));
  EXPECT_FALSE(LockableFromOtherThread(mutex)) << "the calling thread owns it now";
  EXPECT_TRUE(mutex.Unlock(""));
  EXPECT_TRUE(LockableFromOtherThread(mutex));
}

TEST_F(ActiveMutexTest, DestroyingWhileHoldingLeavesANamedMutexFree) {
  // Stays open through both blocks, so the state left behind by each holder can still be probed.
  ActiveMutex other("active-destroyed");
  {
    ActiveMutex holder("active-destroyed");
    ASSERT_TRUE(holder.Lock("", kForever));
    EXPECT_FALSE(LockableFromOtherThread(other));
  }
  EXPECT_TRUE(LockableFromOtherThread(other));

  {
    ActiveMutex holder("active-destroyed");
    ASSERT_TRUE(holder.Lock("", kForever));
    EXPECT_TRUE(holder.Close());
  }
  EXPECT_TRUE(LockableFromOtherThread(other)) << "Close released it";
}

TEST_F(ActiveMutexTest, SameNameInTwoProcessesExcludesEachOther) {
  ByteChannel toChild;
  ByteChannel fromChild;
  ForkedChild child([&] {
    ActiveMutex mutex("active-two-processes");
    // Each exit code from 1 to 4 marks a different step, so the value from Join tells where the
    // child stopped.
    if (!mutex.Lock("", kForever)) return 1;
    fromChild.Send('L');
    if (toChild.Receive() != 'U') return 2;
    if (!mutex.Unlock("")) return 3;
    fromChild.Send('F');
    return toChild.Receive() == 'E' ? 0 : 4;
  });
  ASSERT_EQ(fromChild.Receive(), 'L');
  ActiveMutex mutex("active-two-processes");
  // The child holds the mutex until it receives 'U', so both attempts must fail however the
  // processes are scheduled.
  EXPECT_FALSE(mutex.Lock("", 0));
  EXPECT_FALSE(mutex.Lock("", 25));
  toChild.Send('U');
  ASSERT_EQ(fromChild.Receive(), 'F');
  EXPECT_TRUE(mutex.Lock("", kForever));
  // Sent only after the lock above, which keeps the child alive until then: the mutex was gained
  // through its Unlock, not through its end.
  toChild.Send('E');
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(mutex.Unlock(""));
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
