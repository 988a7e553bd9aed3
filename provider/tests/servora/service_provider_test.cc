// The provider object against an in-process central server: start-up codes, the configuration it
// reads, the service list, registration answers, reconfiguration and the information texts.
#include "provider/service_provider.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/ambrel/reporter.h"
#include "platform/rpc/rpc_server.h"
#include "provider/server_proxy.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"
#include "tests/support/reporting/collected_lines.h"
#include "wirecontracts/central_server_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;

// The central server's side of the calls the provider makes, with answers a test sets.
class FakeCentral {
 public:
  // The handlers are filled in before the interface is registered, because with autolisten a call
  // can arrive as soon as registration succeeds. Endpoint 0 lets the system pick a free port,
  // which Port() then reports. A failed start is recorded with ADD_FAILURE because the ASSERT
  // macros cannot be used in a constructor.
  FakeCentral() : server_(Options()) {
    auto iface = std::make_shared<Rpc::RpcServerInterface>(ServerRpcSpec());
    iface->Handle(kServerGetVersion, [](auto& p, auto& r) {
      (void)p[0].SetText("1.0.0.2");
      r.number = 1;
    });
    iface->Handle(kServerConnect, [](auto& p, auto& r) {
      (void)p[1].SetText("connection-1");
      r.number = 1;
    });
    // The answer is read at each call, so a test can switch it to 0 in mid-run and make the server
    // deny knowing the provider.
    iface->Handle(kServerPing, [this](auto&, auto& r) { r.number = pingAnswer.load(); });
    iface->Handle(kServerRegisterServiceProvider, [this](auto&, auto& r) {
      ++providerRegistrations;
      r.number = 1;
    });
    iface->Handle(kServerUpdateServiceProvider, [this](auto&, auto& r) {
      ++providerUpdates;
      r.number = 1;
    });
    iface->Handle(kServerUnregisterServiceProvider, [](auto&, auto& r) { r.number = 1; });
    iface->Handle(kServerRegisterService, [this](auto& p, auto& r) {
      ++serviceRegistrations;
      if (!acceptServices.load()) (void)p[4].SetText("The server refused the service");
      r.number = acceptServices.load() ? 1 : 0;
    });
    iface->Handle(kServerUnregisterService, [](auto&, auto& r) { r.number = 1; });
    iface->Handle(kServerGetServiceProviderConfig,
                  [this](auto& p, auto& r) { Answer(Document(config), p, r); });
    iface->Handle(kServerGetServicesToLoadFor,
                  [this](auto& p, auto& r) { Answer(Document(services), p, r); });
    if (server_.UseProtseqEp("ncacn_ip_tcp", 64, "0") != Rpc::kRpcOk ||
        server_.RegisterIfEx(iface, Rpc::kRpcIfAutolisten, 64) != Rpc::kRpcOk) {
      ADD_FAILURE() << "the fake central server did not start";
    }
  }

  [[nodiscard]] std::string Port() const { return std::to_string(server_.TcpPort()); }

  void SetConfig(const std::string& text) { Set(config, text); }
  void SetServices(const std::string& text) { Set(services, text); }
  std::string Services() { return Document(services); }

  // Atomic because the handlers run on the server's threads while the test thread sets the answers
  // and reads the counts.
  std::atomic<int32_t> pingAnswer{1};
  std::atomic<bool> acceptServices{true};
  std::atomic<int> providerRegistrations{0};
  std::atomic<int> providerUpdates{0};
  std::atomic<int> serviceRegistrations{0};

 private:
  static Rpc::RpcServerOptions Options() {
    Rpc::RpcServerOptions o;
    o.tcpBindAddress = "127.0.0.1";
    return o;
  }
  void Set(std::string& slot, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot = text;
  }
  // The slot is read under the lock and a copy leaves it, so an answer is built from one
  // consistent text even if a test replaces the document meanwhile.
  std::string Document(const std::string& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slot;
  }
  // The document protocol: 0 when it fits the caller's buffer, -1 without a document.
  static void Answer(const std::string& text, std::vector<Rpc::RpcValue>& p, Rpc::RpcValue& r) {
    if (text.empty()) {
      r.number = -1;
      return;
    }
    // The buffer needs room for the text and a closing zero. With a capacity of 64 and a text of
    // 100 characters the answer is 101, the capacity the caller has to offer.
    if (static_cast<size_t>(p[2].number) < text.size() + 1) {
      r.number = static_cast<int32_t>(text.size() + 1);
      return;
    }
    // Zeros fill the whole capacity first, so the copied text is followed by at least one zero
    // byte.
    p[3].bytes.assign(static_cast<size_t>(p[2].number), 0);
    std::copy(text.begin(), text.end(), p[3].bytes.begin());
    r.number = 0;
  }

  Rpc::RpcServer server_;
  std::mutex mutex_;
  std::string config;
  std::string services;
};

std::string ConfigXml(int port, const std::string& extra) {
  return "<Veldra><ServiceProvider><Config><Name>unit</Name><Endpoint>" + std::to_string(port) +
         "</Endpoint>" + extra + "</Config></ServiceProvider></Veldra>";
}

using TestSupport::FreeTcpPort;

class ServiceProviderTest : public ::testing::Test {
 protected:
  // One private registry, runtime folder and source folder for the suite.
  static void SetUpTestSuite() {
    // The order matters: the private system must exist before Source() can give a path inside it,
    // and the allowed source root is set before a provider opens that file.
    TestSupport::UsePrivateRuntimeFolder();
    system_ = std::make_unique<TestSupport::PrivateSystem>("veldra-provider");
    system_->Environment().Set("VELDRA_ALLOWED_SOURCE_ROOTS", system_->Folder("data"));
    ASSERT_TRUE(TestSupport::WriteGeoTiff(
        Source(), {.originY = 8, .pixelSize = 1, .value = [](int, int, int) { return 0; }}));
    sink_ = new TestSupport::CollectedLines;
    Global::GetGlobalReporter()->AddSink(sink_);
  }
  static void TearDownTestSuite() {
    Global::GetGlobalReporter()->RemoveSink(sink_);
    system_.reset();
  }
  static std::string Source() { return system_->File("data/a.tif"); }

  // The sink stays attached for the whole suite, so it is emptied here to keep a line from one
  // test from satisfying the next.
  void SetUp() override { sink_->Clear(); }

  static inline std::unique_ptr<TestSupport::PrivateSystem> system_;
  static TestSupport::CollectedLines* sink_;  // every report line, as the reporter pipe gets it
};

TestSupport::CollectedLines* ServiceProviderTest::sink_ = nullptr;

TEST_F(ServiceProviderTest, StartUpFailuresGiveTheirCodes) {
  struct Case {
    const char* name;
    bool serverRuns;
    std::string config;
    uint32_t code;
    // The ids of the status items in order. The comparison is exact, so an extra item fails as
    // well as a missing one.
    std::vector<int32_t> ids;
  };
  const std::vector<Case> cases = {
      {"no server", false, "", kProviderProxyFailed, {kProviderError, kServerConnectFailed}},
      {"no configuration", true, "", kProviderNoConfiguration, {kProviderError}},
      {"configuration does not parse",
       true,
       "<Veldra><ServiceProvider>",
       kProviderNoConfiguration,
       {kProviderError}},
  };
  for (const Case& c : cases) {
    // The fake server starts in each case, but without serverRuns the provider is sent to a free
    // port where nothing listens. An empty config makes the server answer -1 for the document.
    FakeCentral central;
    central.SetConfig(c.config);
    const std::string port = c.serverRuns ? central.Port() : std::to_string(FreeTcpPort());
    std::unique_ptr<ServiceProvider> provider(ServiceProvider::Create());
    EXPECT_EQ(provider->Init(1, "unit", "127.0.0.1", port.c_str()), c.code) << c.name;
    std::vector<int32_t> ids;
    for (const auto& item : provider->GetStatus().items)
      ids.push_back(static_cast<int32_t>(item.id));
    EXPECT_EQ(ids, c.ids) << c.name << ": " << provider->GetStatus().ToTextString();
    if (c.serverRuns && c.config.empty()) {
      // The unknown name is said, not only a bare error.
      EXPECT_NE(provider->GetStatus().ToTextString().find("no ServiceProvider named 'unit'"),
                std::string::npos)
          << provider->GetStatus().ToTextString();
    }
    // A failed start leaves the state at 0, whereas the successful Init in the service list test
    // gives 2.
    EXPECT_EQ(provider->GetRegistrationState(), 0) << c.name;
  }
}

TEST_F(ServiceProviderTest, APortInUseIsNamedWithTheSettingThatChangesIt) {
  const int port = FreeTcpPort();
  // This socket takes the port on all addresses and keeps it until the checks are done, so the
  // provider cannot open its own listener there.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  FakeCentral central;
  central.SetConfig(ConfigXml(port, ""));
  std::unique_ptr<ServiceProvider> provider(ServiceProvider::Create());
  EXPECT_EQ(provider->Init(1, "unit", "127.0.0.1", central.Port().c_str()), 1740u);
  const std::string text = provider->GetStatus().ToTextString();
  EXPECT_NE(text.find("Failed to start rpc listener at endpoint '" + std::to_string(port) + "'"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Port " + std::to_string(port) +
                      " is in use by another program; the provider's port is the Endpoint "
                      "setting"),
            std::string::npos)
      << text;
  ::close(holder);
}

TEST_F(ServiceProviderTest, RunsItsServiceListAndReportsRefusedRegistrations) {
  FakeCentral central;
  const int port = FreeTcpPort();
  central.SetConfig(ConfigXml(port, "<HostMachine>hostA</HostMachine>"));
  // Both entries name the same file, so the source cannot be what keeps the second one from
  // loading.
  central.SetServices(
      "<Veldra><Services>"
      "<Service><Name>first</Name><Source>" +
      Source() +
      "</Source></Service>"
      "<Service><Name>ignored</Name><Source>" +
      Source() +
      "</Source><State>false</State></Service>"
      "</Services></Veldra>");
  std::unique_ptr<ServiceProvider> provider(ServiceProvider::Create());
  ASSERT_EQ(provider->Init(0, "unit", "127.0.0.1", central.Port().c_str()), 0u)
      << provider->GetStatus().ToTextString();
  EXPECT_EQ(provider->GetRegistrationState(), 2);
  EXPECT_EQ(central.providerRegistrations.load(), 1);
  // Defaults of a configuration without intervals and time-out.
  EXPECT_EQ(provider->GetManageInterval(), 60u);
  EXPECT_EQ(provider->GetServiceListInterval(), 3600u);
  EXPECT_EQ(provider->GetConnectionTimeout(), 0.0);
  EXPECT_EQ(provider->GetEndpoint(), std::to_string(port));

  // The list: an entry without State loads; one with State false that is not loaded is ignored.
  ASSERT_TRUE(provider->UpdateServices());
  EXPECT_TRUE(sink_->Has("Loaded Service: 'first';"));
  EXPECT_TRUE(sink_->Has("Registered Service: 'first';"));
  EXPECT_FALSE(sink_->Has("'ignored'"));
  const std::string info = provider->GetInfo();
  EXPECT_NE(info.find("<Name>unit</Name>"), std::string::npos) << info;
  EXPECT_NE(info.find("<HostMachine>hostA</HostMachine>"), std::string::npos) << info;
  EXPECT_NE(info.find("first"), std::string::npos) << info;
  const std::string basic = provider->GetStatusXml();
  // With position 0, rfind can match only at the start, so this checks that the text begins with
  // these tags.
  EXPECT_EQ(basic.rfind("<ServiceProvider><RunningSince>", 0), 0u) << basic;
  EXPECT_NE(basic.find("<State>On</State>\n"), std::string::npos) << basic;
  EXPECT_NE(basic.find("</ServerEndpoint>\n<Status/></ServiceProvider>"), std::string::npos)
      << basic;

  // A registration the server refuses is reported as refused, never as registered.
  central.acceptServices = false;
  sink_->Clear();
  std::string errorText;
  // True comes back although the server refuses, since the service itself was loaded. A caller
  // that needs to know about the registration must look at errorText, which carries the text the
  // handler put in p[4].
  EXPECT_TRUE(provider->AddService(Source(), "second", "", errorText));
  EXPECT_TRUE(sink_->Has("Loaded Service: 'second';"));
  EXPECT_TRUE(sink_->Has("Error: Failed to register Service: 'second'."));
  EXPECT_FALSE(sink_->Has("Registered Service: 'second';"));
  EXPECT_NE(errorText.find("The server refused the service"), std::string::npos) << errorText;

  // Removing unloads and unregisters; removing again fails with the workspace's reason.
  EXPECT_TRUE(provider->RemoveService("second", errorText));
  EXPECT_TRUE(sink_->Has("Unloaded Service: 'second';"));
  // Emptied so that text found after the second removal must come from that call.
  errorText.clear();
  EXPECT_FALSE(provider->RemoveService("second", errorText));
  EXPECT_FALSE(errorText.empty());

  // States: always empty; UpdateServiceStates re-reads the list and says whether that worked.
  errorText = "x";
  // The text starts as "x", so finding it empty after these two calls shows that success does not
  // leave an old message behind.
  EXPECT_EQ(provider->GetServiceStates(errorText), "");
  EXPECT_TRUE(provider->UpdateServiceStates("<ignored/>", errorText));
  EXPECT_EQ(errorText, "");
  for (const char* list : {"<Veldra><Services>", ""}) {  // does not parse; cannot be fetched
    // The unclosed XML reaches the provider and fails in its parser, while the empty list makes
    // the fake server answer -1. The good list is put back after each try for the steps that
    // follow.
    const std::string saved = central.Services();
    central.SetServices(list);
    EXPECT_FALSE(provider->UpdateServiceStates("<ignored/>", errorText)) << list;
    central.SetServices(saved);
  }

  // Reconfigure reads the new settings (0 switches a timer off) and updates the server; the
  // listener keeps its endpoint.
  central.SetConfig(ConfigXml(FreeTcpPort(),
                              "<ManageInterval>0</ManageInterval>"
                              "<AutoSyncInterval>5</AutoSyncInterval>"
                              "<ConnectionTimeout>12.5</ConnectionTimeout>"));
  EXPECT_TRUE(provider->Reconfigure());
  // The server hears of the new settings through an update, not a second registration;
  // providerRegistrations stays at 1 until the ping below.
  EXPECT_EQ(central.providerUpdates.load(), 1);
  // An interval of 0 is held as the largest 32-bit value. The timer rule does not fire on it even
  // after a gap of 4,000,000,000, as the last test shows.
  EXPECT_EQ(provider->GetManageInterval(), 0xFFFFFFFFu);
  EXPECT_EQ(provider->GetServiceListInterval(), 5u);
  EXPECT_EQ(provider->GetConnectionTimeout(), 12.5);

  // A ping the server answers with "unknown" re-registers everything.
  central.pingAnswer = 0;
  // Services are accepted again before the ping, so the new registrations are not refused. Manage
  // works when called directly, even with its timer switched off.
  central.acceptServices = true;
  EXPECT_TRUE(provider->Manage());
  EXPECT_EQ(central.providerRegistrations.load(), 2);
  EXPECT_EQ(provider->GetRegistrationState(), 2);

  provider->UsageInfo();
  EXPECT_TRUE(sink_->Has("SummaryUsageInfo|"));
  provider->LoadSummary();
  EXPECT_TRUE(sink_->Has("SummaryLoadServiceProvider|"));
}

// The listener opens only once everything a call may reach exists.
TEST_F(ServiceProviderTest, ListenerOpensOnlyAfterTheWorkspaceAndListenerExist) {
  FakeCentral central;
  const int port = FreeTcpPort();
  central.SetConfig(ConfigXml(port, ""));
  std::unique_ptr<ServiceProvider> provider(ServiceProvider::Create());
  // Starts at a value other than 0, so an Init that stored nothing could not pass for a success.
  std::atomic<uint32_t> code{0xFFFFFFFFu};
  // Init gets its own thread so that the port can be tried while it is still working. Nothing may
  // leave the test between here and the join, because destroying a joinable std::thread ends the
  // process. The loop therefore only records what it saw, and the checks follow the join.
  std::thread init([&] { code = provider->Init(0, "unit", "127.0.0.1", central.Port().c_str()); });
  bool answered = false;
  bool workspaceAtFirstAnswer = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A port that is not open yet refuses at once, so short pauses catch it soon after it starts to
  // listen. The 30 second limit keeps a failed start from looping forever.
  while (!answered && std::chrono::steady_clock::now() < end) {
    // Each try uses a new socket, because the state of a socket after a failed connect is
    // unspecified.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The system completes a TCP connection once the port listens, even before the program accepts
    // it. The workspace is thus looked up about as early as a caller could get in.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      answered = true;
      workspaceAtFirstAnswer = ServiceProvider::GetWorkspace() != nullptr;
    }
    ::close(fd);
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The provider's status is read only after the join, since Init works on the same object in the
  // other thread.
  init.join();
  EXPECT_EQ(code.load(), 0u) << provider->GetStatus().ToTextString();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(workspaceAtFirstAnswer);
}

TEST(TimerRule, FiresOnlyWhenMoreThanTheIntervalHasPassed) {
  struct Case {
    int64_t now;
    int64_t lastRun;
    uint32_t interval;
    bool fires;
  };
  // The comparison is strict: 1060 - 1000 = 60 is not more than 60, but 61 is. A clock set back
  // gives a negative gap, such as 999 - 1000 = -1, which has to stay signed; taken as unsigned it
  // would be huge and fire at once.
  for (const Case& c : std::vector<Case>{{1060, 1000, 60, false},
                                         {1061, 1000, 60, true},
                                         {999, 1000, 60, false},  // the clock was set back
                                         {1000 - 3600, 1000, 60, false},
                                         {1000 + 4000000000LL, 1000, 0xFFFFFFFFu, false},
                                         {1301, 1000, 300, true}}) {
    EXPECT_EQ(PeriodElapsed(c.now, c.lastRun, c.interval), c.fires)
        << c.now << " " << c.lastRun << " " << c.interval;
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
