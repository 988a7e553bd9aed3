#include "peers/reporter/reporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// A log's lines without their leading "YYYY-MM-DD HH:MM:SS.mmm " ("<no stamp>" where one is
// missing).
std::string Unstamped(const std::string& path) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  std::ifstream in(path);
  std::string text;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    text += std::regex_search(line, m, stamp) ? line.substr(m.length()) : "<no stamp>" + line;
    text += '\n';
  }
  return text;
}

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
  // The program's log with each line's time stamp taken off ("<no stamp>" where one is missing).
  std::string Log(const std::string& program) { return Unstamped(logDir_ + "/" + program + ".log"); }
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

// ---------------------------------------------------------------------------------------------
// The log itself, served in this process on a pipe of its own.

constexpr const char* kTestPipe = "\\\\.\\pipe\\QuarloVeldra_ReporterLogTest";

class ReporterLogTest : public ReporterPeerTest {
 protected:
  // Serves kTestPipe with the options, sends the lines and waits until each was handled.
  Reporter& Serve(ReporterOptions options, const std::vector<std::string>& lines) {
    options.pipeNames = {kTestPipe};
    reporter_ = std::make_unique<Reporter>(options);
    std::string error;
    EXPECT_TRUE(reporter_->Start(&error)) << error;
    running_ = std::thread([this] { reporter_->Run(); });
    PipeConnection client;
    EXPECT_EQ(ConnectPipeWaiting(kTestPipe, client, 10000), 0u);
    for (const std::string& line : lines) EXPECT_EQ(client.Write(line), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reporter_->LineCount() + reporter_->FailedCount() < lines.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return *reporter_;
  }
  void TearDown() override {
    if (reporter_ != nullptr) reporter_->Stop();
    if (running_.joinable()) running_.join();
    ReporterPeerTest::TearDown();
  }

  std::unique_ptr<Reporter> reporter_;
  std::thread running_;
};

TEST_F(ReporterLogTest, LogStopsAtItsCapAndRotates) {
  ReporterOptions options;
  options.logFile = logDir_ + "/r.log";
  options.maxLogBytes = 1000;
  options.logFiles = 2;
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "line %03d %s", i, std::string(40, 'x').c_str());
    lines.emplace_back(text);
  }
  const Reporter& reporter = Serve(options, lines);
  EXPECT_EQ(reporter.LineCount(), 100u);
  EXPECT_EQ(reporter.FailedCount(), 0u);

  // The log and two rotated ones, each within the cap, oldest first; older lines are gone.
  std::string kept;
  for (const char* suffix : {".2", ".1", ""}) {
    const std::string path = options.logFile + suffix;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_LE(std::filesystem::file_size(path), options.maxLogBytes) << path;
    kept += Unstamped(path);
  }
  EXPECT_FALSE(std::filesystem::exists(options.logFile + ".3"));
  EXPECT_EQ(kept.find("<no stamp>"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("line 000"), std::string::npos);
  std::string expected;
  const size_t first = kept.find("line ");
  ASSERT_NE(first, std::string::npos);
  for (int i = std::stoi(kept.substr(first + 5, 3)); i < 100; ++i) expected += lines[i] + "\n";
  EXPECT_EQ(kept, expected);
  struct stat st {};
  ASSERT_EQ(::stat(options.logFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReporterLogTest, FailedWritesAreNotCountedAsWritten) {
  ReporterOptions options;
  options.logFile = "/dev/full";  // every write fails for want of space
  const Reporter& reporter = Serve(options, {"one", "two", "three"});
  EXPECT_EQ(reporter.FailedCount(), 3u);
  EXPECT_EQ(reporter.LineCount(), 0u);
}

TEST_F(ReporterLogTest, WithoutALogNoFileIsWritten) {
  // The console's way: lines are shown, never written to a second file.
  const Reporter& reporter = Serve(ReporterOptions{}, {"shown", "only"});
  EXPECT_EQ(reporter.LineCount(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(logDir_));
}

}  // namespace
}  // namespace QUARLO::Veldra::Reporter
