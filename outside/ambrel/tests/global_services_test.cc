/*
 * Checks the pixel-size helper, the raising of failing COM results as exceptions, and the pipe
 * listener with two clients. The first two are plain calls, while the listener test serves a pipe
 * of its own and waits for texts that arrive on another thread.
 */
#include "outside/ambrel/global_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "outside/ambrel/pipe_listener.h"
#include "platform/com/hresult.h"
#include "platform/pipe/pipe.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Global {
namespace {

// In the tilted case the top and bottom edges are 5 long over 5 columns and the side edges have no
// length, so the mean is (1 + 0) / 2 = 0.5. Zero columns must give 0.0 and not a division by zero.
TEST(GlobalServicesTest, PixelSizeOfAnArea) {
  const struct {
    CornerPoint ul, ur, lr, ll;
    int32_t columns, rows;
    double expected;
  } cases[] = {
      {{0, 100}, {100, 100}, {100, 0}, {0, 0}, 100, 100, 1.0},
      {{0, 100}, {200, 100}, {200, 0}, {0, 0}, 100, 50, 2.0},
      {{0, 30}, {40, 30}, {40, 0}, {0, 0}, 10, 10, 3.5},  // 4 wide, 3 high: the mean
      {{0, 0}, {3, 4}, {3, 4}, {0, 0}, 5, 1, 0.5},        // a tilted edge of length 5
      {{0, 100}, {100, 100}, {100, 0}, {0, 0}, 0, 100, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ComputePixelSize(c.ul, c.ur, c.lr, c.ll, c.columns, c.rows), c.expected);
  }
}

TEST(GlobalServicesTest, FailingComResultRaisesStatusError) {
  EXPECT_NO_THROW(ComResult(Platform::Com::S_OK));
  // S_FALSE is a success code in COM, so it must not raise.
  EXPECT_NO_THROW(ComResult(Platform::Com::S_FALSE));
  try {
    ComResult(Platform::Com::E_NOINTERFACE, "Test.Source");
    FAIL() << "no error raised";
  } catch (const ComError& e) {
    EXPECT_EQ(e.Code(), Platform::Com::E_NOINTERFACE);
    const std::string xml = e.ToString();
    EXPECT_EQ(xml.rfind("<Status>", 0), 0u);
    EXPECT_NE(xml.find("Test.Source"), std::string::npos);
    ASSERT_EQ(e.GetStatus().items.size(), 1u);
    EXPECT_EQ(e.GetStatus().items[0].id, 0x80004002u);
  }
}

TEST(PipeListenerTest, DeliversEveryTextOfEveryClient) {
  TestSupport::UsePrivateRuntimeFolder();
  // The process id keeps test processes that run at the same time from claiming the same pipe
  // name.
  const std::string name = "listener-" + std::to_string(getpid());
  PipeListenerClass listener;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> texts;
  const int cookie = listener.AddDataReceived([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    texts.push_back(text);
    changed.notify_all();
  });
  // A refused remote server must leave the listener idle, or the valid call after it would fail as
  // already listening.
  EXPECT_EQ(listener.ConnectTo(name, "remotehost"), 0);
  ASSERT_EQ(listener.ConnectTo(name, "."), 1);
  EXPECT_EQ(listener.ConnectTo(name, "."), 0);  // already listening
  {
    Platform::PipeConnection a, b;
    ASSERT_EQ(Platform::ConnectPipe(PipeListenerClass::FullPipeName(name), a), 0u);
    ASSERT_EQ(Platform::ConnectPipe("\\\\.\\pipe\\" + name, b), 0u);
    ASSERT_EQ(a.Write(std::string("first line")), 0u);
    ASSERT_EQ(b.Write(std::string("other client")), 0u);
    ASSERT_EQ(a.Write(std::string("second line")), 0u);
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers texts that arrived before the wait began as well as spurious wakeups;
    // the 20 seconds only limit a failing run.
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return texts.size() == 3; }));
  }
  // Each text is searched for rather than expected at an index, since the order between the two
  // clients is not fixed.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "first line"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "other client"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "second line"), texts.end());
  EXPECT_TRUE(listener.RemoveDataReceived(cookie));
  EXPECT_FALSE(listener.RemoveDataReceived(cookie));
  listener.Close();
  listener.Close();
  // Close has joined the listening thread, which closes the pipe server as it ends, so a new
  // client must find nothing to connect to.
  Platform::PipeConnection late;
  EXPECT_NE(Platform::ConnectPipe(PipeListenerClass::FullPipeName(name), late), 0u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Global
