// Interoperability with another DCE/RPC implementation: impacket's client calls our server and our
// client calls a server written with impacket. Each python process runs on a free loopback port
// and is always killed when the test ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/tests/rpc_test_interface.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kGuardMs = 120000;  // against a hung child, not a speed limit

// /usr/bin/python3 running one of the test scripts; its standard output and error go to one file.
class PythonChild {
 public:
  PythonChild(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {TestSupport::SourcePath("platform/rpc/tests/" + script)};
    all.insert(all.end(), args.begin(), args.end());
    TestSupport::ChildOptions options;
    options.stdoutPath = options.stderrPath = folder_.File("output");
    (void)child_.Start(kPython, all, options, &error_);
  }

  // Waits until a full line starting with prefix is written (or the child ends); the line.
  std::string WaitForLine(const std::string& prefix) {
    std::string line;
    TestSupport::WaitFor(
        [&] {
          const bool ended = !child_.Running();
          line = LineStarting(Output(), prefix);
          return !line.empty() || ended;
        },
        kGuardMs);
    return line;
  }

  // The exit code once it has ended (-1 when it did not end within the guard).
  int WaitForExit() { return child_.Wait(kGuardMs).value_or(-1); }

  [[nodiscard]] std::string Output() const {
    return error_ + TestSupport::ReadText(folder_.File("output"));
  }

 private:
  static std::string LineStarting(const std::string& text, const std::string& prefix) {
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (text.compare(start, prefix.size(), prefix) == 0) return text.substr(start, nl - start);
    }
    return {};
  }

  TestSupport::TempFolder folder_{"veldra-interop"};
  TestSupport::ChildProcess child_;
  std::string error_;
};

TEST(Interop, ImpacketClientCallsOurServer) {
  RpcServerOptions o;
  o.tcpBindAddress = "127.0.0.1";
  RpcServer server(o);
  ASSERT_EQ(server.UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0"), kRpcOk);
  ASSERT_EQ(
      server.RegisterIfEx(Testing::MakeTestServer(), kRpcIfAutolisten, kRpcListenMaxCallsDefault),
      kRpcOk);
  PythonChild child("impacket_client.py", {std::to_string(server.TcpPort())});
  EXPECT_EQ(child.WaitForExit(), 0) << child.Output();
  EXPECT_NE(child.Output().find("every check passed"), std::string::npos) << child.Output();
}

TEST(Interop, OurClientCallsAnImpacketServer) {
  PythonChild child("impacket_server.py", {});
  const std::string line = child.WaitForLine("PORT ");
  ASSERT_FALSE(line.empty()) << child.Output();
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding("ncacn_ip_tcp:127.0.0.1[" + line.substr(5) + "]", &b),
            kRpcOk);

  InterfaceSpec spec("ImpacketTest", "d5c3a1e0-7b2f-4c8e-9f10-2a3b4c5d6e7f", 1, 0);
  spec.Add(0, "GetVersion", {InOutString()}, ResultKind::kBoolean)
      .Add(1, "Combine", {InString(), InLong(), InOutLong(), InDouble(), InOutString()},
           ResultKind::kLong)
      .Add(2, "GetDoc", {InString(), InLong(), OutBytesSizedByParam(1), InOutString()},
           ResultKind::kLong)
      .Add(3, "Fail", {}, ResultKind::kBoolean)
      .Add(4, "Overflow", {InOutString()}, ResultKind::kBoolean)
      .Add(5, "NotServed", {}, ResultKind::kBoolean);

  std::vector<RpcValue> version = {RpcValue::Text(std::string(99, 'A'))};
  EXPECT_EQ(RpcCall(b, spec, 0, version).number, 1);
  EXPECT_EQ(version[0].text, "1.0.0.2");

  std::vector<RpcValue> combine = {RpcValue::Text("name"), RpcValue::Long(4), RpcValue::Long(-10),
                                   RpcValue::Double(0.5), RpcValue::Text(std::string(3999, 'A'))};
  EXPECT_EQ(RpcCall(b, spec, 1, combine).number, 12);
  EXPECT_EQ(combine[2].number, -6);
  EXPECT_EQ(combine[4].text, "name:0.5");

  std::vector<RpcValue> small = {
      RpcValue::Text("abc"), RpcValue::Long(5), {}, RpcValue::Text(std::string(3999, 'A'))};
  EXPECT_EQ(RpcCall(b, spec, 2, small).number, 15);
  std::vector<RpcValue> doc = {
      RpcValue::Text("abc"), RpcValue::Long(15), {}, RpcValue::Text(std::string(3999, 'A'))};
  EXPECT_EQ(RpcCall(b, spec, 2, doc).number, 0);
  EXPECT_EQ(std::string(doc[2].bytes.begin(), doc[2].bytes.end()),
            std::string("<Doc>abc</Doc>\0", 15));

  struct Case {
    uint16_t opnum;
    std::vector<RpcValue> args;
    RpcStatus want;
  };
  std::vector<Case> faults = {
      {3, {}, kRpcAccessDenied},
      {5, {}, 1764},  // what that server answers for a procedure it does not serve
      {4, {RpcValue::Text("short")}, kRpcBadStubData},  // an answer longer than what was sent
  };
  for (auto& c : faults) {
    try {
      (void)RpcCall(b, spec, c.opnum, c.args);
      ADD_FAILURE() << "procedure " << c.opnum << " did not fail";
    } catch (const RpcException& e) {
      EXPECT_EQ(e.Status(), c.want) << "procedure " << c.opnum << ": " << e.what();
    }
  }
  std::vector<RpcValue> again = {RpcValue::Text(std::string(9, 'A'))};
  EXPECT_EQ(RpcCall(b, spec, 0, again).number, 1);
  EXPECT_EQ(again[0].text, "1.0.0.2");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
