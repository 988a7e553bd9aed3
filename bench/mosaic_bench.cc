// Mosaic requests of a service definition beside GDAL on the same rasters in the same run.
//
// Case 1: a 1024 x 1024 area over about 12 overlapping three-band scenes (one spatial reference).
// Ours: the mosaic engine (the store selects and orders the items, each is read through the
// orthorectification plug-in, laid down clipped to its footprint). GDAL: GDALWarp of a VRT of the
// same rasters with the approximate transformer at 0.125 pixel and the same resampling. One thread
// each. Note: GDAL warps every source under the area, while the store selects only the items
// that show; that is the work each side does for the same image.
//
// Case 2: 10, 30 and 100 single-band scenes stacked under one 512 x 512 area. The store's
// selection stops once the area is covered, so our time should stay flat while GDAL's grows with
// every source.
//
// Each side's requests per second (of its median request) are counters, and each benchmark prints
// ratio= ours / GDAL (above 1 = we are faster). The sides are interleaved in rounds of five
// requests (GDAL's, then ours); each runs one untimed warm-up request first.
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/tests/definition_builder.h"

namespace {

// Both sides share this process's heap. With glibc's dynamic thresholds a side's large buffers
// could come back to it as fresh pages or as warm ones depending on what the other side freed
// last (GDAL's warp ran several times slower after the mosaic engine's requests). Fixed
// thresholds and no trimming, set before any benchmark runs, give every side warm buffers.
[[maybe_unused]] const bool kSteadyHeap = [] {
  (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return true;
}();

namespace fs = std::filesystem;
using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Global::Status;
using QUARLO::Veldra::Mosaic::MosaicContext;
using QUARLO::Veldra::Mosaic::MosaicEngine;
using QUARLO::Veldra::Mosaic::MosaicService;
namespace Testing = QUARLO::Veldra::MosaicTesting;

constexpr double kX0 = 400000, kY0 = 5000000, kPixel = 10;
constexpr int kArea = 1024;      // case 1: output side
constexpr int kStackSide = 512;  // case 2: output side
const char* const kSrs = "EPSG:32633";
// Rounds of requests timed per benchmark (see Measure); $VELDRA_BENCH_ITERATIONS changes it (for
// profiling).
const int kRounds = [] {
  const char* text = std::getenv("VELDRA_BENCH_ITERATIONS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 4;
}();

class Host : public QUARLO::Veldra::ServiceCore::ContextHost {
 public:
  void RecordExtraction(uint64_t) override {}
  std::vector<std::string> GetAllowedRoots() override { return roots; }
  uint64_t GetMaxImagePixels() override { return uint64_t{1} << 26; }
  std::vector<std::string> roots;
};

// One service and its rasters, with both sides ready to serve the area.
struct Fixture {
  std::vector<std::string> rasters;
  std::string definition;
  std::unique_ptr<MosaicService> service;
  std::unique_ptr<MosaicContext> context;
  GDALDatasetH vrt = nullptr;
  std::string error;
};

struct World {
  std::string dir;
  MosaicEngine engine;
  Host host;
  std::map<std::string, Fixture> fixtures;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    char pattern[] = "/tmp/veldra-mosaic-bench-XXXXXX";
    w->dir = fs::canonical(mkdtemp(pattern)).string();
    setenv("VELDRA_REGISTRY", (w->dir + "/registry.db").c_str(), 1);
    setenv("TMPDIR", w->dir.c_str(), 1);
    std::string error;
    if (!Testing::InstallTemplates(w->dir + "/home", &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    const char* build = std::getenv("VELDRA_BUILD_DIR");
    NameValueMap settings;
    settings["ProcessFolder"] =
        (build != nullptr ? fs::path(build)
                          : fs::canonical("/proc/self/exe").parent_path().parent_path()) /
        "lib";
    w->engine.Configure(settings);
    w->host.roots = {w->dir};
    GDALAllRegister();
    CPLSetConfigOption("GDAL_NUM_THREADS", "1");
    return w;
  }();
  return *world;
}

// Case 1's rasters: a 4 x 3 grid of 320 x 400 scenes, 3 bands, overlapping by 60 m and 500 m.
std::vector<Testing::RasterSpec> GridRasters(const std::string& dir) {
  std::vector<Testing::RasterSpec> specs;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) {
      Testing::RasterSpec spec;
      spec.path = dir + "/grid_" + std::to_string(j) + "_" + std::to_string(i) + ".tif";
      spec.columns = 320;
      spec.rows = 400;
      spec.bands = 3;
      const double gt[6] = {kX0 + i * 2600.0 - 300, kPixel, 0, kY0 + 300 - j * 3500.0, 0, -kPixel};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = kSrs;
      spec.value = 20 + 15 * (j * 4 + i);
      specs.push_back(spec);
    }
  }
  return specs;
}

// Case 2's rasters: n scenes of 600 x 600 under the same 512 x 512 area, shifted a little.
std::vector<Testing::RasterSpec> StackRasters(const std::string& dir, int n) {
  std::vector<Testing::RasterSpec> specs;
  for (int k = 0; k < n; ++k) {
    Testing::RasterSpec spec;
    spec.path = dir + "/stack" + std::to_string(n) + "_" + std::to_string(k) + ".tif";
    spec.columns = spec.rows = 600;
    const double gt[6] = {kX0 - 400 - (k % 7) * 10.0, kPixel, 0,
                          kY0 + 400 + (k % 5) * 10.0, 0,      -kPixel};
    std::copy(gt, gt + 6, spec.geoTransform);
    spec.srs = kSrs;
    spec.value = 1 + k;
    specs.push_back(spec);
  }
  return specs;
}

Fixture& FixtureOf(const std::string& name, const std::vector<Testing::RasterSpec>& specs,
                   int bands) {
  World& w = TheWorld();
  auto found = w.fixtures.find(name);
  if (found != w.fixtures.end()) return found->second;
  Fixture& f = w.fixtures[name];
  const std::string folder = w.dir + "/" + name;
  fs::create_directories(folder);
  for (Testing::RasterSpec spec : specs) {
    if (!Testing::WriteRaster(spec, &f.error)) break;
    f.rasters.push_back(spec.path);
  }
  Testing::DefinitionBuilder builder;
  if (f.error.empty() && builder.Create(folder, name, kSrs, bands, "U8", &f.error) &&
      builder.AddRasters(f.rasters, "Raster", {}, &f.error) && builder.Finish(&f.error)) {
    f.definition = builder.DefinitionPath();
  }
  if (!f.definition.empty()) {
    Status status;
    f.service.reset(static_cast<MosaicService*>(w.engine.Load(f.definition, w.host.roots, status)));
    if (!f.service) f.error = status.ToTextString();
  }
  if (f.service) {
    Status status;
    f.context.reset(
        static_cast<MosaicContext*>(f.service->NewContext("bench", nullptr, &w.host, status)));
  }
  // GDAL's side: a VRT of the same rasters, kept open.
  std::vector<const char*> paths;
  for (const std::string& p : f.rasters) paths.push_back(p.c_str());
  GDALBuildVRTOptions* options = GDALBuildVRTOptionsNew(nullptr, nullptr);
  f.vrt = GDALBuildVRT((folder + "/all.vrt").c_str(), static_cast<int>(paths.size()), nullptr,
                       paths.data(), options, nullptr);
  GDALBuildVRTOptionsFree(options);
  if (f.vrt == nullptr && f.error.empty()) f.error = "the VRT could not be built";
  return f;
}

struct Area {
  double xMin, yMin, xMax, yMax;
  int side;
};

// One image from GDAL: GDALWarp of the VRT into a MEM raster, approximate transformer at 0.125 px.
bool GdalImage(Fixture& f, const Area& a, const char* resampling, int bands) {
  GDALDatasetH dst =
      GDALCreate(GDALGetDriverByName("MEM"), "", a.side, a.side, bands, GDT_Byte, nullptr);
  const double pixel = (a.xMax - a.xMin) / a.side;
  double gt[6] = {a.xMin, pixel, 0, a.yMax, 0, -pixel};
  GDALSetGeoTransform(dst, gt);
  GDALSetProjection(dst, GDALGetProjectionRef(f.vrt));
  const char* args[] = {"-r", resampling, "-et", "0.125", "-wo", "NUM_THREADS=1", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
  int usage = 0;
  GDALDatasetH src = f.vrt;
  GDALDatasetH out = GDALWarp(nullptr, dst, 1, &src, options, &usage);
  GDALWarpAppOptionsFree(options);
  GDALClose(dst);
  return out != nullptr && usage == 0;
}

bool OurImage(Fixture& f, const Area& a, const char* resampling) {
  MosaicContext& c = *f.context;
  return c.ApplyProperties(std::string("<ImageServiceProperties><MosaicMethod>Center</MosaicMethod>"
                                       "<SamplingMethod>") +
                           resampling + "</SamplingMethod></ImageServiceProperties>") == 1 &&
         c.SetAoi(a.xMin, a.yMin, a.xMax, a.yMax, a.side, a.side) == 1 && c.ExtractAoi() == 1 &&
         c.DoneWithImage(1) == 1;
}

std::map<std::string, double> gdalRates;
std::map<std::string, double> ourRates;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Requests are timed one by one in rounds: five of GDAL's, then five of ours, per iteration; the
// rates are those of the median request of each side, so neither a request slowed by another
// process on the machine nor the first request after the other side's (whose buffers the heap
// may have given back) moves them. One untimed warm-up request of each side first.
constexpr int kRound = 5;

template <typename Gdal, typename Ours>
void Measure(benchmark::State& state, const std::string& key, Gdal gdal, Ours ours) {
  if (!gdal() || !ours()) {
    state.SkipWithError("the first request failed");
    return;
  }
  std::vector<double> gdalSeconds, ourSeconds;
  const auto timed = [](auto& make, std::vector<double>& seconds) {
    for (int k = 0; k < kRound; ++k) {
      const auto start = std::chrono::steady_clock::now();
      if (!make()) return false;
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return true;
  };
  for (auto _ : state) {
    if (!timed(gdal, gdalSeconds) || !timed(ours, ourSeconds)) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  gdalRates[key] = 1.0 / Median(gdalSeconds);
  ourRates[key] = 1.0 / Median(ourSeconds);
  const double ratio = ourRates[key] / gdalRates[key];
  state.counters["GDAL requests/s"] = gdalRates[key];
  state.counters["our requests/s"] = ourRates[key];
  state.counters["ratio"] = ratio;
  std::printf("%s: ratio=%.2f (ours %.2f requests/s, GDAL %.2f requests/s)\n", key.c_str(), ratio,
              ourRates[key], gdalRates[key]);
}

const Area kGridArea{kX0, kY0 - kArea* kPixel, kX0 + kArea* kPixel, kY0, kArea};
const Area kStackArea{kX0, kY0 - kStackSide* kPixel, kX0 + kStackSide* kPixel, kY0, kStackSide};

void BM_Grid(benchmark::State& state, const char* resampling, const char* method) {
  Fixture& f = FixtureOf("grid", GridRasters(TheWorld().dir), 3);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  Measure(
      state, std::string("grid ") + resampling,
      [&] { return GdalImage(f, kGridArea, resampling, 3); },
      [&] { return OurImage(f, kGridArea, method); });
}

void BM_Stack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Fixture& f = FixtureOf("stack" + std::to_string(n), StackRasters(TheWorld().dir, n), 1);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  Measure(
      state, "stack " + std::to_string(n), [&] { return GdalImage(f, kStackArea, "near", 1); },
      [&] { return OurImage(f, kStackArea, "Nearest"); });
  if (n != 100 || ourRates["stack 10"] <= 0 || gdalRates["stack 10"] <= 0) return;
  // Both series: time per request relative to the 10-scene stack.
  std::printf("stack series (time per request / time at 10 scenes):");
  for (const char* side : {"ours", "GDAL"}) {
    std::map<std::string, double>& rates = side[0] == 'o' ? ourRates : gdalRates;
    std::printf("  %s", side);
    for (int k : {10, 30, 100}) {
      std::printf(" %d=%.2f", k, rates["stack 10"] / rates["stack " + std::to_string(k)]);
    }
  }
  std::printf("\n");
}

}  // namespace

BENCHMARK_CAPTURE(BM_Grid, near, "near", "Nearest")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Grid, bilinear, "bilinear", "Bilinear")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds)
    ->UseRealTime();
// Requests of the stacks take about a millisecond: more of them give a steady median.
BENCHMARK(BM_Stack)
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRounds * 30)
    ->UseRealTime();
