// TCP connections as the transport sets them up: connections within this machine use a congestion
// control that never paces the sender, peers on other addresses keep the system's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <optional>
#include <string>

#include "platform/rpc/transport.h"

namespace QUARLO::Veldra::Platform::Rpc::Net {
namespace {

std::string CongestionOf(int fd) {
  char name[16] = {};
  socklen_t len = sizeof name;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &len) != 0) return "?";
  return std::string(name, strnlen(name, sizeof name));
}

std::string SystemCongestion() {
  Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
  return CongestionOf(probe.Get());
}

// An IPv4 address of this machine outside 127/8, if it has one.
std::optional<std::string> OtherLocalAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &a, text, sizeof text) != nullptr) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// Listens on bindAddress, connects to connectAddress and accepts the connection as the server
// does. False (with a message) when this machine cannot do it.
bool Connected(const std::string& bindAddress, const std::string& connectAddress, Fd* client,
               Fd* accepted) {
  Fd listener;
  uint16_t port = 0;
  if (ListenTcp(bindAddress, 0, &listener, &port) != kRpcOk) return false;
  if (ConnectTcp(connectAddress, port, client) != kRpcOk) return false;
  *accepted = Fd(::accept(listener.Get(), nullptr, nullptr));
  if (!accepted->Valid()) return false;
  SetUpAcceptedTcp(accepted->Get());
  return true;
}

TEST(TcpSetUp, ConnectionsWithinThisMachineNeverPace) {
  for (const auto& [bind, peer] : {std::pair<std::string, std::string>{"127.0.0.1", "127.0.0.1"},
                                   {"", "127.0.0.1"},
                                   {"::1", "::1"}}) {
    SCOPED_TRACE(bind + " <- " + peer);
    Fd client, accepted;
    if (!Connected(bind, peer, &client, &accepted)) {
      ASSERT_NE(peer, "127.0.0.1") << "IPv4 loopback must work";
      continue;  // no IPv6 loopback here
    }
    EXPECT_EQ(CongestionOf(client.Get()), "reno");
    EXPECT_EQ(CongestionOf(accepted.Get()), "reno");
    int noDelay = 0;
    socklen_t len = sizeof noDelay;
    ASSERT_EQ(::getsockopt(accepted.Get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &len), 0);
    EXPECT_NE(noDelay, 0);
  }
}

TEST(TcpSetUp, PeersOnOtherAddressesKeepTheSystemsChoice) {
  const auto address = OtherLocalAddress();
  if (!address) GTEST_SKIP() << "no address outside 127/8 on this machine";
  Fd client, accepted;
  ASSERT_TRUE(Connected("", *address, &client, &accepted));
  EXPECT_EQ(CongestionOf(client.Get()), SystemCongestion());
  EXPECT_EQ(CongestionOf(accepted.Get()), SystemCongestion());
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc::Net
