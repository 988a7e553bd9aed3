/*
 * Checks ownership, time-outs, abandonment and naming of the mutex, within one process and across
 * processes. Ownership belongs to a thread, so most tests probe from a second thread, where a held
 * mutex answers kWaitTimeout instead of being entered again. Channels make a holder report that it
 * owns the mutex and keep it there until told to go on. The later tests cover how long a name
 * lives, its one kind and the file it maps to.
 */
#include "platform/sync/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sync/event.h"
#include "platform/sync/semaphore.h"
#include "platform/sync/shared_segment.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform {
namespace {

using TestSupport::ByteChannel;
using TestSupport::ForkedChild;

class MutexTest : public ::testing::Test {
 protected:
  // Keeps the folder's path, which the naming test needs to build the expected file names.
  static void SetUpTestSuite() { folder_ = TestSupport::UsePrivateRuntimeFolder(); }
  static inline std::string folder_;
};

// What another thread gets from a test-only wait (releasing again when it got the mutex).
uint32_t ProbeFromOtherThread(Mutex& mutex) {
  uint32_t result = 0;
  std::thread([&] {
    result = mutex.Wait(0);
    // The probing thread must release the mutex itself; ending while it holds it would leave it
    // abandoned for the next wait.
    if (result == kWaitObject0 || result == kWaitAbandoned) {
      EXPECT_TRUE(mutex.Release());
    }
  }).join();
  return result;
}

TEST_F(MutexTest, OwnerMayTakeItAgainAndMustReleaseAsOften) {
  for (const char* name : {"", "reentrant"}) {
    SCOPED_TRACE(name);
    auto mutex = Mutex::Create(name, false);
    ASSERT_NE(mutex, nullptr);
    // Three waits with different limits bring the ownership to three levels. After two releases
    // the probe still times out, and the third one frees the mutex.
    EXPECT_EQ(mutex->Wait(0), kWaitObject0);
    EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
    EXPECT_EQ(mutex->Wait(20), kWaitObject0);
    EXPECT_EQ(ProbeFromOtherThread(*mutex), kWaitTimeout);
    EXPECT_TRUE(mutex->Release());
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(ProbeFromOtherThread(*mutex), kWaitTimeout);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(ProbeFromOtherThread(*mutex), kWaitObject0);
    EXPECT_FALSE(mutex->Release()) << "released more often than taken";
  }
}

TEST_F(MutexTest, ReleaseByAThreadThatDoesNotOwnItIsRefused) {
  auto mutex = Mutex::Create("", false);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(mutex->Wait(kInfinite), kWaitObject0);
  // Starts as true, so the check below fails unless Release really answered false.
  bool released = true;
  std::thread([&] { released = mutex->Release(); }).join();
  EXPECT_FALSE(released);
  EXPECT_EQ(ProbeFromOtherThread(*mutex), kWaitTimeout) << "still owned by the first thread";
  EXPECT_TRUE(mutex->Release());
}

TEST_F(MutexTest, TimeOutsZeroFiniteAndInfinite) {
  auto mutex = Mutex::Create("", false);
  ASSERT_NE(mutex, nullptr);
  ByteChannel toHolder;
  ByteChannel fromHolder;
  std::atomic<bool> released{false};
  std::thread holder([&] {
    EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
    fromHolder.Send('L');
    toHolder.Receive();
    // Set before the release, so a waiter that gets the mutex must see it as true.
    released = true;
    EXPECT_TRUE(mutex->Release());
  });
  ASSERT_EQ(fromHolder.Receive(), 'L');

  EXPECT_EQ(mutex->Wait(0), kWaitTimeout);
  // Taken before the wait starts, so the measured time covers all of it. Only the lower bound is
  // tested, since a busy machine may take longer.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(mutex->Wait(40), kWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(40));

  toHolder.Send('R');
  EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
  EXPECT_TRUE(released) << "the infinite wait ended before the holder let go";
  holder.join();
  EXPECT_TRUE(mutex->Release());
}

TEST_F(MutexTest, FiniteWaitSucceedsWhenReleasedInTime) {
  auto mutex = Mutex::Create("finite", false);
  ASSERT_NE(mutex, nullptr);
  ByteChannel fromHolder;
  ByteChannel toHolder;
  std::thread holder([&] {
    EXPECT_EQ(mutex->Wait(0), kWaitObject0);
    fromHolder.Send('L');
    toHolder.Receive();
    EXPECT_TRUE(mutex->Release());
  });
  ASSERT_EQ(fromHolder.Receive(), 'L');
  toHolder.Send('R');
  // The holder was already told to let go, so the wait may find the mutex free or sleep briefly.
  // The limit of a minute leaves room for a slow machine.
  EXPECT_EQ(mutex->Wait(60000), kWaitObject0);
  holder.join();
  EXPECT_TRUE(mutex->Release());
}

TEST_F(MutexTest, ThreadThatEndsHoldingItLeavesItAbandonedToTheNextWaiter) {
  for (const char* name : {"", "abandoned-by-thread"}) {
    SCOPED_TRACE(name);
    auto mutex = Mutex::Create(name, false);
    ASSERT_NE(mutex, nullptr);
    // The thread ends two levels deep. The next owner does not inherit them: its one wait is
    // undone by one Release, and a second Release is refused.
    std::thread([&] {
      EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
      EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
    }).join();
    EXPECT_EQ(mutex->Wait(kInfinite), kWaitAbandoned);
    EXPECT_EQ(ProbeFromOtherThread(*mutex), kWaitTimeout) << "the abandoned answer gives ownership";
    EXPECT_TRUE(mutex->Release());
    EXPECT_FALSE(mutex->Release());
    EXPECT_EQ(mutex->Wait(0), kWaitObject0) << "usable as before";
    EXPECT_TRUE(mutex->Release());
  }
}

TEST_F(MutexTest, InitialOwnerOnlyWhenCreated) {
  auto first = Mutex::Create("initial-owner", true);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->AlreadyExisted());
  EXPECT_EQ(ProbeFromOtherThread(*first), kWaitTimeout);
  EXPECT_TRUE(first->Release());

  std::unique_ptr<Mutex> second;
  // The mutex is free at this point, so a Create that wrongly took it would succeed, and the end
  // of this thread would leave it abandoned. The wait below would then answer kWaitAbandoned
  // instead of kWaitObject0.
  std::thread([&] { second = Mutex::Create("initial-owner", true); }).join();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->AlreadyExisted());
  EXPECT_EQ(first->Wait(0), kWaitObject0) << "opening an existing name does not take it";
  EXPECT_TRUE(first->Release());
}

TEST_F(MutexTest, HandlesOfOneNameInOneProcessShareTheMutex) {
  auto a = Mutex::Create("same-name", false);
  auto b = Mutex::Create("same-name", false);
  auto other = Mutex::Create("Same-Name", false);
  ASSERT_TRUE(a && b && other);
  EXPECT_TRUE(b->AlreadyExisted());
  EXPECT_FALSE(other->AlreadyExisted()) << "names keep their case";
  ASSERT_EQ(a->Wait(0), kWaitObject0);
  EXPECT_EQ(ProbeFromOtherThread(*b), kWaitTimeout);
  EXPECT_EQ(ProbeFromOtherThread(*other), kWaitObject0);
  // The mutex was taken through `a`; both handles reach the same state, so ownership follows the
  // thread and not the handle.
  EXPECT_TRUE(b->Release()) << "the same thread may release through another handle";
  EXPECT_EQ(ProbeFromOtherThread(*a), kWaitObject0);
}

TEST_F(MutexTest, NamedMutexHeldByOneProcessBlocksAnotherUntilReleased) {
  ByteChannel toChild;
  ByteChannel fromChild;
  // The exit codes tell the failures apart: 1 for creating or taking the mutex, 2 for a wrong
  // byte, 3 for a refused release.
  ForkedChild child([&] {
    auto mutex = Mutex::Create("cross-process", false);
    if (!mutex || mutex->Wait(kInfinite) != kWaitObject0) return 1;
    fromChild.Send('L');
    if (toChild.Receive() != 'R') return 2;
    return mutex->Release() ? 0 : 3;
  });
  ASSERT_TRUE(child.started());
  // Waiting for this byte ensures that the child made the mutex and owns it, so the Create below
  // opens an existing one.
  ASSERT_EQ(fromChild.Receive(), 'L');

  auto mutex = Mutex::Create("cross-process", false);
  ASSERT_NE(mutex, nullptr);
  EXPECT_TRUE(mutex->AlreadyExisted());
  EXPECT_EQ(mutex->Wait(0), kWaitTimeout);
  EXPECT_EQ(mutex->Wait(30), kWaitTimeout);
  EXPECT_FALSE(mutex->Release()) << "this process does not own it";

  toChild.Send('R');
  EXPECT_EQ(mutex->Wait(kInfinite), kWaitObject0);
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(mutex->Release());
}

TEST_F(MutexTest, NamedMutexOfAKilledProcessGoesToTheNextWaiterAsAbandoned) {
  ByteChannel fromChild;
  ForkedChild child([&] {
    auto mutex = Mutex::Create("killed-holder", false);
    if (!mutex || mutex->Wait(kInfinite) != kWaitObject0) return 1;
    fromChild.Send('L');
    pause();
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(fromChild.Receive(), 'L');

  // Opened before the kill on purpose: this handle keeps the name alive. Otherwise the name could
  // go with the child, and Create would make a new mutex that was never abandoned.
  auto mutex = Mutex::Create("killed-holder", false);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(mutex->Wait(0), kWaitTimeout);
  uint32_t waited = 0;
  std::thread waiter([&] {
    waited = mutex->Wait(kInfinite);
    if (waited == kWaitAbandoned) {
      // The waiter releases on its own thread, because the main thread does not own the mutex and
      // could not do it.
      EXPECT_TRUE(mutex->Release());
    }
  });
  child.Kill();
  EXPECT_EQ(child.Join(), 128 + SIGKILL);
  waiter.join();
  EXPECT_EQ(waited, kWaitAbandoned);
  EXPECT_EQ(mutex->Wait(0), kWaitObject0) << "a normal mutex again";
  EXPECT_TRUE(mutex->Release());
}

TEST_F(MutexTest, OpenFindsOnlyNamesSomeProcessHolds) {
  std::string error;
  EXPECT_EQ(Mutex::Open("never-made", &error), nullptr);
  EXPECT_NE(error, "");
  {
    auto made = Mutex::Create("held-for-open", false);
    ASSERT_NE(made, nullptr);
    auto opened = Mutex::Open("held-for-open");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->AlreadyExisted());
  }
  // Both handles closed at the end of the scope above, so no holder is left in this process.
  EXPECT_EQ(Mutex::Open("held-for-open"), nullptr) << "gone with its last handle";

  // The handle is a temporary that ends with the return expression, so the name is already free
  // when Join returns.
  ForkedChild child([] { return Mutex::Create("made-by-child", false) ? 0 : 1; });
  ASSERT_EQ(child.Join(), 0);
  EXPECT_EQ(Mutex::Open("made-by-child"), nullptr) << "gone with the process that held it";
}

TEST_F(MutexTest, ANameBelongsToOneKindOfObject) {
  auto mutex = Mutex::Create("one-kind", false);
  ASSERT_NE(mutex, nullptr);
  std::string error;
  EXPECT_EQ(Event::Create("one-kind", true, false, &error), nullptr);
  EXPECT_NE(error.find("another kind"), std::string::npos) << error;
  // The counts 0 and 1 are valid, so the refusal comes from the name, which `mutex` still holds as
  // another kind.
  EXPECT_EQ(Semaphore::Create("one-kind", 0, 1), nullptr);
  EXPECT_EQ(Event::Open("one-kind"), nullptr);
}

TEST_F(MutexTest, NamesMapInsideThePrivateFolder) {
  const std::string dir = folder_ + "/sync/";
  struct Case {
    std::string name;
    std::string file;
  };
  // Dots stay as they are, while a backslash becomes %5C, a slash %2F and a space %20. Even ".."
  // is harmless as a path, since the prefix turns it into the plain file name "obj-..".
  for (const Case& c :
       {Case{"Kvl_MessageEventConsole", "obj-Kvl_MessageEventConsole"}, Case{"..", "obj-.."},
        Case{"..\\..\\etc", "obj-..%5C..%5Cetc"}, Case{"a/../b", "obj-a%2F..%2Fb"},
        Case{"Global\\x y", "obj-Global%5Cx%20y"}}) {
    EXPECT_EQ(SyncObjectPath(c.name), dir + c.file) << c.name;
  }
  EXPECT_EQ(SyncObjectPath(""), "");
  // 300 letters need no encoding and still exceed the limit of 200 characters, so there is no path
  // and Create fails.
  EXPECT_EQ(SyncObjectPath(std::string(300, 'n')), "");
  EXPECT_EQ(Mutex::Create(std::string(300, 'n'), false), nullptr);

  auto mutex = Mutex::Create("..\\..\\escape", false);
  ASSERT_NE(mutex, nullptr);
  // Looks for the real file, to show that creating the mutex uses the same mapping as
  // SyncObjectPath.
  EXPECT_EQ(access((dir + "obj-..%5C..%5Cescape").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
