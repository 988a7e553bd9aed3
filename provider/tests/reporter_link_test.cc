/*
 * Checks how a provider starts its reporter service and console and routes its report lines to
 * them, with and without the reporter programs at hand. SetUpReporting ties the parts together: it
 * tries the start, connects the handler's pipes, adds the handler to the process-wide reporter and
 * moves the provider over to that reporter. The tests judge it by the text written to the stream,
 * the lines caught from a private reporter and, when the programs exist, the service's log file.
 * The service record and the global reporter are shared by the tests, so the fixture cleans up
 * around each one.
 */
#include "provider/reporter_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/ambrel/reporter.h"
#include "platform/base/os_path.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_state.h"
#include "platform/sync/event.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/reporting/collected_lines.h"
#include "tests/support/wait.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace fs = std::filesystem;
using GeneralUtilityLib::Status;

// The text begins with a line break and ends without one, so two reports in a row are simply this
// string twice.
constexpr char kNoLogging[] = "\n ServiceProvider continuing without logging";

// A private root for this program: runtime folder (pipes, events, service records), registry
// store (service table, install folders) and common data folder (the reporter's log). Set before
// anything reads them; removed at exit.
TestSupport::PrivateSystem& Root() {
  // Both statics are initialised once, at the first call, and in this order: the lambda needs the
  // finished root to set the environment.
  static TestSupport::PrivateSystem root("reporterlink");
  static const bool set = [] {
    TestSupport::UsePrivateRuntimeFolder();
    root.Environment().Set("VELDRA_FOLDER_35", root.File("data"));
    return true;
  }();
  (void)set;
  return root;
}
// This call builds the root during static initialisation, so the folders and variables are in
// place before the first test runs.
const bool kRootSet = !Root().path().empty();

// Points the install's Home at a folder whose "Bin" holds (or not) the reporter programs.
void SetHome(const std::string& home) {
  std::string error;
  // A failed ASSERT_TRUE returns from this helper only; the test is marked as failed, but its
  // caller carries on.
  ASSERT_TRUE(TestSupport::SetInstallHome(home, &error)) << error;
}

// An object that reports as the provider does.
class ReportingObject : public Global::Object {};

// Stops and removes the reporter service, and ends its process should the stop not do it.
void RemoveReporterService() {
  // This runs before and after each test, so a service that does not exist is a normal case: the
  // results of the stop and the delete are ignored.
  Platform::ServiceManager manager;
  if (Platform::ServiceManager::Open("", &manager) != 0) return;
  Platform::ServiceStatus status;
  (void)manager.ControlService(kReporterServiceName, Platform::kServiceControlStop, &status);
  Platform::ServiceState::Record record;
  // The record counts only if it could be read, names a process other than this one and that
  // process is still alive.
  if (Platform::ServiceState::Read(kReporterServiceName, &record) && record.pid != ::getpid() &&
      Platform::ServiceState::ProcessAlive(record)) {
    // Only a reporter process is ended (the record may name another process while it starts).
    std::error_code error;
    // The exe link names the program that the pid is running now. If it cannot be read, for
    // instance because the process has just ended, nothing is killed.
    const fs::path program =
        fs::read_symlink("/proc/" + std::to_string(record.pid) + "/exe", error);
    if (!error && program.filename() == "QuarloVeldraReporterService") ::kill(record.pid, SIGKILL);
  }
  (void)manager.DeleteService(kReporterServiceName);
}

using TestSupport::WaitForFileText;

bool WaitForState(const Platform::ServiceManager& manager, uint32_t state) {
  // A failed query counts as "not there yet" and is tried again until the time limit, so a service
  // that is just changing state does not end the wait early.
  return TestSupport::WaitFor(
      [&] {
        Platform::ServiceStatus status;
        return manager.QueryServiceStatus(kReporterServiceName, &status) == 0 &&
               status.currentState == state;
      },
      20000, 20);
}

constexpr ReporterLinkPauses kShortPauses{100, 100};

// Each test starts with no service and with a Home whose Bin is empty, so a start fails unless
// UseBuiltPrograms() is called. The provider first reports to the private reporter_, and capture_
// thereby collects what is said before SetUpReporting switches it to the global one.
class ReporterLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveReporterService();
    empty_ = Root().path() + "/empty/";
    fs::create_directories(empty_ + "Bin");
    SetHome(empty_);
    reporter_.AddSink(&capture_);
    provider_.SetStatusReporter(&reporter_);
  }
  void TearDown() override {
    for (PipeHandler* handler : added_) Global::GetGlobalReporter()->RemoveSink(handler);
    RemoveReporterService();
  }

  // The Home whose Bin is the build's program folder.
  bool UseBuiltPrograms() {
    const std::string home = Root().Folder("home") + "/";
    std::error_code ignored;
    // The link may exist already from an earlier test, so its error is ignored; whether the
    // service program can be found through it decides the result.
    fs::create_directory_symlink(TestSupport::BuildDir() + "/bin", home + "Bin", ignored);
    SetHome(home);
    return fs::exists(home + "Bin/QuarloVeldraReporterService");
  }

  std::string empty_;
  Global::Reporter reporter_;
  TestSupport::CollectedLines capture_;  // report lines of the private reporter
  ReportingObject provider_;
  std::vector<PipeHandler*> added_;
};

TEST_F(ReporterLinkTest, RunningConsoleIsNotStartedAgain) {
  Status status;
  EXPECT_FALSE(StartReporterConsole(status, kShortPauses)) << "no console program to start";
  EXPECT_EQ(status.source, "ServiceProviderCore.ServiceProvider.StartReporter");

  std::unique_ptr<Platform::Event> unsignalled =
      Platform::Event::Create(kReporterConsoleEvent, true, false);
  ASSERT_NE(unsignalled, nullptr);
  EXPECT_FALSE(StartReporterConsole(status, kShortPauses));
  // The event's mere existence does not count as a running console; it must be signalled. With an
  // empty Bin, the success that follows cannot come from starting a program.
  ASSERT_TRUE(unsignalled->Set());
  EXPECT_TRUE(StartReporterConsole(status, kShortPauses)) << "the running console was not seen";
}

TEST_F(ReporterLinkTest, WithoutReporterTheProviderGoesOnWithoutLogging) {
  PipeHandler handler;
  Status status;
  std::ostringstream out;
  // The global reporter is shared by the whole process, so only the growth by one sink is checked,
  // not an absolute count.
  const size_t sinksBefore = Global::GetGlobalReporter()->GetSinkCount();
  SetUpReporting(0, handler, status, provider_, out, kShortPauses);
  added_.push_back(&handler);
  // The text is expected twice here, where neither the service start nor the pipe connection
  // succeeds. When only the start fails, as with the second handler in the restart test, it
  // appears once.
  EXPECT_EQ(out.str(), std::string(kNoLogging) + kNoLogging);
  EXPECT_FALSE(handler.IsConnected());
  EXPECT_EQ(Global::GetGlobalReporter()->GetSinkCount(), sinksBefore + 1);
  EXPECT_EQ(provider_.GetStatusReporter(), Global::GetGlobalReporter());
  // The one captured line shows the order: the outcome of the start is reported while the provider
  // still uses the private reporter, before the switch.
  ASSERT_EQ(capture_.Lines().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the line may be any text but the success message.
  EXPECT_EQ(capture_.Lines()[0].rfind(
                "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::StartReporter: ", 0),
            0u);
  EXPECT_NE(capture_.Lines()[0],
            "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::StartReporter: "
            "Started Reporter Service");
}

TEST_F(ReporterLinkTest, ReporterServiceLogsLinesAcrossARestart) {
  if (!UseBuiltPrograms()) GTEST_SKIP() << "VELDRA_BUILD_DIR does not hold the reporter programs";
  const std::string log =
      Platform::ToOsPath(GeneralUtilityLib::GetInstallFolder(GeneralUtilityLib::kFolderLogs)) +
      "QuarloVeldraReporterService.log";

  PipeHandler handler;
  Status status;
  std::ostringstream out;
  SetUpReporting(0, handler, status, provider_, out, kShortPauses);
  added_.push_back(&handler);
  // The pending line alone, without the "continuing without logging" text, means that both the
  // start and the pipe connection worked.
  EXPECT_EQ(out.str(), "Service start pending.\n");
  EXPECT_THAT(capture_.Lines(),
              ::testing::Contains(
                  "QUARLO::Veldra::ServiceProviderCore::ServiceProvider::StartReporter: Started "
                  "Reporter Service"));
  ASSERT_TRUE(handler.IsConnected());

  // Two routes lead to the same log: the global reporter directly, and the provider, which now
  // reports through it. Another process writes the file, so the checks wait for the text.
  Global::GetGlobalReporter()->ReportText("ReporterLinkTest", "line one");
  provider_.ReportText("Provider", "SummarySessionStart|id|t|svc|||");
  EXPECT_TRUE(WaitForFileText(log, "ReporterLinkTest: line one\n")) << log;
  EXPECT_TRUE(WaitForFileText(log, "Provider: SummarySessionStart|id|t|svc|||\n"));

  // A second start finds the service running: it fails, and the pipes connect all the same.
  {
    PipeHandler second;
    std::ostringstream secondOut;
    Status secondStatus;
    ReportingObject other;
    SetUpReporting(0, second, secondStatus, other, secondOut, kShortPauses);
    // The handler must leave the global reporter before this block ends, because the reporter
    // refers to it by pointer.
    Global::GetGlobalReporter()->RemoveSink(&second);
    EXPECT_EQ(secondOut.str(), kNoLogging);
    EXPECT_TRUE(second.IsConnected());
  }

  // The reporter restarts; after the line lost at the break, later lines arrive.
  Platform::ServiceManager manager;
  ASSERT_EQ(Platform::ServiceManager::Open("", &manager), 0u);
  Platform::ServiceStatus serviceStatus;
  ASSERT_EQ(
      manager.ControlService(kReporterServiceName, Platform::kServiceControlStop, &serviceStatus),
      0u);
  // The stop is only a request. Starting again before the service has stopped would fail, as the
  // second start above does.
  ASSERT_TRUE(WaitForState(manager, Platform::kServiceStopped));
  ASSERT_EQ(manager.StartService(kReporterServiceName, {std::string()}), 0u);
  ASSERT_TRUE(WaitForState(manager, Platform::kServiceRunning));
  for (int i = 1; i <= 3; ++i) {
    Global::GetGlobalReporter()->ReportText("ReporterLinkTest",
                                            ("after restart " + std::to_string(i)).c_str());
  }
  EXPECT_TRUE(WaitForFileText(log, "ReporterLinkTest: after restart 3\n"));
  EXPECT_TRUE(WaitForFileText(log, "ReporterLinkTest: after restart 2\n"));
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
