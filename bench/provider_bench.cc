// One Servora (started with the central server peer as real processes) serving 1, 8 and 64
// concurrent clients: whole sessions per second on a small area, and megabytes per second streamed
// for a 3 MiB image; beside it, the same bytes copied over a plain loopback TCP connection.
// The mosaic case streams 3 MiB images of a service definition (twelve 3-band scenes under the
// area, composed per request) to the same clients and prints its rate against the plain streaming
// case's of the same run (ratio= mosaic / plain, the cost of composing) and Servora's peak
// resident memory over the case.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mosaic/tests/definition_builder.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/network.h"
#include "tools/veldra-client/provider_client.h"

namespace {

using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;
using QUARLO::Veldra::E2e::TestSystem;
using QUARLO::Veldra::E2e::WaitFor;
namespace Testing = QUARLO::Veldra::MosaicTesting;

constexpr double kOriginX = 500000.0;
constexpr double kOriginY = 5000000.0;
constexpr double kPixel = 10.0;
constexpr int kSide = 1024;            // the large image: 1024 x 1024 x 3 bytes = 3 MiB
constexpr int kSmallSide = 64;         // a session's area: 64 x 64 x 3 bytes = 12 KiB
constexpr uint32_t kBlock = 1u << 20;  // streamed in blocks of 1 MiB
constexpr size_t kImageBytes = size_t{kSide} * kSide * 3;

// The mosaic service's area: 1024 x 1024 pixels of 10 m over a 4 x 3 grid of scenes.
constexpr double kMosaicX0 = 600000.0;
constexpr double kMosaicY0 = 5100000.0;

// The running system, started once for every benchmark of the program.
struct Provider {
  std::unique_ptr<TestSystem> system;
  int port = 0;
  std::string error;
};

// Twelve 3-band scenes of 400 x 500 pixels, overlapping, each of its own value, under the mosaic
// area; the service definition made from them with the editor's model (its path, or empty with
// the reason).
std::string MakeMosaicService(TestSystem& system, std::string* error) {
  // The editor in this process and Servora share the system's registry.
  setenv("VELDRA_REGISTRY", system.Path("registry.db").c_str(), 1);
  if (!Testing::InstallTemplates(system.Path("home"), error)) return {};
  std::vector<std::string> rasters;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) {
      Testing::RasterSpec spec;
      spec.path =
          system.Path("data/mosaic_" + std::to_string(j) + "_" + std::to_string(i) + ".tif");
      spec.columns = 400;
      spec.rows = 500;
      spec.bands = 3;
      const double gt[6] = {kMosaicX0 - 600 + i * 2800.0, kPixel, 0,
                            kMosaicY0 + 600 - j * 3600.0, 0,      -kPixel};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = "EPSG:32632";
      spec.value = 20 + 15 * (j * 4 + i);
      if (!Testing::WriteRaster(spec, error)) return {};
      rasters.push_back(spec.path);
    }
  }
  Testing::DefinitionBuilder builder;
  if (!builder.Create(system.Path("data"), "Mosaic", "EPSG:32632", 3, "U8", error) ||
      !builder.AddRasters(rasters, "Raster", {}, error) || !builder.Finish(error)) {
    return {};
  }
  return builder.DefinitionPath();
}

Provider& TheProvider() {
  static Provider* provider = [] {
    if (std::getenv("VELDRA_BUILD_DIR") == nullptr)
      setenv("VELDRA_BUILD_DIR", VELDRA_BENCH_BUILD_DIR, 1);
    auto* p = new Provider;
    p->system = std::make_unique<TestSystem>();
    const std::string tif =
        p->system->MakeGeoTiff("big.tif", kSide, kSide, 3, false, kOriginX, kOriginY, kPixel);
    const std::string definition = MakeMosaicService(*p->system, &p->error);
    if (definition.empty()) return p;
    p->port = QUARLO::Veldra::TestSupport::FreeTcpPort();
    p->system->WriteProvidersFile("bench-provider", p->port,
                                  {{"big", tif}, {"mosaic", "VelxDef://" + definition}},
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
          // Ready once the services themselves open sessions, not only once registered.
          if (c.OpenSession("big", "", &e) && c.CloseSession(&e) &&
              c.OpenSession("mosaic", "", &e)) {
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

// The figures of the last run of the mosaic and plain streaming cases by client count, printed
// when the program ends: MB/s, and Servora's resident memory at the mosaic case's start and its
// peak over the case.
struct Rates {
  std::mutex mutex;
  std::map<int, double> plain, mosaic, startMiB, peakMiB;
  ~Rates() {
    for (const auto& [clients, rate] : mosaic) {
      const double anchor = plain.count(clients) != 0 ? plain[clients] : 0.0;
      std::printf(
          "mosaic, %d clients: ratio=%.2f (mosaic %.1f MB/s, plain streaming %.1f MB/s); "
          "Servora resident %.0f MiB at the start, peak %.0f MiB\n",
          clients, anchor > 0 ? rate / anchor : 0.0, rate, anchor, startMiB[clients],
          peakMiB[clients]);
    }
  }
};

Rates& TheRates() {
  static Rates rates;
  return rates;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A figure of Servora's /proc status ("VmHWM:", "VmRSS:") in MiB; -1 when it cannot be read.
double ServoraMemory(const char* key) {
  std::ifstream in("/proc/" + std::to_string(TheProvider().system->servora.Pid()) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  }
  return -1;
}

// Each client fetches the 1024 x 1024 x 3 mosaic of the twelve scenes, a whole session each time.
// Run before the other cases, so that the memory they leave in Servora's heap does not hide the
// mosaic's peak.
void BM_ProviderMosaic3MiB(benchmark::State& state) {
  Provider& p = TheProvider();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  double startMiB = 0;
  if (state.thread_index() == 0) {
    // The peak resident size starts again from the present one.
    std::ofstream("/proc/" + std::to_string(p.system->servora.Pid()) + "/clear_refs") << "5";
    startMiB = ServoraMemory("VmRSS:");
  }
  const auto start = std::chrono::steady_clock::now();
  ProviderClient& client = ThreadClient(p.port);
  std::vector<uint8_t> image;
  ImageLayout layout;
  std::string error;
  for (auto _ : state) {
    if (!client.FetchImage("mosaic", kMosaicX0, kMosaicY0 - kSide * kPixel,
                           kMosaicX0 + kSide * kPixel, kMosaicY0, kSide, kSide, kBlock, &layout,
                           &image, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kImageBytes));
  if (state.thread_index() != 0) return;
  const double peak = ServoraMemory("VmHWM:");
  state.counters["servora_peak_MiB"] = peak;
  std::lock_guard<std::mutex> lock(TheRates().mutex);
  TheRates().mosaic[state.threads()] = static_cast<double>(state.iterations()) * state.threads() *
                                       kImageBytes / 1e6 / Seconds(start);
  TheRates().startMiB[state.threads()] = startMiB;
  TheRates().peakMiB[state.threads()] = peak;
}
BENCHMARK(BM_ProviderMosaic3MiB)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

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

void BM_ProviderStream3MiB(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  FetchCorner(state, kSide);
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(TheRates().mutex);
    TheRates().plain[state.threads()] = static_cast<double>(state.iterations()) * state.threads() *
                                        kImageBytes / 1e6 / Seconds(start);
  }
}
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
