// Servora as a service of the service manager stand-in: installed, started with its three start
// arguments, refused a second start, stopped and removed by the service-control-manager client;
// a failed start-up leaves STOPPED with the provider's code as the service-specific exit code.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/service/service_manager.h"
#include "platform/service/service_state.h"
#include "provider/win_service.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/network.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace P = Platform;
using GeneralUtilityLib::IsLocalHost;
using GeneralUtilityLib::WinServiceManager;

constexpr char kServiceName[] = "Servora";
constexpr char kProvider[] = "service-provider";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct ServiceHostE2eAccess {
  static void Delete();
};

// One private machine for the suite: the registry and runtime folder are this process's too, as
// the service manager client reads them from the environment.
class ServiceHostE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One machine for every suite of the program (the environment points at it); removed by
    // the global environment at the end.
    if (system_ != nullptr) return;
    system_ = new TestSystem();
    environment_ = new TestSupport::EnvironmentScope();
    for (const std::string& assignment : system_->Environment()) {
      const size_t eq = assignment.find('=');
      environment_->Set(assignment.substr(0, eq), assignment.substr(eq + 1));
    }
    environment_->Unset("INVOCATION_ID").Unset("NOTIFY_SOCKET");
    source_ = system_->MakeGeoTiff("a.tif", 32, 32, 1, false, 500000.0, 5000000.0, 10.0);
  }
  static void DeleteSystem() {
    delete environment_;
    environment_ = nullptr;
    delete system_;
    system_ = nullptr;
  }

  void TearDown() override {
    // Whatever happened, no service process outlives the test.
    P::ServiceState::Record record;
    if (P::ServiceState::Read(kServiceName, &record) && record.pid != ::getpid() &&
        P::ServiceState::ProcessAlive(record)) {
      ::kill(record.pid, SIGKILL);
    }
    P::ServiceManager manager;
    if (P::ServiceManager::Open("", &manager) == 0) (void)manager.DeleteService(kServiceName);
    (void)system_->central.Stop(5000);
  }

  static P::ServiceStatus Status() {
    P::ServiceManager manager;
    P::ServiceStatus status;
    if (P::ServiceManager::Open("", &manager) != 0 ||
        manager.QueryServiceStatus(kServiceName, &status) != 0) {
      status.currentState = 0;
    }
    return status;
  }

  // The service's entry, with its three start arguments on its command line (where the program
  // entry sees them), as an installation writes it.
  static void CreateEntry(const std::vector<std::string>& arguments) {
    P::ServiceManager manager;
    ASSERT_EQ(P::ServiceManager::Open("", &manager), 0u);
    P::ServiceConfig config;
    config.name = kServiceName;
    config.displayName = kServiceName;
    config.binaryPath = TestSystem::Program("Servora");
    config.arguments = arguments;
    ASSERT_EQ(manager.CreateService(config), 0u);
  }

  static std::vector<std::string> Services(WinServiceManager& manager) {
    std::vector<std::string> names;
    EXPECT_TRUE(manager.EnumServices(names, P::kServiceWin32, P::kServiceStateAll));
    return names;
  }

  static TestSystem* system_;
  static TestSupport::EnvironmentScope* environment_;
  static std::string source_;
  friend struct ServiceHostE2eAccess;
};

void ServiceHostE2eAccess::Delete() { ServiceHostE2e::DeleteSystem(); }

TestSystem* ServiceHostE2e::system_ = nullptr;
TestSupport::EnvironmentScope* ServiceHostE2e::environment_ = nullptr;
std::string ServiceHostE2e::source_;

class RemoveSystem : public ::testing::Environment {
 public:
  void TearDown() override { ServiceHostE2eAccess::Delete(); }
};
[[maybe_unused]] ::testing::Environment* const kRemoveSystem =
    ::testing::AddGlobalTestEnvironment(new RemoveSystem);

TEST_F(ServiceHostE2e, ManagerInstallsStartsRefusesSecondStartAndUninstalls) {
  const int port = TestSupport::FreeTcpPort();
  system_->WriteProvidersFile(kProvider, port, {{"svc", source_}}, {{"CreateLogs", "false"}});
  std::string error;
  ASSERT_TRUE(system_->StartCentral({}, &error)) << error;

  const std::vector<std::string> arguments{kProvider, "127.0.0.1",
                                           std::to_string(system_->CentralPort())};
  CreateEntry(arguments);
  WinServiceManager manager;
  ASSERT_TRUE(manager.Init("localhost", kServiceName, TestSystem::Program("Servora"), error))
      << error;
  ASSERT_TRUE(manager.InstallService(error)) << "an existing service counts as installed";
  uint32_t lastError = 0;
  // Started with the same texts as start parameters; the provider's start-up outlasts the first
  // status query, and RUNNING follows.
  const bool started = manager.StartTheService(3, arguments, lastError, error);
  ASSERT_TRUE(WaitFor([] { return Status().currentState == P::kServiceRunning; }, 60000))
      << "state " << Status().currentState << ", exit codes " << Status().win32ExitCode << "/"
      << Status().serviceSpecificExitCode << ", start " << started << " " << lastError << " "
      << error;
  Client::ProviderClient client("127.0.0.1", std::to_string(port));
  int32_t state = 0;
  ASSERT_TRUE(
      WaitFor([&] { return client.GetRegistrationState(&state, &error) && state == 2; }, 30000));

  error.clear();
  EXPECT_FALSE(manager.StartTheService(3, arguments, lastError, error));
  EXPECT_EQ(lastError, P::kErrorServiceAlreadyRunning);
  EXPECT_FALSE(error.empty());
  const std::vector<std::string> names = Services(manager);
  EXPECT_NE(std::find(names.begin(), names.end(), kServiceName), names.end());

  // Uninstalling by display-name prefix stops the service (the provider unregisters) and
  // removes it.
  error.clear();
  EXPECT_TRUE(manager.UninstallService("SERV", error));
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_TRUE(WaitFor([&] { return !client.Ping(&error); }, 30000)) << "the provider still runs";
  EXPECT_TRUE(WaitFor(
      [] { return Contains(ReadText(system_->CentralState()), "Registered=\"false\""); }, 10000))
      << ReadText(system_->CentralState());
  const std::vector<std::string> after = Services(manager);
  EXPECT_EQ(std::find(after.begin(), after.end(), kServiceName), after.end());
}

struct FailedStart {
  const char* name;
  bool portInUse;     // the provider's endpoint is held by another listener
  bool serverAbsent;  // the central server endpoint has nobody listening
  uint32_t code;      // the service-specific exit code
};

class ServiceHostStartFailure : public ServiceHostE2e,
                                public ::testing::WithParamInterface<FailedStart> {};

TEST_P(ServiceHostStartFailure, LeavesStoppedWithTheProvidersCode) {
  const FailedStart& c = GetParam();
  TestSupport::HeldTcpPort holder;
  ASSERT_TRUE(holder.ok());
  const int port = c.portInUse ? holder.port() : TestSupport::FreeTcpPort();
  system_->WriteProvidersFile(kProvider, port, {{"svc", source_}}, {{"CreateLogs", "false"}});
  std::string error;
  std::string serverPort = std::to_string(TestSupport::FreeTcpPort());
  if (!c.serverAbsent) {
    ASSERT_TRUE(system_->StartCentral({}, &error)) << error;
    serverPort = std::to_string(system_->CentralPort());
  }

  CreateEntry({kProvider, "127.0.0.1", serverPort});
  WinServiceManager manager;
  ASSERT_TRUE(manager.Init("", kServiceName, TestSystem::Program("Servora"), error)) << error;
  uint32_t lastError = 0;
  EXPECT_FALSE(manager.StartTheService(0, {}, lastError, error));
  ASSERT_TRUE(WaitFor([] { return Status().currentState == P::kServiceStopped; }, 60000));
  const P::ServiceStatus status = Status();
  EXPECT_EQ(status.win32ExitCode, P::kErrorServiceSpecificError);
  EXPECT_EQ(status.serviceSpecificExitCode, c.code);
  holder.Close();
  EXPECT_TRUE(manager.UninstallService(kServiceName, error));
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceHostStartFailure,
                         ::testing::Values(FailedStart{"EndpointInUse", true, false, 1740},
                                           FailedStart{"NoCentralServer", false, true, 0x3B09}),
                         [](const ::testing::TestParamInfo<FailedStart>& info) {
                           return info.param.name;
                         });

TEST(ServiceManagerClient, RefusesWorkBeforeInitAndNamesRemoteHostsFailures) {
  WinServiceManager manager;
  std::string error;
  uint32_t lastError = 0;
  EXPECT_FALSE(manager.InstallService(error));
  EXPECT_EQ(error, "Init has not been done");
  error.clear();
  EXPECT_FALSE(manager.StartTheService(0, {}, lastError, error));
  EXPECT_EQ(error, "Init has not been done");
  error.clear();
  EXPECT_FALSE(manager.UninstallService("x", error));
  EXPECT_EQ(error, "Init has not been done");
  std::vector<std::string> names;
  EXPECT_FALSE(manager.EnumServices(names, P::kServiceWin32, P::kServiceStateAll));
  // A machine that is not this one cannot be reached.
  EXPECT_FALSE(manager.Init("unreachable.invalid", kServiceName, "x", error));
  EXPECT_FALSE(error.empty());
}

TEST(ServiceManagerClient, LocalHostNames) {
  struct Case {
    std::string host;
    bool local;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"  ", true},
                                         {"localhost", true},
                                         {"LocalHost", true},
                                         {"127.0.0.1", true},
                                         {" 127.9.9.9 ", true},
                                         {"unreachable.invalid", false},
                                         {"10.255.255.1", false}}) {
    EXPECT_EQ(IsLocalHost(c.host), c.local) << "'" << c.host << "'";
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
