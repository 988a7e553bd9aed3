// A standard DCE/RPC client (impacket, run by /usr/bin/python3) calls the provider's interface:
// ping, sessions with status XML, the buffer protocol, a refused command and a missing procedure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/rpc_server.h"
#include "provider/service_provider_rpc.h"
#include "provider/tests/rpc/rpc_test_support.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;

constexpr char kPython[] = "/usr/bin/python3";

// Runs the script with its output in a file; always reaped (killed when it hangs).
int RunPython(const std::vector<std::string>& args, const std::string& outputPath) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<std::string> all = {kPython};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(kPython, argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  // A guard against a hung child, not a speed limit.
  for (int i = 0; i < 12000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(ProviderInterop, ImpacketClientCallsTheProvider) {
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  Testing::TempDir dir;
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

  const std::string output = dir.File("python.txt");
  const int code =
      RunPython({std::string(VELDRA_PROVIDER_RPC_TEST_DIR) + "/impacket_provider_client.py",
                 std::to_string(server.TcpPort()), "Scene"},
                output);
  const std::string text = Testing::ReadText(output);
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("every check passed"), std::string::npos) << text;
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
