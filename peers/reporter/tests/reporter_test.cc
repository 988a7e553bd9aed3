#include "peers/reporter/reporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/win_error.h"
#include "platform/pipe/pipe.h"
#include "platform/process/process.h"
#include "platform/service/service_manager.h"
#include "platform/sync/event.h"

namespace QUARLO::Veldra::Reporter {
namespace {

// Removes a test program's private folder when the program ends.
struct FolderRemover {
  std::string path;
  ~FolderRemover() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
FolderRemover g_privateFolder;

using Platform::ConnectPipeWaiting;
using Platform::PipeConnection;
using Platform::Process;
using Platform::ProcessStartOptions;

class ReporterPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!base_.empty()) return;  // the runtime folder is chosen once per process
    char tmpl[] = "/tmp/veldra-reporter-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    g_privateFolder.path = base_;
    setenv("VELDRA_RUNTIME_DIR", (base_ + "/run").c_str(), 1);
    setenv("VELDRA_REGISTRY", (base_ + "/registry.db").c_str(), 1);
  }
  void SetUp() override {
    std::string tmpl = base_ + "/logs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    logDir_ = tmpl;
  }
  void TearDown() override {
    for (Process* p : {&first_, &second_}) {
      if (!p->IsValid() || p->HasExited()) continue;
      p->Signal(SIGTERM);
      if (p->Wait(5000) != 0) p->Terminate();
    }
  }

  static std::string Program(const std::string& name) {
    const std::string exe = Platform::CurrentExecutablePath();  // <build>/tests/<test>
    return exe.substr(0, exe.rfind('/', exe.rfind('/') - 1)) + "/bin/" + name;
  }
  // Starts a reporter program by hand (no service manager, no systemd).
  void StartProgram(const std::string& name, Process* p) {
    ProcessStartOptions options;
    options.environment = {"NOTIFY_SOCKET=", "INVOCATION_ID="};
    std::string error;
    ASSERT_EQ(Process::Start(Program(name), {"--log-dir", logDir_}, options, p, &error), 0u)
        << error;
  }
  std::string Log(const std::string& program) {
    std::ifstream in(logDir_ + "/" + program + ".log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits (up to 10 s) until the log holds `text`.
  std::string WaitForLog(const std::string& program, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string log = Log(program);
    while (log != text && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = Log(program);
    }
    return log;
  }

  static inline std::string base_;
  std::string logDir_;
  Process first_, second_;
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
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (ready == nullptr && std::chrono::steady_clock::now() < deadline) {
        ready = Platform::Event::Open(kConsoleReadyEvent);
        if (ready == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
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
    ASSERT_EQ(first_.Wait(10000), 0u);
    EXPECT_EQ(first_.ExitCode(), 0);
    EXPECT_EQ(client.Write("lost"), Platform::kErrorNoData);
    StartProgram(c.program, &second_);
    ASSERT_EQ(ConnectPipeWaiting(c.pipe, client, 10000), 0u);
    ASSERT_EQ(client.Write("after restart"), 0u);
    EXPECT_EQ(WaitForLog(c.program, firstLines + "after restart\n"),
              firstLines + "after restart\n");
    client.Close();
    ASSERT_TRUE(second_.Signal(SIGINT));
    ASSERT_EQ(second_.Wait(10000), 0u);
    EXPECT_EQ(second_.ExitCode(), 0);
  }
  // The console's event is gone with the console.
  EXPECT_EQ(Platform::Event::Open(kConsoleReadyEvent), nullptr);
}

TEST_F(ReporterPeerTest, SecondReporterOnTheSamePipeFails) {
  StartProgram("QuarloVeldraReporter", &first_);
  PipeConnection client;
  ASSERT_EQ(ConnectPipeWaiting(kConsolePipe, client, 10000), 0u);
  StartProgram("QuarloVeldraReporter", &second_);
  ASSERT_EQ(second_.Wait(10000), 0u);
  EXPECT_EQ(second_.ExitCode(), 1);
  ASSERT_EQ(client.Write("still served"), 0u);
  EXPECT_EQ(WaitForLog("QuarloVeldraReporter", "still served\n"), "still served\n");
}

TEST_F(ReporterPeerTest, ServiceUnderTheServiceManager) {
  Platform::ServiceManager manager;
  ASSERT_EQ(Platform::ServiceManager::Open("", &manager), 0u);
  Platform::ServiceConfig config;
  config.name = "QUARLOVeldraReporter";
  config.binaryPath = Program("QuarloVeldraReporterService") + ".exe";
  config.arguments = {"--log-dir", logDir_};
  ASSERT_EQ(manager.CreateService(config), 0u);
  ASSERT_EQ(manager.StartService(config.name, {""}), 0u);
  Platform::ServiceStatus status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ASSERT_EQ(manager.QueryServiceStatus(config.name, &status), 0u);
    if (status.currentState != Platform::kServiceRunning) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } while (status.currentState != Platform::kServiceRunning &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(status.currentState, Platform::kServiceRunning);
  EXPECT_EQ(manager.StartService(config.name, {""}), Platform::kErrorServiceAlreadyRunning);

  PipeConnection client;
  ASSERT_EQ(ConnectPipeWaiting(kReporterPipe, client, 10000), 0u);
  ASSERT_EQ(client.Write("Started Reporter Service"), 0u);
  EXPECT_EQ(WaitForLog("QuarloVeldraReporterService", "Started Reporter Service\n"),
            "Started Reporter Service\n");

  ASSERT_EQ(manager.ControlService(config.name, Platform::kServiceControlStop, &status), 0u);
  const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (status.currentState != Platform::kServiceStopped &&
         std::chrono::steady_clock::now() < stopDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(manager.QueryServiceStatus(config.name, &status), 0u);
  }
  EXPECT_EQ(status.currentState, Platform::kServiceStopped);
  EXPECT_EQ(status.win32ExitCode, 0u);
  EXPECT_EQ(manager.DeleteService(config.name), 0u);
}

}  // namespace
}  // namespace QUARLO::Veldra::Reporter
