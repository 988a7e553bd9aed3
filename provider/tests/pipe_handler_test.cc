/*
 * Runs PipeHandler and PipeObject against pipe servers held in the test process, to pin down when
 * a line is delivered, dropped or lost. Each test works on one thread: the handler connects and
 * writes first, the pipe keeps the line, and the fake end accepts and reads it afterwards. The
 * tests share two fixed pipe names, so a fake server has to be destroyed before the next one is
 * created under the same name.
 */
#include "provider/pipe_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pipe/pipe.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace fs = std::filesystem;
using Platform::PipeConnection;
using Platform::PipeMode;
using Platform::PipeServer;

// A private runtime folder for this program's pipes, set before any pipe is touched; removed at
// exit.
[[maybe_unused]] const std::string& kRuntimeFolder = TestSupport::UsePrivateRuntimeFolder();

// One end of the reporter: a pipe server and the connection it accepted.
struct FakeReporterPipe {
  explicit FakeReporterPipe(const std::string& name) {
    EXPECT_EQ(server.Create(name, PipeMode::kMessage), 0u);
  }
  // Accepts the client when needed, then reads one line.
  std::string Next() {
    // Accepting only at the first read lets a test connect and write before the server end takes
    // the client, without a second thread.
    if (!connection.IsOpen()) {
      EXPECT_EQ(server.Accept(connection, 10000), 0u);
    }
    std::string line;
    EXPECT_EQ(connection.Read(line, 10000), 0u);
    return line;
  }
  // True when a client connects or a line comes within the short wait.
  bool Quiet() {
    // The result is true only when the wait times out: for a client while none is connected, for a
    // line afterwards. An arriving client or line gives false.
    if (!connection.IsOpen()) return server.Accept(connection, 200) == Platform::kWaitTimeout;
    std::string line;
    return connection.Read(line, 200) == Platform::kWaitTimeout;
  }
  PipeServer server;
  PipeConnection connection;
};

TEST(PipeHandlerTest, EveryLineIsOneWriteOnBothPipes) {
  FakeReporterPipe reporter(kReporterPipeName);
  FakeReporterPipe console(kReporterGuiPipeName);
  PipeHandler handler;
  EXPECT_TRUE(handler.IsEnabled());
  ASSERT_EQ(handler.Connect(), 1);
  EXPECT_TRUE(handler.IsConnected());
  // Each entry must come back from one read: an empty line is still a message of its own, and 5000
  // characters are not split.
  const std::vector<std::string> lines = {"first line", "", "Summary|a|b", std::string(5000, 'x')};
  for (const std::string& line : lines) handler.Log(line.c_str());
  // A null line must write nothing; the Quiet() check shows this once the four real lines have
  // been read.
  handler.Log(nullptr);
  for (const std::string& line : lines) {
    EXPECT_EQ(reporter.Next(), line);
    EXPECT_EQ(console.Next(), line);
  }
  EXPECT_TRUE(reporter.Quiet());
}

TEST(PipeHandlerTest, DisabledHandlerNeitherConnectsNorWrites) {
  PipeHandler handler;
  // SetEnabled returns the state just set, not the previous one: a handler starts enabled, yet
  // this gives false.
  EXPECT_FALSE(handler.SetEnabled(false));
  FakeReporterPipe reporter(kReporterPipeName);
  handler.Log("dropped");
  EXPECT_FALSE(handler.IsConnected());
  EXPECT_TRUE(reporter.Quiet());
  EXPECT_TRUE(handler.SetEnabled(true));
  // Connect() is never called here: Log opens the pipe itself once the handler is enabled.
  handler.Log("kept");
  EXPECT_EQ(reporter.Next(), "kept");
}

TEST(PipeHandlerTest, WithoutReporterLinesAreDroppedUntilItServes) {
  PipeHandler handler;
  EXPECT_EQ(handler.Connect(), 0);
  handler.Log("lost");
  EXPECT_FALSE(handler.IsConnected());
  FakeReporterPipe reporter(kReporterPipeName);
  // Log connects before it writes, so the line that first finds the server is delivered too.
  // Earlier lines are not kept for later.
  handler.Log("arrives");
  EXPECT_TRUE(handler.IsConnected());
  EXPECT_EQ(reporter.Next(), "arrives");
}

TEST(PipeHandlerTest, BrokenPipeLosesOneLineThenReconnects) {
  PipeHandler handler;
  auto reporter = std::make_unique<FakeReporterPipe>(kReporterPipeName);
  handler.Log("before");
  EXPECT_EQ(reporter->Next(), "before");
  reporter.reset();  // the reporter goes away and comes back
  reporter = std::make_unique<FakeReporterPipe>(kReporterPipeName);
  // The handler still holds the broken connection, so this write fails and the line is not sent
  // again. The new server's first line is therefore "after".
  handler.Log("lost at the break");
  handler.Log("after");
  EXPECT_EQ(reporter->Next(), "after");
}

TEST(PipeHandlerTest, ConsoleStartedLaterReceivesLinesFromThenOn) {
  FakeReporterPipe reporter(kReporterPipeName);
  PipeHandler handler;
  ASSERT_EQ(handler.Connect(), 1);
  // The reporter pipe alone is enough for Connect() to give 1; the missing console shows only in
  // this call's 0.
  EXPECT_EQ(handler.ConnectGuiPipe(), 0);
  handler.Log("one");
  FakeReporterPipe console(kReporterGuiPipeName);
  handler.Log("two");
  EXPECT_EQ(reporter.Next(), "one");
  EXPECT_EQ(reporter.Next(), "two");
  EXPECT_EQ(console.Next(), "two");
}

TEST(PipeObjectTest, WriteReopensAClosedPipeAndFailsWithoutServer) {
  PipeObject pipe;
  EXPECT_FALSE(pipe.Open(kReporterPipeName, true));
  // The failed Open still leaves the name in the object, which is what lets the later Write open
  // the pipe by itself.
  EXPECT_FALSE(pipe.Write("x", 1));
  FakeReporterPipe reporter(kReporterPipeName);
  EXPECT_TRUE(pipe.Write("y", 1));
  EXPECT_TRUE(pipe.IsOpen());
  EXPECT_EQ(pipe.Name(), kReporterPipeName);
  EXPECT_EQ(reporter.Next(), "y");
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
