// Calls of one connection: the thread whose call ends reads the peer's next request, yet a request
// sent while an earlier call of the same connection still runs is read and run meanwhile, a peer
// that hangs up during a call is let go once the call ends, and a quiet peer is watched again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/tests/raw_pdu_client.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using namespace Testing;

constexpr uint16_t kMeet = 0;  // in n: 1 once n calls are inside at the same time, else 0
constexpr uint16_t kEcho = 1;  // in x: returns x

const InterfaceSpec& Spec() {
  static const InterfaceSpec spec = [] {
    InterfaceSpec s("ConnectionCalls", "8c0d5e3a-47b1-4f92-a6e8-1b3c5d7f9e20", 1, 0);
    s.Add(kMeet, "Meet", {InLong()}, ResultKind::kLong);
    s.Add(kEcho, "Echo", {InLong()}, ResultKind::kLong);
    return s;
  }();
  return spec;
}

class ConnectionCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RpcServerOptions options;
    options.tcpBindAddress = "127.0.0.1";
    server_ = std::make_unique<RpcServer>(options);
    auto iface = std::make_shared<RpcServerInterface>(Spec());
    iface->Handle(kMeet, [this](std::vector<RpcValue>& p, RpcValue& r) {
      std::unique_lock lock(mu_);
      ++inside_;
      cv_.notify_all();
      // A guard against a hang, not a timing: the test fails if the calls never meet.
      r.number = cv_.wait_for(lock, std::chrono::seconds(20),
                              [&] { return inside_ >= p[0].number; })
                     ? 1
                     : 0;
    });
    iface->Handle(kEcho, [](std::vector<RpcValue>& p, RpcValue& r) { r.number = p[0].number; });
    ASSERT_EQ(server_->UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0"), kRpcOk);
    ASSERT_EQ(server_->RegisterIfEx(iface, kRpcIfAutolisten, kRpcListenMaxCallsDefault), kRpcOk);
  }

  int Inside() {
    std::lock_guard lock(mu_);
    return inside_;
  }

  // A raw connection bound to the interface.
  std::unique_ptr<RawConnection> Bound() {
    auto c = std::make_unique<RawConnection>(server_->TcpPort());
    EXPECT_TRUE(c->Send(BindPdu(1, Spec().Syntax(), NdrTransferSyntax())));
    const Bytes ack = c->Read(5000);
    EXPECT_TRUE(ack.size() >= 16 && ack[2] == Pdu::kBindAck);
    return c;
  }

  static Bytes Request(uint32_t callId, uint16_t opnum, int32_t value) {
    return RequestPdu(callId, 0, opnum, MakeStub([&](NdrWriter& w) { w.I32(value); }));
  }

  // The call id and the 32-bit result of an answer (a fault gives id and 0xFFFFFFFF).
  static std::pair<uint32_t, uint32_t> Answer(const Bytes& pdu) {
    if (pdu.size() < Pdu::kResponseHeaderSize + 4 || pdu[2] != Pdu::kResponse) {
      return {pdu.size() >= 16 ? pdu[12] | (pdu[13] << 8) : 0, 0xFFFFFFFFu};
    }
    const uint8_t* r = pdu.data() + pdu.size() - 4;
    return {static_cast<uint32_t>(pdu[12] | (pdu[13] << 8) | (pdu[14] << 16) | (pdu[15] << 24)),
            static_cast<uint32_t>(r[0] | (r[1] << 8) | (r[2] << 16) | (r[3] << 24))};
  }

  std::unique_ptr<RpcServer> server_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
};

TEST_F(ConnectionCallsTest, ARequestSentWhileAnEarlierCallRunsIsRunMeanwhile) {
  auto c = Bound();
  ASSERT_TRUE(c->Send(Request(2, kMeet, 2)));
  // The first call is inside (and its connection sent nothing more) before the second is sent.
  ASSERT_TRUE(TestSupport::WaitFor([&] { return Inside() == 1; }, 20000, 1));
  ASSERT_TRUE(c->Send(Request(3, kMeet, 2)));
  std::set<std::pair<uint32_t, uint32_t>> answers;
  answers.insert(Answer(c->Read()));
  answers.insert(Answer(c->Read()));
  EXPECT_EQ(answers, (std::set<std::pair<uint32_t, uint32_t>>{{2, 1}, {3, 1}}));
}

TEST_F(ConnectionCallsTest, APeerThatHangsUpDuringACallIsLetGoWhenTheCallEnds) {
  {
    auto c = Bound();
    ASSERT_TRUE(c->Send(Request(2, kMeet, 2)));
    ASSERT_TRUE(TestSupport::WaitFor([&] { return Inside() == 1; }, 20000, 1));
  }  // hung up while the call runs
  ASSERT_TRUE(TestSupport::WaitFor([&] { return server_->Stats().connections == 1; }));
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server_->TcpPort()) + "]", &b),
            kRpcOk);
  std::vector<RpcValue> args(1);
  args[0].number = 2;
  EXPECT_EQ(RpcCall(b, Spec(), kMeet, args).number, 1);  // meets the first, which then ends
  ASSERT_EQ(RpcBindingFree(&b), kRpcOk);
  EXPECT_TRUE(TestSupport::WaitFor([&] { return server_->Stats().connections == 0; }));
}

TEST_F(ConnectionCallsTest, RequestsComingAtOnceOrAfterAPauseAreAllAnswered) {
  auto c = Bound();
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(c->Send(Request(10 + i, kEcho, static_cast<int32_t>(100 + i))));
    EXPECT_EQ(Answer(c->Read()), std::make_pair(10 + i, 100 + i));
    // Every other time the peer stays quiet for longer than the server waits for a next request
    // on the thread of the last call, so the connection is watched with the others again.
    if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // Two requests in one write: both run, the second on another thread or after the first.
  ASSERT_TRUE(c->Send(Concat(Request(20, kEcho, 7), Request(21, kEcho, 8))));
  std::set<std::pair<uint32_t, uint32_t>> answers;
  answers.insert(Answer(c->Read()));
  answers.insert(Answer(c->Read()));
  EXPECT_EQ(answers, (std::set<std::pair<uint32_t, uint32_t>>{{20, 7}, {21, 8}}));
}

TEST_F(ConnectionCallsTest, AnInterfaceRemovedWhileACallRunsRefusesFurtherCallsAndWaitsForIt) {
  auto c = Bound();
  ASSERT_TRUE(c->Send(Request(1, kEcho, 7)));
  ASSERT_EQ(Answer(c->Read()), std::make_pair(1u, 7u));  // the connection has served it
  ASSERT_TRUE(c->Send(Request(2, kMeet, 2)));
  ASSERT_TRUE(TestSupport::WaitFor([&] { return Inside() == 1; }, 20000, 1));

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    EXPECT_EQ(server_->UnregisterIf(&Spec(), true), kRpcOk);
    removed = true;
  });
  // Once the interface is gone, calls on other connections are refused...
  RpcBindingHandle b;
  ASSERT_EQ(RpcBindingFromStringBinding(
                "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server_->TcpPort()) + "]", &b),
            kRpcOk);
  EXPECT_TRUE(TestSupport::WaitFor([&] {
    std::vector<RpcValue> args(1);
    try {
      (void)RpcCall(b, Spec(), kEcho, args);
      return false;
    } catch (const RpcException&) {
      return true;
    }
  }));
  ASSERT_EQ(RpcBindingFree(&b), kRpcOk);
  // ... and on the connection that served it before, while the removal waits for its call.
  ASSERT_TRUE(c->Send(Request(3, kEcho, 8)));
  EXPECT_EQ(Answer(c->Read()), std::make_pair(3u, 0xFFFFFFFFu));
  EXPECT_FALSE(removed);
  {
    std::lock_guard lock(mu_);
    ++inside_;  // lets the call end
  }
  cv_.notify_all();
  EXPECT_EQ(Answer(c->Read()), std::make_pair(2u, 1u));
  remover.join();
  EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
