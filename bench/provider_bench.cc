// One Servora (started with the central server peer as real processes) serving 1, 8 and 64
// concurrent clients: whole sessions per second on a small area, and megabytes per second streamed
// for a 3 MiB image; beside it, the same bytes copied over a plain loopback TCP connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/e2e/system_fixture.h"
#include "tests/support/network.h"
#include "tools/veldra-client/provider_client.h"

namespace {

using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;
using QUARLO::Veldra::E2e::TestSystem;
using QUARLO::Veldra::E2e::WaitFor;

constexpr double kOriginX = 500000.0;
constexpr double kOriginY = 5000000.0;
constexpr double kPixel = 10.0;
constexpr int kSide = 1024;            // the large image: 1024 x 1024 x 3 bytes = 3 MiB
constexpr int kSmallSide = 64;         // a session's area: 64 x 64 x 3 bytes = 12 KiB
constexpr uint32_t kBlock = 1u << 20;  // streamed in blocks of 1 MiB
constexpr size_t kImageBytes = size_t{kSide} * kSide * 3;

// The running system, started once for every benchmark of the program.
struct Provider {
  std::unique_ptr<TestSystem> system;
  int port = 0;
  std::string error;
};

Provider& TheProvider() {
  static Provider* provider = [] {
    if (std::getenv("VELDRA_BUILD_DIR") == nullptr)
      setenv("VELDRA_BUILD_DIR", VELDRA_BENCH_BUILD_DIR, 1);
    auto* p = new Provider;
    p->system = std::make_unique<TestSystem>();
    const std::string tif =
        p->system->MakeGeoTiff("big.tif", kSide, kSide, 3, false, kOriginX, kOriginY, kPixel);
    p->port = QUARLO::Veldra::TestSupport::FreeTcpPort();
    p->system->WriteProvidersFile("bench-provider", p->port, {{"big", tif}},
                                  {{"ManageInterval", "60"},
                                   {"AutoSyncInterval", "0"},
                                   {"CreateLogs", "false"},
                                   {"PowerRating", "1"}});
    if (!p->system->StartCentral({}, &p->error) ||
        !p->system->StartServora(
            {"bench-provider", "127.0.0.1", std::to_string(p->system->CentralPort())}, true,
            &p->error)) {
      return p;
    }
    const bool up = WaitFor(
        [&] {
          ProviderClient c("127.0.0.1", std::to_string(p->port));
          std::string e;
          // Ready once the service itself opens a session, not only once registered.
          if (c.OpenSession("big", "", &e)) {
            (void)c.CloseSession(&e);
            return true;
          }
          return !p->system->servora.Running();
        },
        60000);
    if (!up || !p->system->servora.Running()) p->error = "Servora did not come up";
    // Stopped (and its folder removed) when the program ends.
    std::atexit([] { TheProvider().system.reset(); });
    return p;
  }();
  return *provider;
}

// Started on the main thread before any benchmark runs: the programs end with the thread that
// started them.
[[maybe_unused]] const Provider& kStartedEarly = TheProvider();

ProviderClient& ThreadClient(int port) {
  thread_local std::unique_ptr<ProviderClient> client;
  if (!client) client = std::make_unique<ProviderClient>("127.0.0.1", std::to_string(port));
  return *client;
}

// Whole sessions, one an iteration, each fetching the side x side pixels at the top-left corner
// of the large image.
void FetchCorner(benchmark::State& state, int side) {
  Provider& p = TheProvider();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  ProviderClient& client = ThreadClient(p.port);
  std::vector<uint8_t> image;
  ImageLayout layout;
  std::string error;
  for (auto _ : state) {
    if (!client.FetchImage("big", kOriginX, kOriginY - side * kPixel, kOriginX + side * kPixel,
                           kOriginY, side, side, kBlock, &layout, &image, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * 3);
}

void BM_ProviderSessions(benchmark::State& state) { FetchCorner(state, kSmallSide); }
BENCHMARK(BM_ProviderSessions)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

void BM_ProviderStream3MiB(benchmark::State& state) { FetchCorner(state, kSide); }
BENCHMARK(BM_ProviderStream3MiB)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

// ---- The anchor: a server that answers each one-byte request with the image's bytes.

struct CopyServer {
  int listener = -1;
  int port = 0;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageBytes, 0x5A);
};

CopyServer& TheCopyServer() {
  static CopyServer* server = [] {
    signal(SIGPIPE, SIG_IGN);
    auto* s = new CopyServer;
    s->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(s->listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s->listener, 128);
    ::getsockname(s->listener, reinterpret_cast<sockaddr*>(&a), &size);
    s->port = ntohs(a.sin_port);
    std::thread([s] {
      for (;;) {
        const int fd = ::accept(s->listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread([s, fd] {
          char request = 0;
          while (::recv(fd, &request, 1, MSG_WAITALL) == 1) {
            size_t sent = 0;
            while (sent < s->bytes.size()) {
              const ssize_t n = ::send(fd, s->bytes.data() + sent, s->bytes.size() - sent, 0);
              if (n <= 0) break;
              sent += static_cast<size_t>(n);
            }
          }
          ::close(fd);
        }).detach();
      }
    }).detach();
    return s;
  }();
  return *server;
}

void BM_TcpLoopbackCopy3MiB(benchmark::State& state) {
  CopyServer& s = TheCopyServer();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(s.port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot connect");
    ::close(fd);
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> image(kImageBytes);
  for (auto _ : state) {
    const char request = 1;
    if (::send(fd, &request, 1, 0) != 1 ||
        ::recv(fd, image.data(), image.size(), MSG_WAITALL) != static_cast<ssize_t>(image.size())) {
      state.SkipWithError("copy failed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kImageBytes));
}
BENCHMARK(BM_TcpLoopbackCopy3MiB)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

}  // namespace
