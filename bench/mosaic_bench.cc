// Mosaic requests of a service definition beside GDAL on the same rasters in the same run.
//
// Case 1: a 1024 x 1024 area over twelve overlapping three-band scenes (one spatial reference), on
// the area's pixel grid (grid) or each moved by a fraction of a pixel (shifted_grid).
// Ours: the mosaic engine (the store selects and orders the items by the Center method, each is
// read through the orthorectification plug-in, laid down clipped to its footprint). GDAL: GDALWarp
// of a VRT of the same rasters, in the same order (the VRT lists them as the Center method lays
// them down: the item nearest the area's centre last, on top), with the approximate transformer at
// 0.125 pixel and the same resampling; for the shifted grid, GDALWarp of the rasters themselves in
// that order (a VRT would first move them onto its own pixel grid). One thread each. GDAL warps
// every source under the area, while the store selects only the items that show; that is the work
// each side does for the same image.
//
// Case 2: 10, 30 and 100 single-band scenes stacked under one 512 x 512 area. The store's
// selection stops once the area is covered, so our time should stay flat while GDAL's grows with
// every source; after the 100-scene case both series are printed (time per request relative to
// the 10-scene stack).
//
// The scenes are textured (every pixel of every band its own value, each scene its own pattern),
// so that a pixel taken from another scene or resampled otherwise shows. Both sides' first
// images are compared pixel by pixel: differing_pixels counts the pixels where any band differs.
// The sides alternate request by request after one untimed warm-up request each
// (bench/paired_runs.h), each request timed in its thread's processor time (both sides work on
// the calling thread alone; a loaded machine's waits are no work of either); ratio= ours / GDAL
// throughput in requests per second (above 1: we are faster).
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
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
namespace Bench = QUARLO::Veldra::Bench;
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
  std::vector<std::pair<double, double>> centres;  // of each raster's footprint
  std::string definition;
  std::unique_ptr<MosaicService> service;
  std::unique_ptr<MosaicContext> context;
  // GDAL's sources by area: the rasters in the order laid down (a VRT of them, or each open).
  std::map<std::string, std::vector<GDALDatasetH>> sources;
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

// The texture of scene `scene`: band b at column x, row y.
std::function<double(int, int, int)> Texture(int scene) {
  return [scene](int b, int x, int y) {
    return static_cast<double>((x * 7 + y * 13 + (x * y) % 29 + b * 61 + scene * 37) % 251 + 1);
  };
}

// Case 1's rasters: a 4 x 3 grid of 320 x 400 scenes, 3 bands, overlapping by 60 m and 500 m; on
// the area's pixel grid, or (shifted) moved by a fraction of a pixel each, so that every output
// pixel is resampled.
std::vector<Testing::RasterSpec> GridRasters(const std::string& dir, bool shifted) {
  std::vector<Testing::RasterSpec> specs;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) {
      Testing::RasterSpec spec;
      spec.path = dir + (shifted ? "/shifted_" : "/grid_") + std::to_string(j) + "_" +
                  std::to_string(i) + ".tif";
      spec.columns = 320;
      spec.rows = 400;
      spec.bands = 3;
      const double dx = shifted ? 3.7 + 0.9 * i : 0, dy = shifted ? 6.1 - 1.3 * j : 0;
      const double gt[6] = {kX0 + i * 2600.0 - 300 + dx, kPixel, 0,
                            kY0 + 300 - j * 3500.0 + dy, 0,      -kPixel};
      std::copy(gt, gt + 6, spec.geoTransform);
      spec.srs = kSrs;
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
    // Each scene at a place of its own (no two equally far from the area's centre).
    const double gt[6] = {kX0 - 400 - (k % 10) * 10.0,    kPixel, 0,
                          kY0 + 400 + (k / 10) * 7.0 + 3, 0,      -kPixel};
    std::copy(gt, gt + 6, spec.geoTransform);
    spec.srs = kSrs;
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
    spec.texture = Texture(static_cast<int>(f.rasters.size()));
    if (!Testing::WriteRaster(spec, &f.error)) break;
    f.rasters.push_back(spec.path);
    f.centres.emplace_back(spec.geoTransform[0] + spec.columns * spec.geoTransform[1] / 2,
                           spec.geoTransform[3] + spec.rows * spec.geoTransform[5] / 2);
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
  return f;
}

struct Area {
  double xMin, yMin, xMax, yMax;
  int side;
  const char* name;
};

// GDAL's side of an area: the fixture's rasters in the order the Center method lays them down for
// the area (farthest from its centre first, the nearest last and so on top), kept open: a VRT of
// them, or (each) the rasters themselves, warped one after the other (a VRT places its sources on
// its own pixel grid, moving rasters that lie off it by a fraction of a pixel). Empty on failure.
const std::vector<GDALDatasetH>& SourcesFor(Fixture& f, const Area& a, bool each) {
  std::vector<GDALDatasetH>& sources = f.sources[a.name];
  if (!sources.empty()) return sources;
  const double cx = (a.xMin + a.xMax) / 2, cy = (a.yMin + a.yMax) / 2;
  std::vector<std::pair<double, size_t>> order;
  for (size_t i = 0; i < f.rasters.size(); ++i) {
    order.emplace_back(-std::hypot(f.centres[i].first - cx, f.centres[i].second - cy), i);
  }
  std::sort(order.begin(), order.end());
  std::vector<const char*> paths;
  for (const auto& [distance, i] : order) paths.push_back(f.rasters[i].c_str());
  if (each) {
    for (const char* path : paths) {
      GDALDatasetH opened = GDALOpen(path, GA_ReadOnly);
      if (opened == nullptr) {
        for (GDALDatasetH s : sources) GDALClose(s);
        sources.clear();
        break;
      }
      sources.push_back(opened);
    }
    return sources;
  }
  GDALBuildVRTOptions* options = GDALBuildVRTOptionsNew(nullptr, nullptr);
  const std::string path = TheWorld().dir + "/" + a.name + ".vrt";
  GDALDatasetH vrt = GDALBuildVRT(path.c_str(), static_cast<int>(paths.size()), nullptr,
                                  paths.data(), options, nullptr);
  GDALBuildVRTOptionsFree(options);
  if (vrt != nullptr) sources.push_back(vrt);
  return sources;
}

// One image from GDAL: GDALWarp of the sources into a MEM raster, approximate transformer at
// 0.125 px; its pixels (bands side by side) into *pixels when given.
bool GdalImage(const std::vector<GDALDatasetH>& sources, const Area& a, const char* resampling,
               int bands, std::vector<unsigned char>* pixels = nullptr) {
  GDALDatasetH dst =
      GDALCreate(GDALGetDriverByName("MEM"), "", a.side, a.side, bands, GDT_Byte, nullptr);
  const double pixel = (a.xMax - a.xMin) / a.side;
  double gt[6] = {a.xMin, pixel, 0, a.yMax, 0, -pixel};
  GDALSetGeoTransform(dst, gt);
  GDALSetProjection(dst, GDALGetProjectionRef(sources.front()));
  const char* args[] = {"-r", resampling, "-et", "0.125", "-wo", "NUM_THREADS=1", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
  int usage = 0;
  std::vector<GDALDatasetH> from = sources;
  GDALDatasetH out =
      GDALWarp(nullptr, dst, static_cast<int>(from.size()), from.data(), options, &usage);
  GDALWarpAppOptionsFree(options);
  bool good = out != nullptr && usage == 0;
  if (good && pixels != nullptr) {
    pixels->resize(static_cast<size_t>(a.side) * a.side * bands);
    good = GDALDatasetRasterIO(dst, GF_Read, 0, 0, a.side, a.side, pixels->data(), a.side, a.side,
                               GDT_Byte, bands, nullptr, bands, a.side * bands, 1) == CE_None;
  }
  GDALClose(dst);
  return good;
}

// One image of ours; its pixels into *pixels when given.
bool OurImage(Fixture& f, const Area& a, const char* resampling,
              std::vector<unsigned char>* pixels = nullptr) {
  MosaicContext& c = *f.context;
  bool good =
      c.ApplyProperties(std::string("<ImageServiceProperties><MosaicMethod>Center</MosaicMethod>"
                                    "<SamplingMethod>") +
                        resampling + "</SamplingMethod></ImageServiceProperties>") == 1 &&
      c.SetAoi(a.xMin, a.yMin, a.xMax, a.yMax, a.side, a.side) == 1 && c.ExtractAoi() == 1;
  if (good && pixels != nullptr) {
    pixels->clear();
    for (int32_t position = 0;;) {
      int32_t length = 1 << 20;
      const auto* block = static_cast<const unsigned char*>(c.GetImageBlock(position, length));
      if (block == nullptr) break;
      pixels->insert(pixels->end(), block, block + length);
      position += length;
    }
  }
  if (!good) std::fprintf(stderr, "%s\n", c.GetStatus().ToTextString().c_str());
  return c.DoneWithImage(1) == 1 && good;
}

// The pixels (of `bands` samples each) where the two images differ; all of them when their sizes
// differ.
int64_t DifferingPixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                        int bands) {
  if (a.size() != b.size()) return static_cast<int64_t>(std::max(a.size(), b.size()) / bands);
  int64_t differing = 0;
  for (size_t p = 0; p < a.size(); p += bands) {
    differing += std::memcmp(a.data() + p, b.data() + p, static_cast<size_t>(bands)) != 0;
  }
  return differing;
}

std::map<std::string, double> gdalRates;
std::map<std::string, double> ourRates;

// Compares the first images of both sides, then times requests one by one, the sides alternating
// (bench/paired_runs.h); the rates are those of each side's median request.
void Measure(benchmark::State& state, Fixture& f, const Area& a, const char* gdalResampling,
             const char* ourResampling, int bands, int rounds, bool each = false) {
  const std::vector<GDALDatasetH>& vrt = SourcesFor(f, a, each);
  if (vrt.empty()) return state.SkipWithError("GDAL's sources could not be opened");
  std::vector<unsigned char> gdalPixels, ourPixels;
  if (!GdalImage(vrt, a, gdalResampling, bands, &gdalPixels) ||
      !OurImage(f, a, ourResampling, &ourPixels)) {
    return state.SkipWithError("the first request failed");
  }
  const int64_t differing = DifferingPixels(ourPixels, gdalPixels, bands);
  const auto timed = [](auto make) {
    return [make] {
      bool good = true;
      const double seconds = Bench::SecondsOf([&] { good = make(); });
      return good ? seconds : -1.0;
    };
  };
  for (auto _ : state) {
    const Bench::PairedTimes times =
        Bench::RunPaired(rounds, timed([&] { return OurImage(f, a, ourResampling); }),
                         timed([&] { return GdalImage(vrt, a, gdalResampling, bands); }));
    Bench::ReportPaired(state, times, 1.0, "requests/s");
    if (!times.failed) {
      ourRates[a.name] = 1.0 / Bench::PairedTimes::Median(times.ours);
      gdalRates[a.name] = 1.0 / Bench::PairedTimes::Median(times.anchor);
    }
  }
  state.counters["differing_pixels"] = static_cast<double>(differing);
}

void BM_Grid(benchmark::State& state, const char* resampling, const char* method, bool shifted) {
  const char* name = shifted ? "shifted" : "grid";
  Fixture& f = FixtureOf(name, GridRasters(TheWorld().dir, shifted), 3);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  const Area area{kX0, kY0 - kArea * kPixel, kX0 + kArea * kPixel, kY0, kArea, name};
  Measure(state, f, area, resampling, method, 3, Bench::Rounds(9), shifted);
}

void BM_Stack(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = "stack" + std::to_string(n);
  Fixture& f = FixtureOf(name, StackRasters(TheWorld().dir, n), 1);
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  static std::map<int, std::string> names;
  names[n] = name;
  const Area area{kX0,        kY0 - kStackSide * kPixel, kX0 + kStackSide * kPixel, kY0,
                  kStackSide, names[n].c_str()};
  // Requests of the stacks take about a millisecond: more of them give a steady median.
  Measure(state, f, area, "near", "Nearest", 1, Bench::Rounds(9) * 5);
  if (n != 100 || ourRates["stack10"] <= 0 || gdalRates["stack10"] <= 0) return;
  // Both series: time per request relative to the 10-scene stack.
  std::printf("stack series (time per request / time at 10 scenes):");
  for (const char* side : {"ours", "GDAL"}) {
    std::map<std::string, double>& rates = side[0] == 'o' ? ourRates : gdalRates;
    std::printf("  %s", side);
    for (int k : {10, 30, 100}) {
      std::printf(" %d=%.2f", k, rates["stack10"] / rates["stack" + std::to_string(k)]);
    }
  }
  std::printf("\n");
}

}  // namespace

BENCHMARK_CAPTURE(BM_Grid, near, "near", "Nearest", false)
    ->Name("Mosaic/grid/nearest")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Grid, bilinear, "bilinear", "Bilinear", false)
    ->Name("Mosaic/grid/bilinear")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Grid, shifted_near, "near", "Nearest", true)
    ->Name("Mosaic/shifted_grid/nearest")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Grid, shifted_bilinear, "bilinear", "Bilinear", true)
    ->Name("Mosaic/shifted_grid/bilinear")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_Stack)
    ->Name("Mosaic/stack")
    ->ArgName("scenes")
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// Each case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
