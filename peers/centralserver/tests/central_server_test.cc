// The central server's recorded state: a bounded call history, written (mode 0600) only when it
// changed, and write failures reported and retried.
#include "peers/centralserver/central_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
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

  // Runs a procedure's routine as the runtime would; the in/out parameters as it left them.
  RpcValue CallWith(Platform::Rpc::RpcServerInterface& iface, uint16_t op,
                    std::vector<RpcValue>& params) {
    RpcValue result;
    (*iface.Routine(op))(params, result);
    return result;
  }
  RpcValue Call(Platform::Rpc::RpcServerInterface& iface, uint16_t op,
                std::vector<RpcValue> params) {
    return CallWith(iface, op, params);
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

// A provider registered with a manage interval of 2 s (one interval counted as 3 s) is lost once
// it stays silent for more than 9 s; its pings keep it; lost, its services are no longer counted
// as served and its connection is forgotten, and it is found again when it registers on a new
// one.
TEST_F(CentralServerStateTest, ASilentProviderIsLostAfterThreeManageIntervalsAndFoundAgain) {
  const std::string config = folder_ + "/providers.xml";
  std::ofstream(config) << "<CentralServer>"
                           "<ServiceProvider Name=\"P1\"><Config><ManageInterval>2"
                           "</ManageInterval></Config></ServiceProvider>"
                           "<ServiceProvider Name=\"P0\"><Config><ManageInterval>0"
                           "</ManageInterval></Config></ServiceProvider>"
                           "</CentralServer>";
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  CentralServerOptions options;
  options.configPath = config;
  options.statePath = folder_ + "/state.xml";
  options.clock = [&now] { return now; };
  CentralServer server(options);
  auto iface = server.MakeInterface();

  auto connect = [&] {
    std::vector<RpcValue> params = {RpcValue::Text(""), RpcValue::Text(std::string(99, ' ')),
                                    RpcValue::Text(std::string(999, ' '))};
    params[1].capacity = 100;
    params[2].capacity = 1000;
    EXPECT_EQ(CallWith(*iface, Core::kServerConnect, params).number, 1);
    return params[1].text;
  };
  std::string lastStatus;
  auto registerAs = [&](const std::string& connection, const std::string& name) {
    const std::string document = "<ServiceProvider><Config>\n</Config></ServiceProvider>\n";
    std::vector<RpcValue> params = {
        RpcValue::Text(connection), RpcValue::Text(name),
        RpcValue::Long(static_cast<int32_t>(document.size() + 1)),
        RpcValue::Bytes(std::vector<uint8_t>(document.begin(), document.end())),
        RpcValue::Text(std::string(3999, 'A'))};
    params[4].capacity = 4000;
    const int32_t result = CallWith(*iface, Core::kServerRegisterServiceProvider, params).number;
    if (result == 0) lastStatus = params[4].text;
    return result;
  };
  auto ping = [&](const std::string& connection) {
    return Call(*iface, Core::kServerPing, {RpcValue::Text(connection)}).number;
  };
  const std::string first = connect();
  const std::string never = connect();
  ASSERT_EQ(registerAs(first, "P1"), 1) << lastStatus;
  ASSERT_EQ(registerAs(never, "P0"), 1);
  const std::string list =
      "<Veldra><ImageServices>\n<Service>\t\n<Name>S</Name>\t\n<Source>/s.tif</Source>\t\n"
      "</Service>\n</ImageServices></Veldra>\n";
  std::vector<RpcValue> service = {RpcValue::Text(first), RpcValue::Text("P1"),
                                   RpcValue::Long(static_cast<int32_t>(list.size() + 1)),
                                   RpcValue::Bytes(std::vector<uint8_t>(list.begin(), list.end())),
                                   RpcValue::Text(std::string(3999, 'A'))};
  ASSERT_EQ(CallWith(*iface, Core::kServerRegisterService, service).number, 1);

  // Pings every 3 s keep it, however long it runs.
  for (int i = 0; i < 5; ++i) {
    now += std::chrono::seconds(3);
    EXPECT_EQ(ping(first), 1);
    EXPECT_EQ(server.CheckLiveness(), 0u);
  }
  // Silent for exactly three intervals: still there; a moment longer: lost, once.
  now += std::chrono::seconds(9);
  EXPECT_EQ(server.CheckLiveness(), 0u);
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(server.CheckLiveness(), 1u);
  EXPECT_EQ(server.CheckLiveness(), 0u);
  std::string state = ReadText(options.statePath);
  EXPECT_NE(state.find("Name=\"P1\" Registered=\"false\" Registrations=\"1\" Updates=\"0\" "
                       "Lost=\"true\" Losses=\"1\""),
            std::string::npos)
      << state;
  EXPECT_NE(state.find("Name=\"S\" Source=\"/s.tif\" State=\"Lost\""), std::string::npos) << state;
  // A provider whose interval is 0 is never checked.
  EXPECT_NE(state.find("Name=\"P0\" Registered=\"true\""), std::string::npos) << state;

  // Its old connection is forgotten: the ping answers false, and it registers on a new one.
  EXPECT_EQ(ping(first), 0);
  EXPECT_EQ(registerAs(first, "P1"), 0);
  ASSERT_EQ(registerAs(connect(), "P1"), 1);
  state = ReadText(options.statePath);
  EXPECT_NE(state.find("Name=\"P1\" Registered=\"true\" Registrations=\"2\" Updates=\"0\" "
                       "Lost=\"false\" Losses=\"1\""),
            std::string::npos)
      << state;
  now += std::chrono::seconds(9);
  EXPECT_EQ(server.CheckLiveness(), 0u);
}

}  // namespace
}  // namespace QUARLO::Veldra::CentralServer
