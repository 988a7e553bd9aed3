// Streams a 1 MiB out array per call through the RPC runtime over loopback TCP beside, as the
// anchor, the same bytes copied over a plain loopback TCP connection: both servers send from the
// same source bytes without copying them per call (the RPC routine answers with a view of them),
// both clients receive into the same storage (starting on a page), both sides' sockets are set up
// alike. The sides run
// interleaved in rounds of 32 calls after one untimed round each (bench/paired_runs.h), on the wall
// clock (the servers are threads); the case prints "<case>: ratio=R (ours X, anchor Y MiB/s)", RPC
// over plain TCP throughput. For the case's duration every thread of the process is kept on the
// same two processors (SharedProcessors): each side's client and server threads run where the
// other side's ran, as copy bandwidth between processors of a virtual machine differs from pair
// to pair; the runtime's other threads (its listener, idle workers) compete for those two as well.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

#include "bench/paired_runs.h"
#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "platform/rpc/transport.h"

namespace {

using namespace QUARLO::Veldra::Platform::Rpc;
using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::RunPaired;
using QUARLO::Veldra::Bench::SharedProcessors;
using QUARLO::Veldra::Bench::WallSecondsOf;

constexpr int32_t kBlock = 1 << 20;
constexpr int kCallsPerRound = 32;

const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kBlock);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
  }();
  return bytes;
}

const InterfaceSpec& StreamSpec() {
  static const InterfaceSpec spec = [] {
    InterfaceSpec s("StreamBench", "6d1f3c2a-9e8b-4a7d-b5c4-3e2f1a0b9c8d", 1, 0);
    // [in, out] long* size; [out, size_is(*size)] byte buffer; [in] long position
    s.Add(0, "StreamImageBuffer", {InOutLong(), OutBytesSizedByInOutLong(0), InLong()},
          ResultKind::kBoolean);
    return s;
  }();
  return spec;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// The plain side: a thread that answers each 4-byte request with that many source bytes.
class PlainCopy {
 public:
  // Its sockets are set up as the runtime's own (the transport's listen, connect and accept set-up:
  // no delay, the same congestion control), so the sides differ only in what they send.
  PlainCopy() {
    uint16_t port = 0;
    if (Net::ListenTcp("127.0.0.1", 0, &listener_, &port) != kRpcOk) return;
    server_ = std::thread([this] {
      Net::Fd c(::accept(listener_.Get(), nullptr, nullptr));
      Net::SetUpAcceptedTcp(c.Get());
      uint32_t want = 0;
      while (ReadAll(c.Get(), reinterpret_cast<uint8_t*>(&want), sizeof want) &&
             WriteAll(c.Get(), Source().data(), std::min<size_t>(want, Source().size()))) {
      }
    });
    (void)Net::ConnectTcp("127.0.0.1", port, &fd_);
  }
  ~PlainCopy() {
    fd_.Reset();
    (void)::shutdown(listener_.Get(), SHUT_RDWR);  // an accept still waiting returns
    if (server_.joinable()) server_.join();
  }

  bool Fetch(std::span<uint8_t> buffer) {
    const uint32_t want = kBlock;
    return fd_.Valid() &&
           WriteAll(fd_.Get(), reinterpret_cast<const uint8_t*>(&want), sizeof want) &&
           ReadAll(fd_.Get(), buffer.data(), kBlock);
  }

 private:
  Net::Fd listener_;
  Net::Fd fd_;
  std::thread server_;
};

void BM_Stream1MiB(benchmark::State& state) {
  const SharedProcessors processors;  // first, so that it outlives every thread of the case
  RpcServerOptions o;
  o.tcpBindAddress = "127.0.0.1";
  RpcServer server(o);
  auto iface = std::make_shared<RpcServerInterface>(StreamSpec());
  // The answer is sent from the source bytes themselves, as the plain side sends them.
  iface->Handle(
      0,
      [](std::vector<RpcValue>& p, RpcValue& r) {
        p[1].SendOut(Source(), nullptr);
        r.number = 1;
      },
      OutArrays::kRoutineWrites);
  if (server.UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0") != kRpcOk ||
      server.RegisterIfEx(iface, kRpcIfAutolisten, kRpcListenMaxCallsDefault) != kRpcOk) {
    state.SkipWithError("server did not start");
    return;
  }
  RpcBindingHandle b;
  (void)RpcBindingFromStringBinding(
      "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.TcpPort()) + "]", &b);
  PlainCopy plain;
  // Both clients receive into storage that starts on a page. In storage from the heap (its bytes
  // start 16 bytes into a page) the kernel's copy out of the socket ran at less than half its speed
  // whenever the bytes waiting in the socket lay at the start of their pages, as the plain copy's
  // do (the RPC answer's array lies after its headers): the plain side was measured slower for where
  // its buffer happened to start, not for what it does.
  const std::unique_ptr<uint8_t, decltype(&std::free)> storage(
      static_cast<uint8_t*>(std::aligned_alloc(4096, kBlock)), &std::free);
  if (storage == nullptr) {
    state.SkipWithError("no memory");
    return;
  }
  const std::span<uint8_t> buffer(storage.get(), kBlock);
  std::vector<RpcValue> args(3);
  const auto rpc = [&] {
    bool good = true;
    const double seconds = WallSecondsOf([&] {
      for (int i = 0; i < kCallsPerRound && good; ++i) {
        args[0].number = kBlock;
        args[1].into = buffer;
        args[2].number = 0;
        good = RpcCall(b, StreamSpec(), 0, args).number == 1 && args[1].capacity == kBlock &&
               args[1].bytes.empty();
      }
    });
    return good && std::memcmp(buffer.data(), Source().data(), kBlock) == 0 ? seconds : -1;
  };
  const auto tcp = [&] {
    bool good = true;
    const double seconds = WallSecondsOf([&] {
      for (int i = 0; i < kCallsPerRound && good; ++i) good = plain.Fetch(buffer);
    });
    return good && std::memcmp(buffer.data(), Source().data(), kBlock) == 0 ? seconds : -1;
  };
  for (auto _ : state) {
    const PairedTimes times = RunPaired(Rounds(15), rpc, tcp);
    ReportPaired(state, times, kCallsPerRound * (kBlock / 1048576.0), "MiB/s");
  }
}

}  // namespace

BENCHMARK(BM_Stream1MiB)
    ->Name("RpcStream/1MiB")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
