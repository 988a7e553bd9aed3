/*
 * Runs a ServerProxy against a central server and compares two views of the same exchange: what
 * the proxy returns and keeps in its status, and what the server recorded. The ServerProxyTest
 * fixture starts a CentralServerProcess from provider XML, and Start has to come before Init or
 * State, since both go through server_. The helpers at the top query the recorded state by XPath.
 * Tests that need calls the proxy would not make use a bare RpcBinding. The last tests swap the
 * process for ScriptedServer, an RPC server inside the test program whose results and status text
 * are set by hand.
 */
#include "provider/server_proxy.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "provider/tests/rpc/rpc_test_support.h"
#include "tests/support/environment.h"
#include "tests/support/wait.h"
#include "utility/system_utils.h"
#include "utility/xml_helper.h"
#include "wirecontracts/central_server_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

using GeneralUtilityLib::XmlHelper;
using Testing::CentralServerProcess;
using TestSupport::TempFolder;

// Both arguments are pasted in as raw XML, configExtra at the end of Config and services inside
// Services, so a caller has to pass well-formed elements with their text already escaped.
std::string Providers(const std::string& configExtra = std::string(),
                      const std::string& services = std::string()) {
  return "<CentralServer>"
         "<ServiceProvider Name=\"p1\"><Config><Endpoint>5555</Endpoint>"
         "<ManageInterval>60</ManageInterval><PowerRating>2</PowerRating>" +
         configExtra + "</Config><Services>" + services +
         "</Services></ServiceProvider></CentralServer>";
}

// The calls of one procedure the server recorded: (count, result) in order.
std::vector<std::pair<int, int>> Calls(const std::string& state, int procedure) {
  XmlHelper xml;
  std::vector<std::pair<int, int>> calls;
  // A state that does not load gives the same empty list as a state without such calls.
  if (!xml.LoadXml(state)) return calls;
  const std::string path = "//Call[@Procedure='" + std::to_string(procedure) + "']";
  const int32_t n = xml.CountNodes(path);
  for (int32_t i = 0; i < n; ++i) {
    if (!xml.SelectNode(path, i)) continue;
    // The attributes belong to the node selected just before. std::stoi throws on text that does
    // not start with a number, so a record without a usable Count or Result ends the test with an
    // exception instead of a made-up value.
    auto& attributes = xml.GetNodeAttributes();
    calls.emplace_back(std::stoi(attributes["Count"]), std::stoi(attributes["Result"]));
  }
  return calls;
}

std::string StateText(const std::string& state, const std::string& xpath) {
  XmlHelper xml;
  // The marker keeps a broken state apart from an element with empty text, and shows up in the
  // message of the failing comparison.
  if (!xml.LoadXml(state)) return "<state does not load>";
  return xml.SelectNodeText(xpath);
}

std::string StateAttribute(const std::string& state, const std::string& xpath,
                           const std::string& name) {
  XmlHelper xml;
  // Index 0 takes the first match, so the XPath has to be narrow enough when several nodes could
  // fit. The marker covers both an unloadable state and a path without a match.
  if (!xml.LoadXml(state) || !xml.SelectNode(xpath, 0)) return "<missing>";
  return xml.GetNodeAttributes()[name];
}

// Members are destroyed in reverse order, so server_ goes before dir_, the folder it was started
// with.
class ServerProxyTest : public ::testing::Test {
 protected:
  // The new process object is constructed before the assignment destroys an earlier one. A test
  // that starts several servers therefore resets server_ in between, so that they do not overlap.
  void Start(const std::string& providers, std::vector<std::string> extra = {}) {
    server_ = std::make_unique<CentralServerProcess>(dir_, providers, std::move(extra));
  }
  // Dereferences server_, so Start must have run. The endpoint is asked from the process and not
  // fixed here.
  bool Init(ServerProxy& proxy) { return proxy.Init("p1", "127.0.0.1", server_->Endpoint()); }

  TempFolder dir_;
  std::unique_ptr<CentralServerProcess> server_;
};

TEST_F(ServerProxyTest, VersionCheckTrimsBlanksAndRefusesAnotherVersion) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {{"1.0.0.2", true}, {"  1.0.0.2 ", true}, {"1.0.0.3", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // The reported version is a start argument, so each case needs a process of its own.
    Start(Providers(), {"--server-version", c.version});
    ServerProxy proxy;
    EXPECT_EQ(Init(proxy), c.accepted);
    EXPECT_EQ(proxy.HasBinding(), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(proxy.GetStatus().items.empty());
      // Only the length is compared, because the id is made anew for a connection.
      EXPECT_EQ(proxy.GetConnectionId().size(), 36u);
    } else {
      // An ASSERT, because the next line indexes the first item and must not run on an empty list.
      ASSERT_EQ(proxy.GetStatus().items.size(), 1u);
      const auto& item = proxy.GetStatus().items[0];
      EXPECT_EQ(item.id, 0x8406u);
      EXPECT_EQ(item.message,
                std::string("This version of the ServiceProvider is not compatible with Server "
                            "version: ") +
                    c.version + "; Compatible version is: 1.0.0.2");
      EXPECT_EQ(item.source, "QUARLO::Veldra::ServiceProviderCore::ServerProxy::Init");
      // No connection was asked for.
      EXPECT_TRUE(Calls(server_->State(), kServerConnect).empty());
    }
    // Ends this case's process before the next pass constructs another one.
    server_.reset();
  }
}

// Two ways to fail give a message with the same beginning. What follows the semicolon is the
// server's own reason if it answered, and the RPC runtime's error text if nobody did.
TEST_F(ServerProxyTest, RefusedConnectionAndMissingServerGive8401) {
  Start(Providers(), {"--refuse-connect", "no room here"});
  ServerProxy proxy;
  EXPECT_FALSE(Init(proxy));
  EXPECT_FALSE(proxy.HasBinding());
  ASSERT_EQ(proxy.GetStatus().items.size(), 1u);
  EXPECT_EQ(proxy.GetStatus().items[0].id, 0x8401u);
  EXPECT_EQ(proxy.GetStatus().items[0].message,
            "Failed to connect to Server on host '127.0.0.1' at endpoint '" + server_->Endpoint() +
                "'; no room here");

  // Nothing listens any more: the call fails and the runtime's text stands in.
  const std::string endpoint = server_->Endpoint();
  // The endpoint was copied out first, because server_ can no longer be asked after the reset.
  server_.reset();
  ServerProxy lost;
  EXPECT_FALSE(lost.Init("p1", "127.0.0.1", endpoint));
  ASSERT_EQ(lost.GetStatus().items.size(), 1u);
  EXPECT_EQ(lost.GetStatus().items[0].message,
            "Failed to connect to Server on host '127.0.0.1' at endpoint '" + endpoint +
                "'; The RPC server is unavailable.");
  // A proxy that never got a connection answers -1, which differs from the 0 of a known provider
  // and the 1 of a forgotten one.
  EXPECT_EQ(lost.Ping(), -1);
}

TEST_F(ServerProxyTest, NamedPipeEndpointInAnyCaseSelectsNcacnNp) {
  // The pipes live in the program's private runtime folder, for this process and the server.
  TestSupport::UsePrivateRuntimeFolder();
  // The runtime folder is set before the process starts, since client and server must look for the
  // pipe in the same place.
  Start(Providers(), {"--protseq", "ncacn_np", "--endpoint", "\\pipe\\VeldraCentralTest"});
  // The server opens one pipe, and both spellings have to reach it. The host is left empty here,
  // unlike in the TCP call below.
  for (const char* endpoint : {"\\pipe\\VeldraCentralTest", "\\PIPE\\VeldraCentralTest"}) {
    ServerProxy proxy;
    EXPECT_TRUE(proxy.Init("p1", "", endpoint)) << proxy.GetStatus().ToTextString();
    EXPECT_EQ(proxy.Ping(), 0);
  }
  // A port number selects TCP, where nothing listens.
  ServerProxy tcp;
  EXPECT_FALSE(tcp.Init("p1", "127.0.0.1", "1"));
}

// The proxy first offers 40000 bytes. A server that needs more answers with the size it needs, and
// the proxy repeats the call once with exactly that size.
TEST_F(ServerProxyTest, LargeConfigurationIsFetchedWithTheSizeTheServerAsks) {
  // The padding alone is longer than the 40000 bytes of the first call, so a second call is needed
  // whatever the rest of the document adds.
  const std::string padding(41000, 'x');
  Start(Providers("<Padding>" + padding + "</Padding>"));
  ServerProxy proxy;
  ASSERT_TRUE(Init(proxy)) << proxy.GetStatus().ToTextString();
  const std::string config = proxy.GetServiceProviderConfig("p1");
  ASSERT_GT(config.size(), 40000u);
  XmlHelper xml;
  ASSERT_TRUE(xml.LoadXml(config));
  EXPECT_EQ(xml.SelectNodeText("//Veldra/ServiceProvider/Config/Padding"), padding);
  EXPECT_EQ(xml.SelectNodeText("//Veldra/ServiceProvider/Config/Endpoint"), "5555");
  const auto calls = Calls(server_->State(), kServerGetServiceProviderConfig);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 40000);
  // The size asked for includes the terminating NUL, hence one more than the length of the text.
  // The same number then appears as the count of the second call, whose result 0 means the
  // document was delivered.
  EXPECT_EQ(calls[0].second, static_cast<int>(config.size() + 1));
  EXPECT_EQ(calls[1].first, static_cast<int>(config.size() + 1));
  EXPECT_EQ(calls[1].second, 0);
  // The first answer, a size instead of a document, is part of the protocol and must not leave an
  // item in the status.
  EXPECT_TRUE(proxy.GetStatus().items.empty());
  EXPECT_EQ(proxy.GetStatus().source, "ServerCore.ServerProxy.GetServiceProviderConfig");
}

TEST_F(ServerProxyTest, SmallDocumentsTakeOneCallAndFailuresCarryTheServerStatus) {
  Start(Providers("",
                  "<Service><Name>a</Name><Source>/x/a.tif</Source></Service>"
                  "<Service><Name>b</Name><Source>/x/b.tif</Source><State>false</State>"
                  "</Service>"));
  ServerProxy proxy;
  ASSERT_TRUE(Init(proxy));
  // The provider is configured as "p1" and asked for as "P1", so this passes only if the name is
  // matched without regard to case.
  const std::string services = proxy.GetServicesToLoadFor("P1");
  XmlHelper xml;
  ASSERT_TRUE(xml.LoadXml(services)) << services;
  EXPECT_EQ(xml.CountChildren("//Services"), 2);
  EXPECT_EQ(xml.SelectNodeText("//Services/*[1]/State"), "false");
  // The document fits into the first 40000 bytes, so no second call follows.
  EXPECT_EQ(Calls(server_->State(), kServerGetServicesToLoadFor).size(), 1u);

  // Unknown provider: -1 with a status document, whose item lands in the proxy's status.
  EXPECT_EQ(proxy.GetServiceProviderConfig("nobody"), "");
  ASSERT_EQ(proxy.GetStatus().items.size(), 1u);
  EXPECT_EQ(proxy.GetStatus().items[0].message,
            "No ServiceProvider named 'nobody' is configured on this Server");
  std::string errorText;
  // This overload also hands the server's reason to the caller's string, while the return value
  // stays empty as before.
  EXPECT_EQ(proxy.GetServiceProviderConfig("nobody", errorText), "");
  EXPECT_NE(errorText.find("No ServiceProvider named"), std::string::npos);
}

// Compares the registration document character by character, in the form the proxy builds and in
// the form the server stored, including line breaks and element order.
TEST_F(ServerProxyTest, ProviderRegistrationDocumentArrivesAsWritten) {
  Start(Providers());
  ServerProxy proxy;
  ASSERT_TRUE(Init(proxy));
  struct Case {
    // An empty value, "localhost" in any case and the loopback address say nothing useful to other
    // machines, so the document carries the machine's full name instead. Another name is passed on
    // as given.
    const char* externalIp;
    bool ownName;  // FQDN is the machine's full name
  } cases[] = {{"", true}, {"LOCALHOST", true}, {"127.0.0.1", true}, {"images.example.org", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.externalIp);
    PropertyLookUp config;
    config["Name"] = "p1";
    // Contains characters that XML reserves, so the expected document has to show them escaped, as
    // 55&lt;5&amp;5.
    config["Endpoint"] = "55<5&5";
    config["ExternalIP"] = c.externalIp;
    ASSERT_TRUE(proxy.RegisterServiceProvider(config)) << proxy.GetStatus().ToTextString();
    const std::string fqdn = c.ownName ? GeneralUtilityLib::GetFullComputerName() : c.externalIp;
    const std::string expected =
        "<ServiceProvider><Config>\n<Name>p1</Name>\n<HostMachine>" +
        GeneralUtilityLib::GetHostName() + "</HostMachine>\n<IPAddress>" +
        GeneralUtilityLib::GetIPAddress() + "</IPAddress>\n<FQDN>" + fqdn +
        "</FQDN>\n<Endpoint>55&lt;5&amp;5</Endpoint>\n</Config></ServiceProvider>\n";
    // GetProviderConfigXml is called with the same settings as the registration, so its text must
    // equal the document the server received.
    EXPECT_EQ(proxy.GetProviderConfigXml(config), expected);
    const std::string state = server_->State();
    EXPECT_EQ(StateText(state, "//Provider[@Name='p1']/Document"), expected);
    // The count sent is the document's length and its NUL.
    EXPECT_EQ(Calls(state, kServerRegisterServiceProvider).back().first,
              static_cast<int>(expected.size() + 1));
  }
  PropertyLookUp config;
  config["Name"] = "p1";
  ASSERT_TRUE(proxy.UpdateServiceProvider(config));
  // The update is counted apart from the registrations: one update here, and four registrations
  // from the four passes of the loop above.
  EXPECT_EQ(StateAttribute(server_->State(), "//Provider[@Name='p1']", "Updates"), "1");
  EXPECT_EQ(StateAttribute(server_->State(), "//Provider[@Name='p1']", "Registrations"), "4");
}

// Follows one service from a failed load to its removal, then checks the calls the proxy refuses
// for lack of a name or a service.
TEST_F(ServerProxyTest, ServiceListsOfFailedAndRemovedServices) {
  Start(Providers());
  ServerProxy proxy;
  ASSERT_TRUE(Init(proxy));

  Status load;
  load.Clear("Corvel");
  load.Append(0x42, "no such file", std::string());
  EXPECT_TRUE(proxy.RegisterFailedService("s<1>", "/data/s1.tif", load));
  // RegisterFailedService changes the caller's status. Its own item 0x8404 is placed in front, and
  // the 0x42 item appended above moves to second place.
  ASSERT_EQ(load.items.size(), 2u);
  EXPECT_EQ(load.items[0].id, 0x8404u);
  EXPECT_EQ(load.items[0].message,
            "Failed to load service: '/data/s1.tif' in ServiceProvider: 'p1'");
  // Built after the call on purpose, because the document embeds the status with the added item.
  // Only its length is compared with what was sent, while the escaped name is checked by reading
  // it back as "s<1>".
  const std::string expected =
      "<Veldra><ImageServices>\n<Service>\t\n<Name>s&lt;1&gt;</Name>\t\n"
      "<Source>/data/s1.tif</Source>" +
      load.ToString() + "\t\n</Service>\n</ImageServices></Veldra>\n";
  std::string state = server_->State();
  EXPECT_EQ(StateAttribute(state, "//Provider[@Name='p1']/Service", "State"), "Failed");
  EXPECT_EQ(StateAttribute(state, "//Provider[@Name='p1']/Service", "Name"), "s<1>");
  EXPECT_EQ(Calls(state, kServerRegisterService).back().first,
            static_cast<int>(expected.size() + 1));

  EXPECT_FALSE(proxy.UnregisterService(""));
  // back() on an empty list is undefined, so the test stops here if the refusal left no item.
  ASSERT_FALSE(proxy.GetStatus().items.empty());
  EXPECT_EQ(proxy.GetStatus().items.back().id, 0x8405u);
  EXPECT_EQ(proxy.GetStatus().items.back().message, "The service to register is empty");
  EXPECT_TRUE(proxy.UnregisterService("s<1>"));
  EXPECT_EQ(StateAttribute(server_->State(), "//Provider[@Name='p1']/Service", "State"),
            "Unregistered");

  // A null service is refused even though a name is given. The message matches that of the empty
  // name above, but the id is 0x8404 and not 0x8405.
  EXPECT_FALSE(proxy.RegisterService("x", nullptr));
  EXPECT_EQ(proxy.GetStatus().items.back().id, 0x8404u);
  EXPECT_EQ(proxy.GetStatus().items.back().message, "The service to register is empty");
}

TEST_F(ServerProxyTest, ReregisterSendsEveryNameOfEveryLoadedService) {
  Testing::WriteGeoTiff(dir_.File("a.tif"), 8, 6, 1, 0.0, 60.0);
  Testing::WriteGeoTiff(dir_.File("b.tif"), 8, 6, 1, 100.0, 60.0);
  auto workspace = Testing::MakeWorkspace(dir_.path());
  Global::Status status;
  ASSERT_EQ(workspace->LoadService(dir_.File("a.tif"), status, "A"), 1) << status.ToTextString();
  ASSERT_EQ(workspace->LoadService(dir_.File("b.tif"), status, "B"), 1);
  // The same file is loaded under a second name. Re-registration has to send both names, so a list
  // built from distinct sources would come out too short.
  ASSERT_EQ(workspace->LoadService(dir_.File("b.tif"), status, "B2"), 1);

  Start(Providers());
  ServerProxy proxy;
  ASSERT_TRUE(Init(proxy));
  // Kept to show later that re-registration makes a new connection and does not reuse the old one.
  const std::string firstId = proxy.GetConnectionId();

  // One service with its information document.
  ASSERT_TRUE(proxy.RegisterService("A", workspace->GetService("A", status)));
  std::string state = server_->State();
  const std::string document =
      StateText(state, "//Provider[@Name='p1']/Service[@Name='A']/Document");
  XmlHelper sent;
  ASSERT_TRUE(sent.LoadXml(document)) << document;
  EXPECT_EQ(sent.SelectNodeText("/Service/Source"), dir_.File("a.tif"));
  EXPECT_EQ(sent.CountNodes("/Service/ImageServiceInfo"), 1);

  // The server forgets the provider: ping says so, and re-registration repeats everything.
  server_->Signal(SIGUSR1);
  // The signal reaches the other process at its own time, so Ping is repeated until it answers 1.
  // The ASSERT that follows decides whether that happened.
  TestSupport::WaitFor([&] { return proxy.Ping() == 1; }, 10000, 5);
  ASSERT_EQ(proxy.Ping(), 1);
  PropertyLookUp config;
  config["Name"] = "p1";
  ASSERT_TRUE(proxy.Reregister(workspace.get(), config)) << proxy.GetStatus().ToTextString();
  EXPECT_NE(proxy.GetConnectionId(), firstId);
  EXPECT_EQ(proxy.Ping(), 0);
  state = server_->State();
  const auto calls = Calls(state, kServerRegisterService);
  // The first call is the single registration of "A" above. The second carries all three names in
  // one list, so there is no call per service.
  ASSERT_EQ(calls.size(), 2u);
  // The records have the order in which the services were loaded. Since only the length of the
  // list is compared, the loop below checks that the three names really arrived.
  std::vector<PropertyLookUp> records(3);
  records[0]["Name"] = "A";
  records[0]["Source"] = dir_.File("a.tif");
  records[1]["Name"] = "B";
  records[1]["Source"] = dir_.File("b.tif");
  records[2]["Name"] = "B2";
  records[2]["Source"] = dir_.File("b.tif");
  const std::string list = proxy.GetServiceListXml(records);
  EXPECT_EQ(calls[1].first, static_cast<int>(list.size() + 1));
  for (const char* name : {"A", "B", "B2"}) {
    EXPECT_EQ(StateAttribute(state, std::string("//Service[@Name='") + name + "']", "State"),
              "Registered");
  }
}

TEST_F(ServerProxyTest, ProceduresThePeerDoesNotServeFault) {
  Start(Providers());
  // A client that declares procedure 1 and 45 of the interface: the peer answers with a fault.
  Platform::Rpc::InterfaceSpec spec("ServerRpc", kServerRpcUuid, 1, 0);
  // These declarations exist on the client side only. They let the binding send the calls, and the
  // server has to answer them with a fault.
  spec.Add(1, "Other", {}, Platform::Rpc::ResultKind::kBoolean);
  spec.Add(45, "Another", {}, Platform::Rpc::ResultKind::kLong);
  Platform::Rpc::RpcBinding binding("ncacn_ip_tcp", "127.0.0.1", server_->Endpoint(), std::nullopt);
  for (uint16_t op : {1, 45}) {
    std::vector<Platform::Rpc::RpcValue> none;
    EXPECT_THROW(binding.Call(spec, op, none), Platform::Rpc::RpcException) << op;
  }
  // After two faults the same binding still works. The ten letters are room for the answer, which
  // at seven characters overwrites them.
  std::vector<Platform::Rpc::RpcValue> version = {Platform::Rpc::RpcValue::Text("AAAAAAAAAA")};
  EXPECT_EQ(binding.Call(ServerRpcSpec(), kServerGetVersion, version).number, 1);
  EXPECT_EQ(version[0].text, "1.0.0.2");
}

// The first call drops the binding. The second finds none and reports success without sending
// anything, so the server records a single call.
TEST_F(ServerProxyTest, UnregisteringTwiceSendsOnce) {
  Start(Providers());
  ServerProxy proxy;
  ASSERT_TRUE(Init(proxy));
  EXPECT_TRUE(proxy.UnregisterServiceProvider());
  EXPECT_FALSE(proxy.HasBinding());
  EXPECT_TRUE(proxy.UnregisterServiceProvider());
  EXPECT_EQ(Calls(server_->State(), kServerUnregisterServiceProvider).size(), 1u);
  EXPECT_EQ(proxy.Ping(), -1);
}

TEST_F(ServerProxyTest, UnregisteringWithAnUnknownConnectionIsRefused) {
  Start(Providers());
  Platform::Rpc::RpcBinding binding("ncacn_ip_tcp", "127.0.0.1", server_->Endpoint(), std::nullopt);
  // Sent through a bare binding, because a proxy would put in its own connection id. The long last
  // string gives the server room for its reason.
  std::vector<Platform::Rpc::RpcValue> args = {
      Platform::Rpc::RpcValue::Text("no-such-connection"), Platform::Rpc::RpcValue::Text("P1"),
      Platform::Rpc::RpcValue::Text(std::string(3999, 'S'))};
  EXPECT_EQ(binding.Call(ServerRpcSpec(), kServerUnregisterServiceProvider, args).number, 0);
  EXPECT_NE(args[2].text.find("Unknown connection id"), std::string::npos) << args[2].text;
}

// ---- A scripted server in this process, for answers the peer program never gives --------------

class ScriptedServer {
 public:
  // Handlers are installed before the interface is registered, because it serves calls from that
  // moment on. Port "0" lets the system choose a free one, which Port() reports afterwards.
  ScriptedServer() {
    auto iface = std::make_shared<Platform::Rpc::RpcServerInterface>(ServerRpcSpec());
    using Params = std::vector<Platform::Rpc::RpcValue>;
    // This handler and the next give ServerProxy::Init what it needs to succeed, an accepted
    // version and a connection id, so that a test reaches the document calls.
    iface->Handle(kServerGetVersion, [](Params& p, Platform::Rpc::RpcValue& r) {
      (void)p[0].SetText("1.0.0.2");
      r.number = 1;
    });
    iface->Handle(kServerConnect, [](Params& p, Platform::Rpc::RpcValue& r) {
      (void)p[1].SetText("connection-1");
      r.number = 1;
    });
    // Serves both document procedures, whose parameters agree in the places used here: the count
    // in p[2], the buffer in p[3] and the status text in p[4].
    auto fetch = [this](Params& p, Platform::Rpc::RpcValue& r) {
      std::lock_guard lock(mutex);
      counts.push_back(p[2].number);
      // counts already holds this call, so with answers {50000, 0} the first call takes index
      // min(1, 2) - 1 = 0 and the second index 1. Further calls repeat the last answer, and an
      // empty list gives -1.
      r.number = answers.empty() ? -1 : answers[std::min(counts.size(), answers.size()) - 1];
      (void)p[4].SetText(statusText);
      // The document is six bytes long, so a test that answers 0 needs a count of at least six.
      if (r.number == 0) {
        const std::string doc = "<Doc/>";
        std::copy(doc.begin(), doc.end(), p[3].bytes.begin());
      }
    };
    iface->Handle(kServerGetServicesToLoadFor, fetch);
    iface->Handle(kServerGetServiceProviderConfig, fetch);
    Platform::Rpc::RpcServerOptions options;
    options.tcpBindAddress = "127.0.0.1";
    server = std::make_unique<Platform::Rpc::RpcServer>(options);
    EXPECT_EQ(server->UseProtseqEp("ncacn_ip_tcp", 10, "0"), Platform::Rpc::kRpcOk);
    EXPECT_EQ(server->RegisterIfEx(iface, Platform::Rpc::kRpcIfAutolisten, 10),
              Platform::Rpc::kRpcOk);
  }
  [[nodiscard]] std::string Port() const { return std::to_string(server->TcpPort()); }

  std::mutex mutex;
  std::vector<int32_t> answers;  // the result of the first, second, ... call
  std::vector<int32_t> counts;   // the count each call carried
  std::string statusText;
  // Declared last and so destroyed first, while the mutex and the lists used by its handlers still
  // exist.
  std::unique_ptr<Platform::Rpc::RpcServer> server;
};

Status ServerItem(const std::string& message) {
  Status status;
  status.Clear("Server");
  status.Append(0x77, message, std::string());
  return status;
}

// The proxy asks again only if the answer is larger than the 40000 it offered and within its own
// limit. It does so once, whatever the second answer is.
TEST(ServerProxyScripted, DocumentSizeNegotiationHappensOnce) {
  struct Case {
    std::vector<int32_t> answers;
    std::vector<int32_t> counts;  // the calls the proxy makes
    bool document;
  } cases[] = {
      {{0}, {40000}, true},
      {{-1}, {40000}, false},
      {{17}, {40000}, false},
      {{40000}, {40000}, false},
      {{50000, 0}, {40000, 50000}, true},
      {{50000, 50000}, {40000, 50000}, false},  // no third call
      {{50000, 60000}, {40000, 50000}, false},
      {{64 << 20}, {40000}, false},  // more than the proxy accepts: no second call
  };
  // With {50000, 60000} the second call offers 50000, the server asks for still more, and the
  // proxy gives up. The answers 17 and 40000 are not above the first offer, so they count as
  // failures at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answers[0]) + "," + std::to_string(c.answers.back()));
    ScriptedServer server;
    server.answers = c.answers;
    // This text goes out with each answer, the successful ones too. The proxy has to take it over
    // after a failure and ignore it when the document arrives.
    server.statusText = ServerItem("server says no").ToString();
    ServerProxy proxy;
    ASSERT_TRUE(proxy.Init("p1", "127.0.0.1", server.Port())) << proxy.GetStatus().ToTextString();
    EXPECT_EQ(proxy.GetConnectionId(), "connection-1");
    const std::string document = proxy.GetServicesToLoadFor("p1");
    EXPECT_EQ(document, c.document ? "<Doc/>" : "");
    EXPECT_EQ(server.counts, c.counts);
    if (!c.document) {
      ASSERT_FALSE(proxy.GetStatus().items.empty());
      EXPECT_EQ(proxy.GetStatus().items.back().message, "server says no");
    } else {
      EXPECT_TRUE(proxy.GetStatus().items.empty());
    }
  }
}

// The status text sent is the path of an existing file that holds a valid status document. If the
// text were opened as a file, that file's item would appear in the proxy's status.
TEST(ServerProxyScripted, StatusTextsAreNeverReadAsFileNames) {
  TempFolder dir;
  const std::string path = dir.File("status.xml");
  TestSupport::WriteText(path, ServerItem("read from a file").ToString());
  ScriptedServer server;
  // A failing result, so that the proxy has a reason to look at the status text.
  server.answers = {-1};
  server.statusText = path;
  ServerProxy proxy;
  ASSERT_TRUE(proxy.Init("p1", "127.0.0.1", server.Port()));
  EXPECT_EQ(proxy.GetServiceProviderConfig("p1"), "");
  for (const auto& item : proxy.GetStatus().items) EXPECT_NE(item.message, "read from a file");
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
