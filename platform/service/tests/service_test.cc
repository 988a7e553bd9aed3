/*
 * Drives the service manager and the dispatcher end to end with a real child process, the test
 * service program. The fixture gives that program a folder and a mode; the program leaves small
 * files in the folder, and the tests compare them with what the manager reports. Some tests start
 * the program through the manager, others start it directly, to see the dispatcher without a
 * manager or with a notification socket as systemd provides it. Since the child runs on its own,
 * state changes are polled for or awaited with a time limit.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/base/win_error.h"
#include "platform/process/process.h"
#include "platform/service/service_dispatcher.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_state.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::Platform {
namespace {

// Each test has its own folder and service table (the registry); the runtime folder is chosen
// once per process. The tests run outside systemd.
class ServiceManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestSupport::UsePrivateRuntimeFolder(); }
  void SetUp() override {
    // systemd sets these variables for its services and child processes inherit them, so they are
    // cleared before a service program is started.
    environment_.Unset("NOTIFY_SOCKET").Unset("INVOCATION_ID");
    ASSERT_EQ(ServiceManager::Open("", &manager_), kErrorSuccess);
  }

  static std::string Program() { return TestSupport::BuildDir() + "/tests/veldra_test_service"; }
  ServiceConfig Config(const std::string& name, const std::string& mode) {
    ServiceConfig c;
    c.name = name;
    c.displayName = name + " Display";
    c.binaryPath = Program() + ".exe";  // the ".exe" is dropped when the program is started
    // These become argv[1] and argv[2] of the test program: where it writes its files and how it
    // behaves. The arguments given to StartService are separate and reach its ServiceMain.
    c.arguments = {folder_, mode};
    return c;
  }
  std::string ReadFile(const std::string& file) {
    return TestSupport::ReadText(system_.File(file));
  }
  // Waits (up to 10 s) for a state; the last status read.
  ServiceStatus WaitForState(const std::string& name, uint32_t state) {
    // A state that is not reached in time does not fail here; callers must compare the returned
    // currentState themselves.
    ServiceStatus s;
    TestSupport::WaitFor([&] {
      EXPECT_EQ(manager_.QueryServiceStatus(name, &s), kErrorSuccess);
      return s.currentState == state;
    });
    return s;
  }

  // The order of these members matters: folder_ is initialised from system_, so system_ must be
  // declared before it.
  TestSupport::PrivateSystem system_{"veldra-service"};
  TestSupport::EnvironmentScope environment_;
  const std::string folder_ = system_.path();
  ServiceManager manager_;
};

TEST_F(ServiceManagerTest, InstallStartStopRemove) {
  const std::string name = "VeldraReporterTest";
  ASSERT_EQ(manager_.CreateService(Config(name, "normal")), kErrorSuccess);
  EXPECT_EQ(manager_.CreateService(Config(name, "normal")), kErrorServiceExists);
  // The same name in another case counts as the same service.
  EXPECT_EQ(manager_.CreateService(Config("veldrareportertest", "normal")), kErrorServiceExists);
  ServiceConfig config;
  ASSERT_EQ(manager_.QueryServiceConfig(name, &config), kErrorSuccess);
  EXPECT_EQ(config.displayName, name + " Display");
  EXPECT_EQ(config.arguments, (std::vector<std::string>{folder_, "normal"}));
  EXPECT_EQ(config.startType, kServiceDemandStart);

  ServiceStatus status;
  ASSERT_EQ(manager_.QueryServiceStatus(name, &status), kErrorSuccess);
  EXPECT_EQ(status.currentState, kServiceStopped);
  EXPECT_EQ(manager_.ControlService(name, kServiceControlStop, &status), kErrorServiceNotActive);

  // An empty argument and one with a space are the hard cases for passing arguments through an
  // environment text.
  ASSERT_EQ(manager_.StartService(name, {"", "x y"}), kErrorSuccess);
  status = WaitForState(name, kServiceRunning);
  ASSERT_EQ(status.currentState, kServiceRunning);
  // The running service's state file is readable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(ServiceState::RecordPath(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(manager_.StartService(name, {}), kErrorServiceAlreadyRunning);
  // ServiceMain joins its arguments with '|', the service name first: the name, "" and "x y" give
  // the name followed by "||x y".
  EXPECT_EQ(ReadFile("main-args"), name + "||x y");

  std::vector<ServiceRecord> records;
  ASSERT_EQ(manager_.EnumServicesStatus(kServiceWin32, kServiceActive, &records), kErrorSuccess);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].serviceName, name);
  EXPECT_EQ(records[0].displayName, name + " Display");
  ASSERT_EQ(manager_.EnumServicesStatus(kServiceWin32, kServiceInactive, &records), kErrorSuccess);
  for (const ServiceRecord& r : records) EXPECT_NE(r.serviceName, name);

  // The test program's handler ignores this control, so the state stays as it was.
  EXPECT_EQ(manager_.ControlService(name, kServiceControlInterrogate, &status), kErrorSuccess);
  EXPECT_EQ(status.currentState, kServiceRunning);
  // While running, the program accepts only the stop control, so a pause is refused.
  EXPECT_EQ(manager_.ControlService(name, kServiceControlPause, &status),
            kErrorInvalidServiceControl);
  ASSERT_EQ(manager_.ControlService(name, kServiceControlStop, &status), kErrorSuccess);
  // The handler reports stop pending and then stopped in quick succession, so either may be seen
  // here; only running is ruled out.
  EXPECT_NE(status.currentState, kServiceRunning);
  // The handler itself reports stopped, possibly before ServiceMain has left its loop. The state
  // alone therefore does not show that the program's files are written, which is why the
  // dispatcher file is awaited next.
  EXPECT_EQ(WaitForState(name, kServiceStopped).currentState, kServiceStopped);
  // The service's own run ended cleanly and its dispatcher returned.
  TestSupport::WaitFor([&] { return !ReadFile("dispatcher").empty(); });
  EXPECT_EQ(ReadFile("stopped"), "yes");
  EXPECT_EQ(ReadFile("dispatcher"), "0");

  ASSERT_EQ(manager_.DeleteService(name), kErrorSuccess);
  EXPECT_EQ(manager_.OpenService(name), kErrorServiceDoesNotExist);
  EXPECT_EQ(manager_.DeleteService(name), kErrorServiceDoesNotExist);
  EXPECT_EQ(manager_.StartService(name, {}), kErrorServiceDoesNotExist);
  EXPECT_EQ(manager_.QueryServiceStatus(name, &status), kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, FailuresOfTheServiceProcess) {
  struct Case {
    const char* mode;
    uint32_t startCode;
    uint32_t win32ExitCode;
    uint32_t specificExitCode;
  };
  // "fail-init" reports its two exit codes itself. "crash" reports running, then exits about 100
  // ms later without a stop report, so the start succeeds and the abort shows only in the status.
  // "no-dispatch" leaves main before calling the dispatcher, so StartService itself fails.
  for (const Case& c : {Case{"fail-init", kErrorSuccess, 1066, 0x3B09},
                        Case{"crash", kErrorSuccess, kErrorProcessAborted, 0},
                        Case{"no-dispatch", kErrorProcessAborted, kErrorProcessAborted, 0}}) {
    const std::string name = std::string("Veldra-") + c.mode;
    ASSERT_EQ(manager_.CreateService(Config(name, c.mode)), kErrorSuccess);
    EXPECT_EQ(manager_.StartService(name, {}), c.startCode) << c.mode;
    ServiceStatus status = WaitForState(name, kServiceStopped);
    EXPECT_EQ(status.currentState, kServiceStopped) << c.mode;
    EXPECT_EQ(status.win32ExitCode, c.win32ExitCode) << c.mode;
    EXPECT_EQ(status.serviceSpecificExitCode, c.specificExitCode) << c.mode;
    EXPECT_EQ(manager_.DeleteService(name), kErrorSuccess);
  }
  ServiceConfig missing = Config("VeldraMissing", "normal");
  // A missing program does not prevent creation; the error comes from the start.
  missing.binaryPath = folder_ + "/NoSuchProgram.exe";
  ASSERT_EQ(manager_.CreateService(missing), kErrorSuccess);
  EXPECT_EQ(manager_.StartService("VeldraMissing", {}), kErrorFileNotFound);
  ServiceConfig disabled = Config("VeldraDisabled", "normal");
  disabled.startType = kServiceDisabled;
  ASSERT_EQ(manager_.CreateService(disabled), kErrorSuccess);
  EXPECT_EQ(manager_.StartService("VeldraDisabled", {}), kErrorServiceDisabled);
  EXPECT_EQ(manager_.CreateService(ServiceConfig{}), kErrorInvalidParameter);
  EXPECT_EQ(manager_.DeleteService("VeldraMissing"), kErrorSuccess);
  EXPECT_EQ(manager_.DeleteService("VeldraDisabled"), kErrorSuccess);
}

TEST_F(ServiceManagerTest, ManagerOfAnotherMachineIsUnreachable) {
  ServiceManager other;
  EXPECT_EQ(ServiceManager::Open("veldra-no-such-host.invalid", &other), kRpcSServerUnavailable);
  EXPECT_FALSE(other.IsOpen());
  // A manager that failed to open answers with an invalid handle instead of looking for the
  // service.
  EXPECT_EQ(other.OpenService("x"), kErrorInvalidHandle);
  // Each of these means this machine, whatever the case of the letters.
  for (const char* local : {"", ".", "localhost", "127.0.0.1", "LOCALHOST"}) {
    EXPECT_EQ(ServiceManager::Open(local, &other), kErrorSuccess) << local;
  }
}

TEST_F(ServiceManagerTest, DispatcherOutsideAManagerFailsAtOnce) {
  Process p;
  ProcessStartOptions options;
  // Empty values keep the child from seeing a notification socket or a systemd unit, and no
  // manager starts it either.
  options.environment = {"NOTIFY_SOCKET=", "INVOCATION_ID="};
  ASSERT_EQ(Process::Start(Program(), {folder_, "normal"}, options, &p), kErrorSuccess);
  ASSERT_EQ(p.Wait(10000), 0u);
  EXPECT_EQ(ReadFile("dispatcher"), std::to_string(kErrorFailedServiceControllerConnect));
  // ServiceMain would have written this file, so an empty text shows that it was not called.
  EXPECT_EQ(ReadFile("main-args"), "");
  EXPECT_EQ(StartServiceCtrlDispatcher("x", nullptr), kErrorInvalidParameter);
  // No dispatcher runs in the test process, so there is no service to register for and the handle
  // is 0, which SetServiceStatus then refuses.
  EXPECT_EQ(RegisterServiceCtrlHandler("x", [](uint32_t) {}), 0u);
  EXPECT_EQ(SetServiceStatus(0, ServiceStatus{}), kErrorInvalidHandle);
}

TEST_F(ServiceManagerTest, SystemdReadinessAndStop) {
  // The test takes the part of systemd: it must bind the socket before the program starts, or the
  // readiness message would have no receiver.
  const std::string socketPath = folder_ + "/notify";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy adds no terminator; the zeros from addr{} end the path.
  socketPath.copy(addr.sun_path, socketPath.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Without a limit a silent service would hang the test; after 10 s recv returns -1 and the
  // assertion after it fails.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  Process p;
  ProcessStartOptions options;
  options.environment = {"NOTIFY_SOCKET=" + socketPath};
  ASSERT_EQ(Process::Start(Program(), {folder_, "normal"}, options, &p), kErrorSuccess);
  char buffer[256];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  // A datagram arrives whole, so one recv yields exactly one message.
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "READY=1\nSTATUS=Running");
  // With no manager to supply a name, ServiceMain gets the one that main passed to the dispatcher,
  // and no further arguments.
  EXPECT_EQ(ReadFile("main-args"), "VeldraTestService");
  // systemd stops a service with SIGTERM; the dispatcher has to turn it into a stop control.
  ASSERT_TRUE(p.Signal(SIGTERM));
  n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "STOPPING=1");
  ASSERT_EQ(p.Wait(10000), 0u);
  // Exit code 0 and the two files show that the program returned from main in the ordinary way and
  // was not ended by the signal.
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_EQ(ReadFile("dispatcher"), "0");
  EXPECT_EQ(ReadFile("stopped"), "yes");
  ::close(fd);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
