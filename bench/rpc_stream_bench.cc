// Streams a 1 MiB out array per call through the RPC runtime over loopback TCP, and, as the anchor,
// copies the same bytes over a plain loopback TCP connection; prints the ratio of the two.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"

namespace {

using namespace QUARLO::Veldra::Platform::Rpc;

constexpr int32_t kBlock = 1 << 20;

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

void BM_RpcStream1MiB(benchmark::State& state) {
  RpcServerOptions o;
  o.tcpBindAddress = "127.0.0.1";
  RpcServer server(o);
  auto iface = std::make_shared<RpcServerInterface>(StreamSpec());
  iface->Handle(0, [](std::vector<RpcValue>& p, RpcValue& r) {
    const size_t n = std::min(p[1].bytes.size(), Source().size());
    std::memcpy(p[1].bytes.data(), Source().data(), n);
    r.number = 1;
  });
  if (server.UseProtseqEp("ncacn_ip_tcp", kRpcListenMaxCallsDefault, "0") != kRpcOk ||
      server.RegisterIfEx(iface, kRpcIfAutolisten, kRpcListenMaxCallsDefault) != kRpcOk) {
    state.SkipWithError("server did not start");
    return;
  }
  RpcBindingHandle b;
  (void)RpcBindingFromStringBinding(
      "ncacn_ip_tcp:127.0.0.1[" + std::to_string(server.TcpPort()) + "]", &b);
  std::vector<RpcValue> args(3);
  for (auto _ : state) {
    args[0].number = kBlock;
    args[2].number = 0;
    if (RpcCall(b, StreamSpec(), 0, args).number != 1 || args[1].bytes.size() != kBlock) {
      state.SkipWithError("short answer");
      break;
    }
    benchmark::DoNotOptimize(args[1].bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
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

void BM_TcpCopy1MiB(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::thread serverThread([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint32_t want = 0;
    while (ReadAll(c, reinterpret_cast<uint8_t*>(&want), sizeof want) &&
           WriteAll(c, Source().data(), std::min<size_t>(want, Source().size()))) {
    }
    ::close(c);
  });
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> buffer(kBlock);
  for (auto _ : state) {
    const uint32_t want = kBlock;
    if (!WriteAll(fd, reinterpret_cast<const uint8_t*>(&want), sizeof want) ||
        !ReadAll(fd, buffer.data(), buffer.size())) {
      state.SkipWithError("copy failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
  ::close(fd);
  serverThread.join();
  ::close(listener);
}

BENCHMARK(BM_RpcStream1MiB)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TcpCopy1MiB)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Prints ratio= RPC stream throughput over the plain copy's (above 1: the RPC stream is faster),
// from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration)
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    auto rpc = times_.find("BM_RpcStream1MiB");
    auto tcp = times_.find("BM_TcpCopy1MiB");
    if (rpc != times_.end() && tcp != times_.end() && rpc->second > 0) {
      std::printf("rpc stream vs plain tcp copy (1 MiB): ratio=%.2f\n", tcp->second / rpc->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
