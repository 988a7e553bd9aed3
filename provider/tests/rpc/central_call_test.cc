// The central server peer's command mode drives a provider's management procedures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rpc/rpc_server.h"
#include "provider/service_provider_rpc.h"
#include "provider/tests/rpc/fake_provider.h"
#include "provider/tests/rpc/rpc_test_support.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;

// Serves a FakeProvider through the real RPC routines on loopback and runs veldra-central against
// it as a child process. The exit code tells what the command made of the answer, the fake what
// reached the provider. The member order matters: server_ comes last and is destroyed first, while
// the routines and the provider it calls still exist.
class CentralCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    routines_.SetProvider(&provider_);
    Rpc::RpcServerOptions options;
    options.tcpBindAddress = "127.0.0.1";
    server_ = std::make_unique<Rpc::RpcServer>(options);
    // Endpoint "0" lets the system choose a free port; Run() asks the server for the number.
    ASSERT_EQ(server_->UseProtseqEp("ncacn_ip_tcp", 1234, "0"), Rpc::kRpcOk);
    ASSERT_EQ(server_->RegisterIfEx(routines_.Interface(), Rpc::kRpcIfAutolisten, 1234),
              Rpc::kRpcOk);
  }

  // Exit code of veldra-central --call 127.0.0.1:PORT args...
  int Run(std::vector<std::string> args) {
    std::vector<std::string> all = {"--call", "127.0.0.1:" + std::to_string(server_->TcpPort())};
    all.insert(all.end(), args.begin(), args.end());
    return TestSupport::RunProgram(TestSupport::BuildProgram("veldra-central"), all).exitCode;
  }

  ClientListener listener_;
  Testing::FakeProvider provider_;
  ServiceProviderRpc routines_{listener_};
  std::unique_ptr<Rpc::RpcServer> server_;
};

TEST_F(CentralCallTest, CommandsReachTheProvider) {
  // The fake joins source, name and definition with "|", so adding Scene without a definition
  // leaves a trailing bar. A wrong product tag (exit 1) and an unknown command (exit 2) hand over
  // nothing.
  struct Case {
    std::vector<std::string> args;
    std::string handed;  // what the provider received
    int exitCode;
  } cases[] = {
      {{"ping"}, "", 0},
      {{"add-service", "Scene", "/data/scene.tif"}, "/data/scene.tif|Scene|", 0},
      {{"remove-service", "Scene"}, "Scene", 0},
      {{"synchronize", "A&B", "/data/a.tif"},
       "<Service><Name>A&amp;B</Name><Source>/data/a.tif</Source></Service>",
       0},
      {{"update-service-states"}, "<ServiceStates/>", 0},
      {{"--product-tag", "wrong", "add-service", "Scene", "/x.tif"}, "", 1},
      {{"no-such-command"}, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // The rows share one fake; without this, a row expecting no text would see the previous row's.
    provider_.ClearLastText();
    EXPECT_EQ(Run(c.args), c.exitCode);
    EXPECT_EQ(provider_.LastText(), c.handed);
  }
  EXPECT_EQ(Run({"update-services"}), 0);
  EXPECT_EQ(provider_.UpdateServicesCalls(), 1);
  // The fake's Reconfigure answers false, yet the command exits with 0.
  EXPECT_EQ(Run({"reconfigure"}), 0);
  EXPECT_EQ(provider_.ReconfigureCalls(), 1);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
