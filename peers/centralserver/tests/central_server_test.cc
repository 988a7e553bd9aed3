// The central server's recorded state: a bounded call history, written (mode 0600) only when it
// changed, and write failures reported and retried.
#include "peers/centralserver/central_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "wirecontracts/central_server_interface.h"

namespace QUARLO::Veldra::CentralServer {
namespace {

namespace Core = ServiceProviderCore;
using Platform::Rpc::RpcValue;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class CentralServerStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/veldra-central-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Runs a procedure's routine as the runtime would.
  RpcValue Call(Platform::Rpc::RpcServerInterface& iface, uint16_t op,
                std::vector<RpcValue> params) {
    RpcValue result;
    (*iface.Routine(op))(params, result);
    return result;
  }
  RpcValue Ping(Platform::Rpc::RpcServerInterface& iface) {
    return Call(iface, Core::kServerPing, {RpcValue::Text("no such connection")});
  }
  RpcValue Connect(Platform::Rpc::RpcServerInterface& iface) {
    std::vector<RpcValue> params = {RpcValue::Text(""), RpcValue::Text(std::string(99, ' ')),
                                    RpcValue::Text(std::string(999, ' '))};
    params[1].capacity = 100;
    params[2].capacity = 1000;
    return Call(iface, Core::kServerConnect, params);
  }

  std::string folder_;
};

TEST_F(CentralServerStateTest, HistoryIsBoundedAndAnUnchangedStateIsNotWrittenAgain) {
  CentralServerOptions options;
  options.statePath = folder_ + "/state.xml";
  options.historyLimit = 3;
  CentralServer server(options);
  auto iface = server.MakeInterface();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Ping(*iface).number, 0);
  const std::string state = ReadText(options.statePath);
  EXPECT_EQ(Count(state, "<Call "), 3u) << state;

  // The history holds three equal pings: a fourth changes nothing, so the file is left alone.
  std::ofstream(options.statePath) << "left alone";
  EXPECT_EQ(Ping(*iface).number, 0);
  EXPECT_EQ(ReadText(options.statePath), "left alone");
  // A connection changes the state: written again, readable by its owner only.
  EXPECT_EQ(Connect(*iface).number, 1);
  const std::string after = ReadText(options.statePath);
  EXPECT_NE(after.find("<Connections Count=\"1\""), std::string::npos) << after;
  EXPECT_EQ(Count(after, "<Call "), 3u);
  struct stat st {};
  ASSERT_EQ(::stat(options.statePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server.StateWriteFailures(), 0u);
}

TEST_F(CentralServerStateTest, FailedWritesAreCountedAndTriedAgain) {
  CentralServerOptions options;
  options.statePath = folder_ + "/missing/state.xml";
  CentralServer server(options);
  auto iface = server.MakeInterface();
  EXPECT_EQ(Ping(*iface).number, 0);
  EXPECT_EQ(Ping(*iface).number, 0);
  EXPECT_EQ(server.StateWriteFailures(), 2u);
  EXPECT_FALSE(std::filesystem::exists(options.statePath));

  std::filesystem::create_directory(folder_ + "/missing");
  EXPECT_EQ(Ping(*iface).number, 0);
  EXPECT_EQ(server.StateWriteFailures(), 2u);
  EXPECT_EQ(Count(ReadText(options.statePath), "<Call "), 3u);
}

}  // namespace
}  // namespace QUARLO::Veldra::CentralServer
