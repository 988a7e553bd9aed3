#include "peers/reporter/reporter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "platform/base/win_error.h"
#include "platform/pipe/pipe.h"
#include "platform/service/service_manager.h"
#include "platform/sync/event.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::Reporter {
namespace {

using Platform::ConnectPipeWaiting;
using Platform::PipeConnection;
using TestSupport::BuildProgram;

// Each test has its own log folder and registry; the runtime folder is chosen once per process.
// The programs are stopped when the test ends.
class ReporterPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestSupport::UsePrivateRuntimeFolder(); }

  // Starts a reporter program by hand (no service manager, no systemd).
  void StartProgram(const std::string& name, TestSupport::ChildProcess* p) {
    TestSupport::ChildOptions options;
    options.environment = {"NOTIFY_SOCKET=", "INVOCATION_ID="};
    std::string error;
    ASSERT_TRUE(p->Start(BuildProgram(name), {"--log-dir", logDir_}, options, &error)) << error;
  }
  std::string Log(const std::string& program) {
    return TestSupport::ReadText(logDir_ + "/" + program + ".log");
  }
  // Waits (up to 10 s) until the log holds `text`.
  std::string WaitForLog(const std::string& program, const std::string& text) {
    TestSupport::WaitFor([&] { return Log(program) == text; });
    return Log(program);
  }

  TestSupport::PrivateSystem system_{"veldra-reporter"};
  const std::string logDir_ = system_.Folder("logs");
  TestSupport::ChildProcess first_, second_;
};

struct ProgramCase {
  const char* program;
  const char* pipe;
  bool readyEvent;
};

TEST_F(ReporterPeerTest, LinesReachTheLogAcrossARestart) {
  for (const ProgramCase& c : {ProgramCase{"QuarloVeldraReporterService", kReporterPipe, false},
                               ProgramCase{"QuarloVeldraReporter", kConsolePipe, true}}) {
    SCOPED_TRACE(c.program);
    StartProgram(c.program, &first_);
    if (c.readyEvent) {
      std::unique_ptr<Platform::Event> ready;
      TestSupport::WaitFor([&] {
        ready = Platform::Event::Open(kConsoleReadyEvent);
        return ready != nullptr;
      });
      ASSERT_NE(ready, nullptr);
      EXPECT_EQ(ready->Wait(10000), Platform::kWaitObject0);
    }
    PipeConnection client;
    ASSERT_EQ(ConnectPipeWaiting(c.pipe, client, 10000), 0u);
    EXPECT_EQ(client.Mode(), Platform::PipeMode::kMessage);
    for (const char* line : {"SummarySessionStart|a|b|c|d|e|f", "", "third line"}) {
      ASSERT_EQ(client.Write(line), 0u);
    }
    const std::string firstLines = "SummarySessionStart|a|b|c|d|e|f\n\nthird line\n";
    EXPECT_EQ(WaitForLog(c.program, firstLines), firstLines);

    // Stop and start again: the old connection is broken, a new one reaches the new reporter,
    // and the log keeps what it had.
    ASSERT_TRUE(first_.Signal(SIGTERM));
    EXPECT_EQ(first_.Wait(10000), 0);
    EXPECT_EQ(client.Write("lost"), Platform::kErrorNoData);
    StartProgram(c.program, &second_);
    ASSERT_EQ(ConnectPipeWaiting(c.pipe, client, 10000), 0u);
    ASSERT_EQ(client.Write("after restart"), 0u);
    EXPECT_EQ(WaitForLog(c.program, firstLines + "after restart\n"),
              firstLines + "after restart\n");
    client.Close();
    ASSERT_TRUE(second_.Signal(SIGINT));
    EXPECT_EQ(second_.Wait(10000), 0);
  }
  // The console's event is gone with the console.
  EXPECT_EQ(Platform::Event::Open(kConsoleReadyEvent), nullptr);
}

TEST_F(ReporterPeerTest, SecondReporterOnTheSamePipeFails) {
  StartProgram("QuarloVeldraReporter", &first_);
  PipeConnection client;
  ASSERT_EQ(ConnectPipeWaiting(kConsolePipe, client, 10000), 0u);
  StartProgram("QuarloVeldraReporter", &second_);
  EXPECT_EQ(second_.Wait(10000), 1);
  ASSERT_EQ(client.Write("still served"), 0u);
  EXPECT_EQ(WaitForLog("QuarloVeldraReporter", "still served\n"), "still served\n");
}

TEST_F(ReporterPeerTest, ServiceUnderTheServiceManager) {
  Platform::ServiceManager manager;
  ASSERT_EQ(Platform::ServiceManager::Open("", &manager), 0u);
  Platform::ServiceConfig config;
  config.name = "QUARLOVeldraReporter";
  config.binaryPath = BuildProgram("QuarloVeldraReporterService") + ".exe";
  config.arguments = {"--log-dir", logDir_};
  ASSERT_EQ(manager.CreateService(config), 0u);
  ASSERT_EQ(manager.StartService(config.name, {""}), 0u);
  Platform::ServiceStatus status;
  auto reaches = [&](uint32_t state) {
    return TestSupport::WaitFor([&] {
      EXPECT_EQ(manager.QueryServiceStatus(config.name, &status), 0u);
      return status.currentState == state;
    });
  };
  ASSERT_TRUE(reaches(Platform::kServiceRunning));
  EXPECT_EQ(manager.StartService(config.name, {""}), Platform::kErrorServiceAlreadyRunning);

  PipeConnection client;
  ASSERT_EQ(ConnectPipeWaiting(kReporterPipe, client, 10000), 0u);
  ASSERT_EQ(client.Write("Started Reporter Service"), 0u);
  EXPECT_EQ(WaitForLog("QuarloVeldraReporterService", "Started Reporter Service\n"),
            "Started Reporter Service\n");

  ASSERT_EQ(manager.ControlService(config.name, Platform::kServiceControlStop, &status), 0u);
  EXPECT_TRUE(reaches(Platform::kServiceStopped));
  EXPECT_EQ(status.win32ExitCode, 0u);
  EXPECT_EQ(manager.DeleteService(config.name), 0u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Reporter
