// One Servora (started with the central server peer as real processes) serving 1, 8 and 64
// clients at once. Every client is a thread with its own connection, connected before anything is
// timed; each round starts all clients together and lasts until the last one is done (wall clock).
// The two sides of a case are interleaved in rounds after one untimed warm-up
// (bench/paired_runs.h), with every thread of both sides (Servora's included) on the same
// processors, and each case prints "<case>: ratio=R (ours X, anchor Y <unit>)":
// - ping: bare calls (Ping) beside plain TCP round trips (one byte asked, one byte answered) on
//   connections set up alike; round trips per second.
// - sessions: whole sessions on a 64 x 64 area (open, area, extract, layout, stream, done, close:
//   seven round trips) beside the same number of round trips of bare calls (Ping) on the same
//   connections; sessions per second. After the rounds one pass of sessions is timed call by call
//   and printed as the breakdown of a session's time.
// - stream: whole sessions fetching a 3 MiB image in 1 MiB blocks beside a plain loopback TCP copy
//   of the same bytes per client (the image as GDAL reads it from the file); megabytes per second.
//   The image each client got is compared with GDAL's read of the file (differing_pixels). With
//   64 clients it also prints Servora's peak resident memory over its idle figure against the
//   bytes of the images in flight.
// - mosaic: the same fetches of a service definition (twelve 3-band scenes under the area,
//   composed per request) beside the stream case's plain image (the cost of composing), with its
//   peak memory as the stream case.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired_runs.h"
#include "mosaic/tests/definition_builder.h"
#include "platform/rpc/transport.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"
#include "tools/veldra-client/provider_client.h"

namespace {

using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::RunPaired;
using QUARLO::Veldra::Bench::SharedProcessors;
using QUARLO::Veldra::Bench::WallSecondsOf;
using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;
using QUARLO::Veldra::E2e::TestSystem;
using QUARLO::Veldra::E2e::WaitFor;
namespace Testing = QUARLO::Veldra::MosaicTesting;
namespace Net = QUARLO::Veldra::Platform::Rpc::Net;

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
  double idleMiB = 0;  // Servora's resident memory when idle, after one fetch of each service
  std::vector<uint8_t> image;  // the large image's pixels as GDAL reads them from its file
};

// A figure of a process's /proc status ("VmHWM:", "VmRSS:") in MiB; -1 when it cannot be read.
double MemoryOf(int pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  }
  return -1;
}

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
    // Stopped (and its folder removed) when the program ends.
    std::atexit([] { TheProvider().system.reset(); });
    const std::string tif =
        p->system->MakeGeoTiff("big.tif", kSide, kSide, 3, false, kOriginX, kOriginY, kPixel);
    p->image = QUARLO::Veldra::TestSupport::GdalReadBytes(tif, 0, 0, kSide, kSide);
    if (p->image.size() != kImageBytes) {
      p->error = "GDAL cannot read the large image";
      return p;
    }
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
    if (p->error.empty()) {
      // Idle as a server is between requests: each service opened and its first image made.
      ProviderClient c("127.0.0.1", std::to_string(p->port));
      std::vector<uint8_t> image;
      ImageLayout layout;
      if (!c.FetchImage("big", kOriginX, kOriginY - kSide * kPixel, kOriginX + kSide * kPixel,
                        kOriginY, kSide, kSide, kBlock, &layout, &image, &p->error) ||
          !c.FetchImage("mosaic", kMosaicX0, kMosaicY0 - kSide * kPixel, kMosaicX0 + kSide * kPixel,
                        kMosaicY0, kSide, kSide, kBlock, &layout, &image, &p->error)) {
        return p;
      }
      p->idleMiB = MemoryOf(p->system->servora.Pid(), "VmRSS:");
    }
    return p;
  }();
  return *provider;
}

// Started on the main thread before any benchmark runs: the programs end with the thread that
// started them.
[[maybe_unused]] const Provider& kStartedEarly = TheProvider();

double ServoraMemory(const char* key) { return MemoryOf(TheProvider().system->servora.Pid(), key); }

// Servora's peak resident size starts again from the present one.
void ResetServoraPeak() {
  std::ofstream("/proc/" + std::to_string(TheProvider().system->servora.Pid()) + "/clear_refs")
      << "5";
}

// ---- The plain TCP anchor: a server that answers each one-byte request with the image's bytes
// (request 1) or with one byte (request 2: a bare round trip).

struct CopyServer {
  int listener = -1;
  int port = 0;
  std::vector<uint8_t> bytes = TheProvider().image;
};

CopyServer& TheCopyServer() {
  static CopyServer* server = [] {
    signal(SIGPIPE, SIG_IGN);
    auto* s = new CopyServer;
    // Sockets set up as the runtime's own (the transport's listen, connect and accept set-up: no
    // delay, the same congestion control), so the sides differ only in what they send.
    Net::Fd listener;
    uint16_t port = 0;
    if (Net::ListenTcp("127.0.0.1", 0, &listener, &port) != QUARLO::Veldra::Platform::Rpc::kRpcOk) {
      return s;
    }
    s->listener = listener.Release();
    s->port = port;
    std::thread([s] {
      for (;;) {
        const int fd = ::accept(s->listener, nullptr, nullptr);
        if (fd < 0) continue;
        Net::SetUpAcceptedTcp(fd);
        std::thread([s, fd] {
          char request = 0;
          while (::recv(fd, &request, 1, MSG_WAITALL) == 1) {
            if (request == 2) {
              if (::send(fd, &request, 1, 0) != 1) break;
              continue;
            }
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

// A connection to the copy server; -1 when it cannot be made.
int ConnectCopyServer() {
  CopyServer& s = TheCopyServer();
  Net::Fd fd;
  if (s.listener < 0 || Net::ConnectTcp("127.0.0.1", static_cast<uint16_t>(s.port), &fd) !=
                            QUARLO::Veldra::Platform::Rpc::kRpcOk) {
    return -1;
  }
  return fd.Release();
}

// ---- Clients: one thread each, connected before the first round.

struct Client {
  std::unique_ptr<ProviderClient> provider;
  int copyFd = -1;
  std::vector<uint8_t> image;  // reused by every fetch of the client
  ImageLayout layout;
  std::string error;
};

// Runs one piece of work on every client at once, each on its own thread; the threads and
// connections live as long as the pool.
class ClientPool {
 public:
  explicit ClientPool(int count) : clients_(count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this, i] { Serve(i); });
  }
  ~ClientPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (Client& c : clients_) {
      if (c.copyFd >= 0) ::close(c.copyFd);
    }
  }
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;

  // Connects every client to Servora (a bare call) and to the copy server; the first failure.
  [[nodiscard]] bool Connect(int port, std::string* error) {
    const bool good = RunOnAll([port](Client& c) {
      c.provider = std::make_unique<ProviderClient>("127.0.0.1", std::to_string(port));
      c.copyFd = ConnectCopyServer();
      if (c.copyFd < 0) c.error = "cannot connect to the copy server";
      return c.copyFd >= 0 && c.provider->Ping(&c.error);
    });
    if (!good) *error = FirstError();
    return good;
  }

  // Wall seconds from the common start until every client ran work, or -1 when one failed.
  double Time(const std::function<bool(Client&)>& work) {
    bool good = true;
    const double seconds = WallSecondsOf([&] { good = RunOnAll(work); });
    if (!good) std::fprintf(stderr, "a client failed: %s\n", FirstError().c_str());
    return good ? seconds : -1;
  }

  [[nodiscard]] int Size() const { return static_cast<int>(clients_.size()); }

 private:
  bool RunOnAll(const std::function<bool(Client&)>& work) {
    std::unique_lock<std::mutex> lock(mutex_);
    work_ = &work;
    pending_ = Size();
    failed_ = false;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [&] { return pending_ == 0; });
    work_ = nullptr;
    return !failed_;
  }

  void Serve(int index) {
    uint64_t seen = 0;
    for (;;) {
      const std::function<bool(Client&)>* work = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        work = work_;
      }
      const bool good = (*work)(clients_[index]);
      std::lock_guard<std::mutex> lock(mutex_);
      if (!good) failed_ = true;
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::string FirstError() const {
    for (const Client& c : clients_) {
      if (!c.error.empty()) return c.error;
    }
    return "unknown";
  }

  std::vector<Client> clients_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<bool(Client&)>* work_ = nullptr;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool failed_ = false;
  bool stopping_ = false;
};

// The pool of a case's client count, made and connected once for the program.
ClientPool* PoolOf(int clients, std::string* error) {
  static std::map<int, std::unique_ptr<ClientPool>> pools;
  std::unique_ptr<ClientPool>& pool = pools[clients];
  if (!pool) {
    pool = std::make_unique<ClientPool>(clients);
    if (!pool->Connect(TheProvider().port, error)) {
      pool.reset();
      return nullptr;
    }
  }
  return pool.get();
}

// A whole session fetching the side x side pixels at the corner of the large image.
bool FetchCorner(Client& c, int side) {
  return c.provider->FetchImage("big", kOriginX, kOriginY - side * kPixel, kOriginX + side * kPixel,
                                kOriginY, side, side, kBlock, &c.layout, &c.image, &c.error);
}

bool FetchMosaic(Client& c) {
  return c.provider->FetchImage("mosaic", kMosaicX0, kMosaicY0 - kSide * kPixel,
                                kMosaicX0 + kSide * kPixel, kMosaicY0, kSide, kSide, kBlock,
                                &c.layout, &c.image, &c.error);
}

// The plain copy of the image's bytes over the client's TCP connection.
bool CopyImage(Client& c) {
  c.image.resize(kImageBytes);
  const char request = 1;
  if (::send(c.copyFd, &request, 1, 0) != 1 ||
      ::recv(c.copyFd, c.image.data(), c.image.size(), MSG_WAITALL) !=
          static_cast<ssize_t>(c.image.size())) {
    c.error = "the plain copy failed";
    return false;
  }
  return true;
}

// A plain round trip: one byte asked, one byte answered.
bool TcpRoundTrip(Client& c) {
  char byte = 2;
  if (::send(c.copyFd, &byte, 1, 0) != 1 || ::recv(c.copyFd, &byte, 1, MSG_WAITALL) != 1) {
    c.error = "the plain round trip failed";
    return false;
  }
  return true;
}

// Repeats one client's work `times` times.
std::function<bool(Client&)> Times(int times, std::function<bool(Client&)> work) {
  return [times, work = std::move(work)](Client& c) {
    for (int i = 0; i < times; ++i) {
      if (!work(c)) return false;
    }
    return true;
  };
}

// Sets up a case: Servora running and the pool of state.range(0) clients connected; null (the
// case skipped with the reason) otherwise.
ClientPool* CaseClients(benchmark::State& state) {
  Provider& p = TheProvider();
  std::string error = p.error;
  ClientPool* pool = error.empty() ? PoolOf(static_cast<int>(state.range(0)), &error) : nullptr;
  if (pool == nullptr) state.SkipWithError(error.c_str());
  return pool;
}

// Keeps the threads of this program (the clients and the plain TCP server) and of Servora on the
// same processors while a case runs: two for one client, four for more. Where the scheduler put
// Servora, a process of its own, against the plain server's threads set the ratio otherwise.
SharedProcessors CaseProcessors(const ClientPool& pool) {
  return SharedProcessors(pool.Size() == 1 ? 2 : 4, {TheProvider().system->servora.Pid()});
}

// Reports Servora's peak resident memory over its idle figure against the images in flight.
void ReportMemory(benchmark::State& state, int clients) {
  const double peak = ServoraMemory("VmHWM:");
  const double overIdle = peak - TheProvider().idleMiB;
  const double inFlight = clients * (kImageBytes / 1048576.0);
  state.counters["peak_over_idle_MiB"] = overIdle;
  state.counters["in_flight_MiB"] = inFlight;
  std::printf(
      "%s, %d clients: Servora peak %.0f MiB, idle %.0f MiB, peak over idle %.0f MiB "
      "for %.0f MiB of images in flight: %.2fx (goal below 2)\n",
      state.range(1) != 0 ? "mosaic" : "stream", clients, peak, TheProvider().idleMiB, overIdle,
      inFlight, overIdle / inFlight);
}

constexpr int kSessionRoundTrips = 7;

void BM_Ping(benchmark::State& state) {
  ClientPool* pool = CaseClients(state);
  if (pool == nullptr) return;
  const SharedProcessors processors = CaseProcessors(*pool);
  const int each = std::max(32, 2048 / pool->Size());
  const auto ping = Times(each, [](Client& c) { return c.provider->Ping(&c.error); });
  const auto tcp = Times(each, TcpRoundTrip);
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(11), [&] { return pool->Time(ping); }, [&] { return pool->Time(tcp); });
    ReportPaired(state, times, static_cast<double>(each) * pool->Size(), "round trips/s");
  }
}

// The calls of a session, timed one by one on every client at once (wall clock of each call).
struct SessionSteps {
  static constexpr const char* kNames[kSessionRoundTrips] = {"open",   "area", "extract", "layout",
                                                             "stream", "done", "close"};
  std::mutex mutex;
  double seconds[kSessionRoundTrips] = {};
  int sessions = 0;
};

bool TimedSession(Client& c, SessionSteps& steps) {
  ProviderClient& p = *c.provider;
  double own[kSessionRoundTrips] = {};
  int step = 0;
  const auto timed = [&](auto call) {
    const auto start = std::chrono::steady_clock::now();
    const bool good = call();
    own[step++] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return good;
  };
  const std::string info =
      "<Veldra><Client><SessionInfo><ApplicationName>veldra-client</ApplicationName>"
      "<MachineName>localhost</MachineName><UserName>client</UserName></SessionInfo></Client>"
      "</Veldra>";
  const bool good =
      timed([&] { return p.OpenSession("big", info, &c.error); }) && timed([&] {
        return p.SetAoi(kOriginX, kOriginY - kSmallSide * kPixel, kOriginX + kSmallSide * kPixel,
                        kOriginY, kSmallSide, kSmallSide, &c.error);
      }) &&
      timed([&] { return p.ExtractAoi(&c.error); }) &&
      timed([&] { return p.GetStreamingProperties(&c.layout, &c.error); }) &&
      timed([&] { return p.StreamImage(c.layout, kBlock, &c.image, &c.error); }) &&
      timed([&] { return p.DoneWithImage(&c.error); }) &&
      timed([&] { return p.CloseSession(&c.error); });
  if (!good) return false;
  std::lock_guard<std::mutex> lock(steps.mutex);
  for (int i = 0; i < kSessionRoundTrips; ++i) steps.seconds[i] += own[i];
  ++steps.sessions;
  return true;
}

// Prints where a session's time goes: the mean wall time of each of its calls, beside the mean of
// a bare round trip timed the same way, with every client calling at once.
void ReportSessionSteps(ClientPool& pool, int each) {
  SessionSteps steps;
  std::mutex mutex;
  double pingSeconds = 0;
  const bool good = pool.Time(Times(each, [&](Client& c) {
    const auto start = std::chrono::steady_clock::now();
    if (!c.provider->Ping(&c.error)) return false;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> lock(mutex);
    pingSeconds += s;
    return TimedSession(c, steps);
  })) >= 0;
  if (!good || steps.sessions == 0) return;
  double total = 0;
  for (double s : steps.seconds) total += s;
  std::printf("sessions, %d clients: %.0f us a session:", pool.Size(),
              total / steps.sessions * 1e6);
  for (int i = 0; i < kSessionRoundTrips; ++i) {
    std::printf(" %s %.0f", SessionSteps::kNames[i], steps.seconds[i] / steps.sessions * 1e6);
  }
  std::printf(" (us each; a bare round trip %.0f us)\n", pingSeconds / steps.sessions * 1e6);
}

void BM_Sessions(benchmark::State& state) {
  ClientPool* pool = CaseClients(state);
  if (pool == nullptr) return;
  const SharedProcessors processors = CaseProcessors(*pool);
  // At least 256 sessions a round, four a client at the least, and 11 rounds: a round of a few
  // milliseconds gave figures that moved by up to 3x from run to run.
  const int each = std::max(4, 256 / pool->Size());
  const auto sessions = Times(each, [](Client& c) { return FetchCorner(c, kSmallSide); });
  const auto bare =
      Times(each * kSessionRoundTrips, [](Client& c) { return c.provider->Ping(&c.error); });
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(11), [&] { return pool->Time(sessions); }, [&] { return pool->Time(bare); });
    ReportPaired(state, times, static_cast<double>(each) * pool->Size(), "sessions/s");
  }
  ReportSessionSteps(*pool, each);
}

// The pixels of the clients' last large images that differ from GDAL's read (all of a client's
// when its image has another size).
int64_t DifferingPixels(ClientPool& pool) {
  int64_t differing = 0;
  (void)pool.Time([&differing](Client& c) {
    const std::vector<uint8_t>& want = TheProvider().image;
    int64_t own = 0;
    if (c.image.size() != want.size()) {
      own = static_cast<int64_t>(want.size() / 3);
    } else {
      for (size_t p = 0; p < want.size(); p += 3) own += std::memcmp(&c.image[p], &want[p], 3) != 0;
    }
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    differing += own;
    return true;
  });
  return differing;
}

// state.range(1): 0 the large image, 1 the mosaic (beside the large image).
void BM_Stream(benchmark::State& state) {
  ClientPool* pool = CaseClients(state);
  if (pool == nullptr) return;
  const SharedProcessors processors = CaseProcessors(*pool);
  const bool mosaic = state.range(1) != 0;
  // At least 64 images a round, four a client at the least: rounds of 16 images at one client
  // (some 20 ms) gave figures that moved by 2x from run to run on a loaded machine.
  const int each = std::max(4, 64 / pool->Size());
  const auto ours = Times(
      each, mosaic ? std::function<bool(Client&)>(FetchMosaic)
                   : [](Client& c) { return FetchCorner(c, kSide); });
  const auto anchor = Times(
      each, mosaic ? std::function<bool(Client&)>([](Client& c) { return FetchCorner(c, kSide); })
                   : CopyImage);
  for (auto _ : state) {
    ResetServoraPeak();
    const PairedTimes times = RunPaired(
        Rounds(5), [&] { return pool->Time(ours); }, [&] { return pool->Time(anchor); });
    ReportPaired(state, times, each * pool->Size() * (kImageBytes / 1e6), "MB/s");
    if (pool->Size() == 64 && !times.failed) ReportMemory(state, pool->Size());
  }
  if (!mosaic) {
    // Each client's last fetch was ours in odd round counts, the plain copy's otherwise: fetch
    // once.
    (void)pool->Time([](Client& c) { return FetchCorner(c, kSide); });
    state.counters["differing_pixels"] = static_cast<double>(DifferingPixels(*pool));
  }
}

void Clients(benchmark::internal::Benchmark* b, int image) {
  b->ArgNames({"clients", "mosaic"});
  for (int clients : {1, 8, 64}) b->Args({clients, image});
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

// Streaming first: its peak at 64 clients is measured over the idle figure of a fresh Servora, and
// memory a case leaves in Servora's heaps counts in the peak of the cases after it.
BENCHMARK(BM_Stream)->Apply([](auto* b) { Clients(b, 0); }) -> Name("Provider/stream");
BENCHMARK(BM_Stream)->Apply([](auto* b) { Clients(b, 1); }) -> Name("Provider/mosaic");
BENCHMARK(BM_Ping)->Apply([](auto* b) { Clients(b, 0); }) -> Name("Provider/ping");
BENCHMARK(BM_Sessions)->Apply([](auto* b) { Clients(b, 0); }) -> Name("Provider/sessions");

// Each case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
