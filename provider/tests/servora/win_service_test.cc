// The service host base under the service dispatcher (run as under systemd): the order of the
// status reports, the start arguments, and which controls act.
#include "provider/win_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/win_error.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

namespace P = Platform;

class RecordingService : public WinServiceBase {
 public:
  explicit RecordingService(bool initResult) : initResult_(initResult) {}

  bool OnInit(uint32_t argc, char** argv) override {
    for (uint32_t i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (!initResult_) {
      SetExitCodes(P::kErrorServiceSpecificError, 0x3B09);
    }
    return initResult_;
  }
  void OnStop() override { stop = true; }
  void Run(uint32_t /*argc*/, char** /*argv*/) override {
    ran = true;
    stateAtRunStart = GetServiceStatus().currentState;
    // The stop control arrives as SIGTERM, as systemd sends it.
    ::kill(::getpid(), SIGTERM);
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The work of shutting down happens here; the service must not look stopped yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stateAtRunEnd = GetServiceStatus().currentState;
  }

  std::vector<std::string> arguments;
  std::atomic<bool> stop{false};
  bool ran = false;
  uint32_t stateAtRunStart = 0;
  uint32_t stateAtRunEnd = 0;

 private:
  bool initResult_;
};

// Started as under systemd.
class WinServiceBaseTest : public ::testing::Test {
 protected:
  const TestSupport::EnvironmentScope environment_{"INVOCATION_ID", "win-service-test"};
};

TEST_F(WinServiceBaseTest, ReportsStoppedOnlyAfterRunHasEnded) {
  RecordingService service(true);
  std::vector<std::string> args{"Servora", "provider", "host", "5000"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ASSERT_TRUE(service.Start("Servora", 4, argv.data()));
  EXPECT_TRUE(service.ran);
  EXPECT_EQ(service.stateAtRunStart, P::kServiceRunning);
  EXPECT_EQ(service.stateAtRunEnd, P::kServiceStopPending);
  EXPECT_EQ(service.GetServiceStatus().currentState, P::kServiceStopped);
  // Started with the service name only: the process's own arguments are the start arguments.
  EXPECT_EQ(service.arguments, args);
  EXPECT_EQ(service.GetServiceStatus().controlsAccepted, 7u);
}

TEST_F(WinServiceBaseTest, FailedInitStopsWithItsExitCodesAndNeverRuns) {
  RecordingService service(false);
  std::vector<std::string> args{"Servora", "p", "h", "1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ASSERT_TRUE(service.Start("Servora", 4, argv.data()));
  EXPECT_FALSE(service.ran);
  const P::ServiceStatus status = service.GetServiceStatus();
  EXPECT_EQ(status.currentState, P::kServiceStopped);
  EXPECT_EQ(status.win32ExitCode, P::kErrorServiceSpecificError);
  EXPECT_EQ(status.serviceSpecificExitCode, 0x3B09u);
}

TEST_F(WinServiceBaseTest, OnlyTheStopControlActs) {
  RecordingService service(true);
  for (uint32_t control : {P::kServiceControlShutdown, P::kServiceControlPause,
                           P::kServiceControlContinue, P::kServiceControlInterrogate}) {
    service.Handler(control);
    EXPECT_FALSE(service.stop.load()) << control;
  }
  service.Handler(P::kServiceControlStop);
  EXPECT_TRUE(service.stop.load());
}

TEST(WinServiceBaseWithoutManager, StartFailsAtOnce) {
  TestSupport::EnvironmentScope environment;
  environment.Unset("INVOCATION_ID").Unset("NOTIFY_SOCKET");
  RecordingService service(true);
  char name[] = "Servora";
  char* argv[] = {name, nullptr};
  EXPECT_FALSE(service.Start("Servora", 1, argv));
  EXPECT_EQ(service.GetDispatcherError(), P::kErrorFailedServiceControllerConnect);
  EXPECT_FALSE(service.ran);
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
