// A standard DCE/RPC client (impacket, run by /usr/bin/python3) calls the provider's interface:
// ping, sessions with status XML, the buffer protocol, a refused command and a missing procedure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/rpc/rpc_server.h"
#include "provider/service_provider_rpc.h"
#include "provider/tests/rpc/rpc_test_support.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;

constexpr char kPython[] = "/usr/bin/python3";

TEST(ProviderInterop, ImpacketClientCallsTheProvider) {
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  TestSupport::TempFolder dir;
  Testing::WriteGeoTiff(dir.File("scene.tif"), 16, 12, 1, 0.0, 120.0);
  auto workspace = Testing::MakeWorkspace(dir.path());
  Global::Status status;
  ASSERT_EQ(workspace->LoadService(dir.File("scene.tif"), status, "Scene"), 1);
  ClientListener listener;
  listener.SetWorkspace(workspace.get());
  ServiceProviderRpc routines(listener);

  Rpc::RpcServerOptions options;
  options.tcpBindAddress = "127.0.0.1";
  Rpc::RpcServer server(options);
  ASSERT_EQ(server.UseProtseqEp("ncacn_ip_tcp", 1234, "0"), Rpc::kRpcOk);
  ASSERT_EQ(server.RegisterIfEx(routines.Interface(), Rpc::kRpcIfAutolisten, 1234), Rpc::kRpcOk);

  // The guard time stops a hung client; it is no speed limit.
  const TestSupport::ProgramResult run = TestSupport::RunProgram(
      kPython,
      {TestSupport::SourcePath("provider/tests/rpc/impacket_provider_client.py"),
       std::to_string(server.TcpPort()), "Scene"},
      {}, 120000);
  const std::string text = run.output + run.errors;
  EXPECT_EQ(run.exitCode, 0) << text;
  EXPECT_NE(text.find("every check passed"), std::string::npos) << text;
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
