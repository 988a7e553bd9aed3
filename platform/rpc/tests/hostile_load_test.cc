// The server under hostile load, with small limits: silent and half-sent connections time out,
// connection limits per address and in all refuse newcomers while others are served, and the
// byte budget holds under unfinished huge requests and unread huge answers.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory/memory.h"
#include "platform/registry/registry.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/rpc_settings.h"
#include "platform/rpc/rpc_status.h"
#include "platform/rpc/tests/raw_pdu_client.h"
#include "platform/rpc/tests/rpc_test_interface.h"
#include "tests/support/environment.h"
#include "tests/support/process_memory.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::Platform::Rpc {
namespace {

using namespace Testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMiB = 1u << 20;

// Waits for a condition (a guard against a hang, not a timing).
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  return TestSupport::WaitFor(condition, static_cast<int>(limit.count()));
}

// The idle time-out the tests set. Under ThreadSanitizer everything runs several times slower,
// so the time-out (and every time measured against it) is longer there.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kIdle{5000};
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr std::chrono::milliseconds kIdle{5000};
#else
constexpr std::chrono::milliseconds kIdle{1000};
#endif
#else
constexpr std::chrono::milliseconds kIdle{1000};
#endif

// The type of a PDU read, 0 when nothing whole arrived.
uint8_t PduType(const Bytes& pdu) { return pdu.size() >= 16 ? pdu[2] : 0; }

class HostileLoadTest : public ::testing::Test {
 protected:
  void Start(RpcServerOptions options) {
    options.tcpBindAddress = "127.0.0.1";
    server_ = std::make_unique<RpcServer>(options);
    ASSERT_EQ(server_->UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0"), kRpcOk);
    ASSERT_EQ(server_->RegisterIfEx(MakeTestServer(), kRpcIfAutolisten, kRpcListenMaxCallsDefault),
              kRpcOk);
    port_ = server_->TcpPort();
  }

  // A Ping through the runtime's own client (127.0.0.1); its status, kRpcOk when answered TRUE.
  RpcStatus Ping() {
    std::string text;
    RpcBindingHandle binding;
    if (RpcStringBindingCompose("", "ncacn_ip_tcp", "127.0.0.1", std::to_string(port_), "",
                                &text) != kRpcOk ||
        RpcBindingFromStringBinding(text, &binding) != kRpcOk) {
      return kRpcInvalidBinding;
    }
    std::vector<RpcValue> args;
    RpcStatus status = kRpcOk;
    try {
      if (RpcCall(binding, TestSpec(), kPing, args).number != 1) status = kRpcCallFailed;
    } catch (const RpcException& e) {
      status = e.Status();
    }
    (void)RpcBindingFree(&binding);
    return status;
  }

  // A Ping on a raw connection from the given local address: true when answered.
  bool RawPing(const char* from) {
    RawConnection c(port_, from);
    if (!c.Send(BindPdu(1, TestSpec().Syntax(), NdrTransferSyntax()))) return false;
    const Bytes ack = c.Read(5000);
    if (ack.size() < 16 || ack[2] != Pdu::kBindAck) return false;
    if (!c.Send(RequestPdu(2, 0, kPing, {}))) return false;
    const Bytes answer = c.Read(5000);
    return answer.size() == Pdu::kResponseHeaderSize + 1 && answer[2] == Pdu::kResponse &&
           answer.back() == 1;
  }

  std::unique_ptr<RpcServer> server_;
  int port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Connections

TEST_F(HostileLoadTest, SilentClientsTimeOutAndOtherAddressesAreServedMeanwhile) {
  // The limits come from the machine's settings, as the process's own server takes them.
  TestSupport::PrivateSystem system("veldra-rpc-hostile");
  {
    Registry::RegistryKey key;
    ASSERT_EQ(Registry::RegistryKey::Create(Registry::RootKey::kLocalMachine, kRpcSettingsKey,
                                            &key),
              Registry::kSuccess);
    ASSERT_EQ(key.SetValue(kIdleTimeoutMsValue,
                           Registry::Value::DWord(static_cast<uint32_t>(kIdle.count()))),
              Registry::kSuccess);
    ASSERT_EQ(key.SetValue(kMaxConnectionsPerAddressValue, Registry::Value::DWord(4)),
              Registry::kSuccess);
    ASSERT_EQ(key.SetValue(kMaxConnectionsValue, Registry::Value::DWord(6)), Registry::kSuccess);
  }
  const RpcServerOptions options = RpcServerOptionsFromSettings();
  ASSERT_EQ(options.maxConnections, 6u);
  Start(options);

  // 127.0.0.1 holds its whole share with connections that never send a byte.
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().connections == 4; }));
  const auto held = Clock::now();

  // A fifth from the same address is refused at once; one from another address is served at once.
  EXPECT_NE(Ping(), kRpcOk);
  EXPECT_TRUE(RawPing("127.0.0.2"));
  EXPECT_LT(Clock::now() - held, kIdle) << "served only after the silent ones timed out";
  EXPECT_GE(server_->Stats().refusedConnections, 1u);

  // Once the silent ones time out, 127.0.0.1 is served again; they were closed by the server.
  EXPECT_TRUE(WaitFor([&] { return Ping() == kRpcOk; }));
  for (auto& c : silent) EXPECT_TRUE(c->ClosedWithin(5000));
  EXPECT_GE(Clock::now() - held, kIdle * 9 / 10);

  // The total: two addresses fill it, and every newcomer waits for the time-out. (The runtime's
  // client may keep its connection for a next call; it times out like any other.)
  silent.clear();
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().connections == 0; }));
  for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
  for (int i = 0; i < 2; ++i) {
    silent.push_back(std::make_unique<RawConnection>(port_, "127.0.0.3"));
  }
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().connections == 6; }));
  EXPECT_FALSE(RawPing("127.0.0.2"));
  EXPECT_TRUE(WaitFor([&] { return RawPing("127.0.0.2"); }));
}

TEST_F(HostileLoadTest, AConnectionThatStopsInsideAPduIsClosed) {
  RpcServerOptions options;
  options.idleTimeout = kIdle;
  Start(options);
  struct Case {
    const char* name;
    std::function<void(RawConnection&)> send;
  };
  const Bytes bind = BindPdu(1, TestSpec().Syntax(), NdrTransferSyntax());
  const Case cases[] = {
      {"NothingAtAll", [](RawConnection&) {}},
      {"HalfAHeader", [&](RawConnection& c) { (void)c.Send(Bytes(bind.begin(), bind.begin() + 8)); }},
      {"HalfABind", [&](RawConnection& c) { (void)c.Send(Bytes(bind.begin(), bind.end() - 4)); }},
      {"FirstFragmentOnly",
       [&](RawConnection& c) {
         (void)c.Send(bind);
         (void)c.Read();
         (void)c.Send(RequestPdu(2, 0, kSendDoc, Bytes(64, 1), Pdu::kFirstFrag, 1000));
       }},
  };
  // All at once: each is closed about one time-out after its last byte.
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const Case& test : cases) {
    connections.push_back(std::make_unique<RawConnection>(port_));
    test.send(*connections.back());
  }
  for (size_t i = 0; i < connections.size(); ++i) {
    EXPECT_TRUE(connections[i]->ClosedWithin(10000)) << cases[i].name;
  }

  // Bytes that keep trickling into one PDU do not keep it open either.
  RawConnection slow(port_);
  const auto start = Clock::now();
  bool closed = false;
  for (size_t i = 0; i < bind.size() - 1 && !closed; ++i) {
    if (!slow.Send(Bytes{bind[i]})) break;
    closed = slow.ClosedWithin(300);
  }
  EXPECT_TRUE(closed || slow.ClosedWithin(5000));
  EXPECT_LT(Clock::now() - start, 8s);
  EXPECT_EQ(Ping(), kRpcOk);
}

// The threads of this process now.
int Threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return 0;
}

TEST_F(HostileLoadTest, AMassTimeOutStartsFewThreads) {
  RpcServerOptions options;
  options.idleTimeout = kIdle;
  options.maxConnections = 300;
  options.maxConnectionsPerAddress = 300;
  Start(options);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 200; ++i) silent.push_back(std::make_unique<RawConnection>(port_));
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().connections == 200; }));
  // All of them time out together; the server ends them a few at a time.
  const int before = Threads();
  int most = before;
  ASSERT_TRUE(WaitFor([&] {
    most = std::max(most, Threads());
    return server_->Stats().connections == 0;
  }));
  EXPECT_LE(most - before, 64) << "threads before: " << before;
  for (auto& c : silent) EXPECT_TRUE(c->ClosedWithin(5000));
  EXPECT_EQ(Ping(), kRpcOk);
}

TEST_F(HostileLoadTest, IdleWorkersAreReleased) {
  RpcServerOptions options;
  options.workerIdleRelease = 200ms;
  Start(options);
  // Eight calls inside at once need eight workers.
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      std::string text;
      RpcBindingHandle binding;
      ASSERT_EQ(RpcStringBindingCompose("", "ncacn_ip_tcp", "127.0.0.1", std::to_string(port_), "",
                                        &text),
                kRpcOk);
      ASSERT_EQ(RpcBindingFromStringBinding(text, &binding), kRpcOk);
      std::vector<RpcValue> args = {RpcValue::Long(8)};
      if (RpcCall(binding, TestSpec(), kRendezvous, args).number == 1) ++answered;
      (void)RpcBindingFree(&binding);
    });
  }
  for (auto& t : callers) t.join();
  // The rendezvous answers TRUE only with all eight inside at once, so eight workers ran them.
  EXPECT_EQ(answered.load(), 8);
  EXPECT_TRUE(WaitFor([&] { return server_->Stats().workers <= 1; }))
      << server_->Stats().workers << " workers";
  EXPECT_EQ(Ping(), kRpcOk);
}

// ---------------------------------------------------------------------------------------------
// Memory

// Resident memory now and the highest since ResetPeak; the memory checks are left to the builds
// whose figures mean something.
constexpr bool kResidentMeaningful = TestSupport::kResidentFiguresMeaningful;

uint64_t Resident() {
  ProcessMemoryCounters m;
  EXPECT_TRUE(GetProcessMemoryCounters(&m));
  return m.workingSetSize;
}
uint64_t PeakResident() {
  ProcessMemoryCounters m;
  EXPECT_TRUE(GetProcessMemoryCounters(&m));
  return m.peakWorkingSetSize;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(HostileLoadTest, UnfinishedHugeRequestsStayWithinTheBudget) {
  RpcServerOptions options;
  options.maxBytesInFlight = 64 * kMiB;
  Start(options);
  const uint64_t before = Resident();
  ResetPeak();

  // Eight connections each send a 200 MB request in 64 KB fragments and never finish it; each
  // stops once the server refuses it.
  constexpr uint32_t kClaimed = 200u << 20;
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&] {
      RawConnection c(port_);
      ASSERT_TRUE(c.Send(BindPdu(1, TestSpec().Syntax(), NdrTransferSyntax(), 65528)));
      ASSERT_EQ(PduType(c.Read()), Pdu::kBindAck);
      const Bytes chunk(65528 - Pdu::kRequestHeaderSize, 0x5A);
      const Bytes first = RequestPdu(2, 0, kSendDoc, chunk, Pdu::kFirstFrag, kClaimed);
      const Bytes more = RequestPdu(2, 0, kSendDoc, chunk, 0, kClaimed);
      bool sent = c.Send(first);
      for (uint64_t total = chunk.size(); sent && total + chunk.size() < kClaimed;
           total += chunk.size()) {
        if (c.Readable(0)) break;  // the server has answered: refused
        sent = c.Send(more);
      }
      const Bytes answer = c.Read();
      if (answer.size() >= 28 && answer[2] == Pdu::kFault &&
          FaultStatus(answer) == kNcaServerTooBusy) {
        ++refused;
      }
    });
  }
  for (auto& t : senders) t.join();

  const RpcServerStats stats = server_->Stats();
  EXPECT_EQ(refused.load(), 8);
  EXPECT_LE(stats.peakBytesInFlight, options.maxBytesInFlight);
  EXPECT_GT(stats.peakBytesInFlight, options.maxBytesInFlight / 2);
  // Without the budget the eight requests would hold 1.6 GB. The peak also counts what the heap
  // keeps of blocks freed while the requests grew and were dropped, which depends on how the
  // reads fall on the worker threads: 40-150 MiB over the resident size before, budget included,
  // in 40 runs side by side on an overloaded machine. The budget itself is checked exactly above.
  if (kResidentMeaningful) {
    EXPECT_LE(PeakResident(), before + options.maxBytesInFlight + 128 * kMiB)
        << "resident before: " << before;
  }
  EXPECT_TRUE(WaitFor([&] { return server_->Stats().bytesInFlight == 0; }));
  EXPECT_EQ(Ping(), kRpcOk);
}

TEST_F(HostileLoadTest, UnreadHugeAnswersStayWithinTheBudgetAndTimeOut) {
  RpcServerOptions options;
  options.maxBytesInFlight = 160 * kMiB;
  options.idleTimeout = kIdle;
  Start(options);
  const uint64_t before = Resident();
  ResetPeak();

  // Six clients each ask for a 64 MB answer (the requests are a few bytes) and never read it.
  constexpr int32_t kAnswer = 64 << 20;
  const Bytes stub = MakeStub([&](NdrWriter& w) {
    w.String("x");
    w.Align(4);
    w.I32(kAnswer);
    w.String(std::string(99, ' '));
  });
  std::vector<std::unique_ptr<RawConnection>> clients;
  for (int i = 0; i < 6; ++i) {
    auto c = std::make_unique<RawConnection>(port_);
    c->SetSmallReceiveBuffer();
    ASSERT_TRUE(c->Send(BindPdu(1, TestSpec().Syntax(), NdrTransferSyntax())));
    ASSERT_EQ(PduType(c->Read()), Pdu::kBindAck);
    ASSERT_TRUE(c->Send(RequestPdu(2, 0, kGetText, stub)));
    clients.push_back(std::move(c));
  }
  // Two answers fit the budget; the calls beyond it are refused with a fault. Each client takes
  // the first PDU of its answer as soon as it comes (a client left waiting for longer than the
  // time-out would lose its answer), and nothing more.
  std::vector<Bytes> firsts(clients.size());
  {
    std::vector<std::thread> readers;
    for (size_t i = 0; i < clients.size(); ++i) {
      readers.emplace_back([&, i] { firsts[i] = clients[i]->Read(60000); });
    }
    for (auto& t : readers) t.join();
  }
  int refused = 0;
  int answering = 0;
  for (const Bytes& first : firsts) {
    if (first.size() >= 28 && first[2] == Pdu::kFault &&
        FaultStatus(first) == kNcaServerTooBusy) {
      ++refused;
    } else if (first.size() >= 16 && first[2] == Pdu::kResponse) {
      ++answering;
    }
  }
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(answering, 2);
  // Nobody reads further: the server gives up the answers, every connection ends (the refused
  // ones as idle), and the whole budget is back.
  EXPECT_TRUE(WaitFor([&] {
    const RpcServerStats s = server_->Stats();
    return s.connections == 0 && s.bytesInFlight == 0;
  }, 60s));
  for (auto& c : clients) {
    const int64_t rest = c->ReadUntilClosed(5000);
    EXPECT_GE(rest, 0);
    EXPECT_LT(rest, kAnswer);
  }
  const RpcServerStats stats = server_->Stats();
  EXPECT_LE(stats.peakBytesInFlight, options.maxBytesInFlight);
  EXPECT_GE(stats.peakBytesInFlight, 2u * kAnswer);
  if (kResidentMeaningful) {
    EXPECT_LE(PeakResident(), before + options.maxBytesInFlight + 48 * kMiB)
        << "resident before: " << before;
  }
  EXPECT_EQ(Ping(), kRpcOk);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc
