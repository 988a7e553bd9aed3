/*
 * Exercises manual-reset and auto-reset events, private and named, between threads and between
 * processes. Byte channels put the two sides in step: a child reports once it holds its events,
 * and only then does the parent open, set or kill. Children report through their exit code, which
 * Join returns, so a failure inside a child shows up in the parent's checks.
 */
#include "platform/sync/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform {
namespace {

using TestSupport::ByteChannel;
using TestSupport::ForkedChild;

class EventTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so all tests here share one runtime folder and keep
  // apart by using different names.
  static void SetUpTestSuite() { TestSupport::UsePrivateRuntimeFolder(); }
};

TEST_F(EventTest, ManualStaysSignalledAutoLetsOneWaitPass) {
  struct Case {
    bool manual;
    bool initial;
    uint32_t first;
    uint32_t second;
  };
  // The columns are manual, initial, and the answers of two test-only waits in a row. Only the
  // auto-reset event that starts signalled changes its answer, because the first wait uses the
  // signal up.
  const Case cases[] = {{true, true, kWaitObject0, kWaitObject0},
                        {false, true, kWaitObject0, kWaitTimeout},
                        {true, false, kWaitTimeout, kWaitTimeout},
                        {false, false, kWaitTimeout, kWaitTimeout}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case runs once without a name and once as kinds-0 to kinds-3, covering private and
    // shared payloads alike.
    for (const std::string& name : {std::string(), "kinds-" + std::to_string(n++)}) {
      SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial
                                      << " name '" << name << "'");
      auto event = Event::Create(name, c.manual, c.initial);
      ASSERT_NE(event, nullptr);
      EXPECT_EQ(event->Wait(0), c.first);
      EXPECT_EQ(event->Wait(0), c.second);
      EXPECT_TRUE(event->Set());
      EXPECT_EQ(event->Wait(5), kWaitObject0);
      EXPECT_EQ(event->Wait(0), c.manual ? kWaitObject0 : kWaitTimeout);
      EXPECT_TRUE(event->Set());
      EXPECT_TRUE(event->Reset());
      EXPECT_EQ(event->Wait(0), kWaitTimeout);
    }
  }
}

TEST_F(EventTest, InfiniteWaitEndsOnSetFiniteWaitTimesOut) {
  auto event = Event::Create("", true, false);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->Wait(30), kWaitTimeout);
  std::atomic<bool> set{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stored before Set, so the waiter must find it true when its wait returns; the other order
    // could fail by chance.
    set = true;
    EXPECT_TRUE(event->Set());
  });
  EXPECT_EQ(event->Wait(kInfinite), kWaitObject0);
  EXPECT_TRUE(set);
  setter.join();
}

TEST_F(EventTest, AutoResetSetReleasesExactlyOneOfSeveralWaiters) {
  auto event = Event::Create("auto-one", false, false);
  ASSERT_NE(event, nullptr);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event->Wait(kInfinite) == kWaitObject0) ++passed;
    });
  }
  // Signals are handed out one at a time: the next Set waits until a thread has taken the last
  // one, as two Sets in a row on a signalled event would count as one.
  for (int released = 1; released <= 3; ++released) {
    EXPECT_TRUE(event->Set());
    while (passed.load() < released) std::this_thread::yield();
    // Whoever else woke found the event reset again.
    EXPECT_EQ(event->Wait(0), kWaitTimeout);
    EXPECT_EQ(passed.load(), released);
  }
  for (auto& t : waiters) t.join();
}

TEST_F(EventTest, NamedEventIsSetAndWaitedAcrossProcesses) {
  auto go = Event::Create("cross-go", false, false);
  ASSERT_NE(go, nullptr);
  ByteChannel fromChild;
  ForkedChild child([&] {
    auto ready = Event::Create("cross-ready", true, true);
    auto opened = Event::Open("cross-go");
    if (!ready || !opened) return 1;
    // Sent only when both handles exist, so the parent's Open of cross-ready cannot come too
    // early. The child then blocks on cross-go and keeps its own event alive meanwhile.
    fromChild.Send('W');
    return opened->Wait(kInfinite) == kWaitObject0 ? 0 : 2;
  });
  ASSERT_EQ(fromChild.Receive(), 'W');
  auto ready = Event::Open("cross-ready");
  ASSERT_NE(ready, nullptr) << "the child's event is visible while the child holds it";
  EXPECT_EQ(ready->Wait(0), kWaitObject0);
  EXPECT_TRUE(go->Set());
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(go->Wait(0), kWaitTimeout) << "the child's wait took the auto-reset signal";
}

TEST_F(EventTest, ReadinessEventDisappearsWithTheProcessThatMadeIt) {
  ByteChannel fromChild;
  ByteChannel toChild;
  ForkedChild child([&] {
    auto ready = Event::Create("Kvl_MessageEventConsole", true, true);
    if (!ready) return 1;
    fromChild.Send('R');
    toChild.Receive();
    return 0;
  });
  ASSERT_EQ(fromChild.Receive(), 'R');
  {
    auto opened = Event::Open("Kvl_MessageEventConsole");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Wait(0), kWaitObject0);
  }
  toChild.Send('X');
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(Event::Open("Kvl_MessageEventConsole"), nullptr);

  // Made afresh by the next creator, with that creator's initial state.
  auto again = Event::Create("Kvl_MessageEventConsole", true, false);
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->AlreadyExisted());
  EXPECT_EQ(again->Wait(0), kWaitTimeout);
}

TEST_F(EventTest, ASetByAKilledWaitersPeerStillReachesTheOthers) {
  auto event = Event::Create("killed-waiter", false, false);
  ASSERT_NE(event, nullptr);
  ByteChannel fromChild;
  ForkedChild child([&] {
    auto opened = Event::Open("killed-waiter");
    if (!opened) return 1;
    fromChild.Send('W');
    (void)opened->Wait(kInfinite);
    pause();
    return 0;
  });
  ASSERT_EQ(fromChild.Receive(), 'W');
  // The byte is sent before the child waits, so the kill may come just before or during that wait.
  // Either way the child is gone before Set, and the signal is left for the local thread.
  child.Kill();
  EXPECT_EQ(child.Join(), 128 + SIGKILL);
  uint32_t waited = kWaitFailed;
  // The thread may start waiting before or after Set: an auto-reset event stays signalled until
  // one wait takes it, so both orders pass.
  std::thread waiter([&] { waited = event->Wait(kInfinite); });
  EXPECT_TRUE(event->Set());
  waiter.join();
  EXPECT_EQ(waited, kWaitObject0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
