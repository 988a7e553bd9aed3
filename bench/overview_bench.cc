// The whole service at 1/64 of its base resolution, with and without overviews, in one run.
//
// The service: 200 rasters of 128 x 128 pixels of 1 m (tests/e2e/optimised_service.h), made by a
// command script run by VelxCommand with its service overviews (tiles of 256 x 256, levels of 2,
// 4, 8 and 16 m), whose images the derived image generator then makes, as in the optimiser's
// whole-system test. Both sides ask the mosaic engine for the same 35 x 17 image of 64 m pixels
// over the service:
//   ours   - as a client asks: the store picks the overview items whose pixel size range holds
//            64 m;
//   anchor - the same service searched at the base pixel size ("SearchPixelSizes" 1, with
//            "UnrestrictedApplication", under the definition's cap of 400 items), so the image is
//            mosaicked from the 200 base rasters.
// ratio= ours / anchor throughput (requests per second of each side's median request; above 1:
// the overviews are faster). The overview path should be at least 10 times faster. The sides
// alternate request by request after one untimed warm-up request each.
//
// The outside anchor (WholeServiceGdal): GDAL over a VRT of the same 200 rasters with overviews of
// 2 to 64 m made by gdaladdo (bilinear, as the service's overviews are made), warped into the same
// 35 x 17 image at 64 m (nearest, the request's sampling); the overviews are made once, before
// anything is timed, as the service's are. The two images are compared: differing_pixels counts
// the pixels that differ, max_difference the largest difference in value (the overviews of the
// two sides are made by different resamplings of the same smooth surface).
#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal_utils.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/tests/definition_builder.h"
#include "tests/e2e/optimised_service.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace Bench = QUARLO::Veldra::Bench;
namespace Service = QUARLO::Veldra::E2e::OptimisedService;
namespace TestSupport = QUARLO::Veldra::TestSupport;
using QUARLO::Veldra::E2e::TestSystem;
using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Global::Status;
using QUARLO::Veldra::Mosaic::MosaicContext;
using QUARLO::Veldra::Mosaic::MosaicEngine;
using QUARLO::Veldra::Mosaic::MosaicService;

constexpr double kCoarse = 64;
constexpr int kColumns = 35, kRows = 17;

class Host : public QUARLO::Veldra::ServiceCore::ContextHost {
 public:
  void RecordExtraction(uint64_t) override {}
  std::vector<std::string> GetAllowedRoots() override { return roots; }
  uint64_t GetMaxImagePixels() override { return uint64_t{1} << 26; }
  std::vector<std::string> roots;
};

// The service made once, with a context for each side.
struct World {
  std::unique_ptr<TestSystem> system;
  MosaicEngine engine;
  Host host;
  std::unique_ptr<MosaicService> service;
  std::unique_ptr<MosaicContext> overviews, base;
  std::vector<std::string> rasters;
  std::string data;
  std::string error;
};

bool Run(TestSystem& system, const std::string& program, const std::vector<std::string>& arguments,
         std::string* error) {
  const TestSupport::ProgramResult run = TestSupport::RunProgram(
      TestSystem::Program(program), arguments, system.Environment(), 600000);
  if (run.exitCode == 0) return true;
  *error = program + " failed: " + run.output + run.errors;
  return false;
}

World& TheWorld() {
  static World* world = [] {
    auto* w = new World;
    w->system = std::make_unique<TestSystem>();
    TestSystem& system = *w->system;
    for (const std::string& entry : system.Environment()) {
      const size_t equals = entry.find('=');
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    const std::string data = system.Path("data");
    const Service::Paths paths = Service::PathsIn(data);
    std::vector<std::string>& rasters = w->rasters;
    w->data = data;
    const std::string make = data + "/Make.VelxCmd", derive = data + "/Derive.VelxCmd";
    if (!QUARLO::Veldra::MosaicTesting::InstallTemplates(system.Path("home"), &w->error) ||
        !Service::WriteRasters(data + "/rasters", &rasters, &w->error) ||
        !Run(system, "veldra-install", {}, &w->error)) {
      return w;
    }
    TestSupport::WriteText(make, Service::MakeScript(data, data + "/rasters", false));
    TestSupport::WriteText(derive, Service::DeriveScript(paths));
    if (!Run(system, "VelxCommand", {make, "--ExitOnError=True"}, &w->error) ||
        !Run(system, "VelxCommand", {derive, "--ExitOnError=True"}, &w->error)) {
      return w;
    }
    const char* build = std::getenv("VELDRA_BUILD_DIR");
    NameValueMap settings;
    settings["ProcessFolder"] =
        (build != nullptr ? fs::path(build)
                          : fs::canonical("/proc/self/exe").parent_path().parent_path()) /
        "lib";
    w->engine.Configure(settings);
    w->host.roots = {data};
    Status status;
    w->service.reset(
        static_cast<MosaicService*>(w->engine.Load(paths.definition, w->host.roots, status)));
    if (!w->service) {
      w->error = status.ToTextString();
      return w;
    }
    for (auto* context : {&w->overviews, &w->base}) {
      context->reset(
          static_cast<MosaicContext*>(w->service->NewContext("bench", nullptr, &w->host, status)));
      if (!*context) {
        w->error = status.ToTextString();
        return w;
      }
    }
    if (w->base->ApplyProperties(
            "<ImageServiceProperties><SearchPixelSizes>1</SearchPixelSizes>"
            "<UnrestrictedApplication>True</UnrestrictedApplication></ImageServiceProperties>") !=
        1) {
      w->error = "the base side's properties were refused";
    }
    return w;
  }();
  return *world;
}

// One request of the whole service at 64 m; seconds, or -1 when it failed. `items` gets the
// number of items it read, `pixels` the image.
double Request(MosaicContext& context, int* items, std::vector<unsigned char>* pixels = nullptr) {
  double seconds = -1;
  bool ok = false;
  seconds = Bench::WallSecondsOf([&] {
    ok = context.SetAoi(Service::kX0, Service::kY0 - kRows * kCoarse,
                        Service::kX0 + kColumns * kCoarse, Service::kY0, kColumns, kRows) == 1 &&
         context.ExtractAoi() == 1;
  });
  if (ok && items != nullptr) {
    const std::string metadata = context.GetImageMetadata(0, "");
    const size_t at = metadata.find("<RasterCount>");
    *items = at == std::string::npos ? -1 : std::atoi(metadata.c_str() + at + 13);
  }
  if (ok && pixels != nullptr) {
    int32_t length = kColumns * kRows;
    const auto* block = static_cast<const unsigned char*>(context.GetImageBlock(0, length));
    pixels->assign(block, block + (block != nullptr ? length : 0));
  }
  (void)context.DoneWithImage(1);
  return ok ? seconds : -1;
}

void BM_WholeServiceAtOneSixtyFourth(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  int overviewItems = 0, baseItems = 0;
  if (Request(*w.overviews, &overviewItems) < 0 || Request(*w.base, &baseItems) < 0) {
    return state.SkipWithError("a first request failed");
  }
  Bench::PairedTimes times;
  for (auto _ : state) {
    times = Bench::RunPaired(
        Bench::Rounds(20), [&] { return Request(*w.overviews, nullptr); },
        [&] { return Request(*w.base, nullptr); });
  }
  Bench::ReportPaired(state, times, 1.0, "requests");
  if (times.failed) return;
  const double ratio =
      Bench::PairedTimes::Median(times.anchor) / Bench::PairedTimes::Median(times.ours);
  state.counters["overview items"] = overviewItems;
  state.counters["base items"] = baseItems;
  std::printf(
      "whole service at 1/64: ratio=%.2f (overviews: %d items, %.1f requests/s; base: %d items, "
      "%.1f requests/s)%s\n",
      ratio, overviewItems, 1.0 / Bench::PairedTimes::Median(times.ours), baseItems,
      1.0 / Bench::PairedTimes::Median(times.anchor), ratio >= 10 ? "" : "  BELOW THE GOAL OF 10");
}

// GDAL's side: the VRT of the rasters with its overviews, made once.
GDALDatasetH GdalVrt(World& w, std::string* error) {
  static GDALDatasetH vrt = [&]() -> GDALDatasetH {
    GDALAllRegister();
    CPLSetConfigOption("GDAL_NUM_THREADS", "1");
    std::vector<const char*> paths;
    for (const std::string& p : w.rasters) paths.push_back(p.c_str());
    const std::string path = w.data + "/all.vrt";
    GDALBuildVRTOptions* options = GDALBuildVRTOptionsNew(nullptr, nullptr);
    GDALDatasetH built = GDALBuildVRT(path.c_str(), static_cast<int>(paths.size()), nullptr,
                                      paths.data(), options, nullptr);
    GDALBuildVRTOptionsFree(options);
    if (built == nullptr) return nullptr;
    GDALClose(built);
    GDALDatasetH opened = GDALOpen(path.c_str(), GA_ReadOnly);
    int levels[] = {2, 4, 8, 16, 32, 64};
    if (opened == nullptr || GDALBuildOverviews(opened, "BILINEAR", 6, levels, 0, nullptr, nullptr,
                                                nullptr) != CE_None) {
      return nullptr;
    }
    return opened;
  }();
  if (vrt == nullptr) *error = "the VRT or its overviews could not be made";
  return vrt;
}

// One image of the area from the VRT (its overviews chosen by the warper, as for any request);
// seconds, or -1.
double GdalRequest(GDALDatasetH vrt, std::vector<unsigned char>* pixels = nullptr) {
  bool good = false;
  const double seconds = Bench::WallSecondsOf([&] {
    GDALDatasetH dst =
        GDALCreate(GDALGetDriverByName("MEM"), "", kColumns, kRows, 1, GDT_Byte, nullptr);
    double gt[6] = {Service::kX0, kCoarse, 0, Service::kY0, 0, -kCoarse};
    GDALSetGeoTransform(dst, gt);
    GDALSetProjection(dst, GDALGetProjectionRef(vrt));
    const char* args[] = {"-r", "near", "-et", "0.125", "-wo", "NUM_THREADS=1", nullptr};
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
    int usage = 0;
    GDALDatasetH src = vrt;
    good = GDALWarp(nullptr, dst, 1, &src, options, &usage) != nullptr && usage == 0;
    GDALWarpAppOptionsFree(options);
    if (good && pixels != nullptr) {
      pixels->resize(static_cast<size_t>(kColumns) * kRows);
      good = GDALDatasetRasterIO(dst, GF_Read, 0, 0, kColumns, kRows, pixels->data(), kColumns,
                                 kRows, GDT_Byte, 1, nullptr, 1, kColumns, 1) == CE_None;
    }
    GDALClose(dst);
  });
  return good ? seconds : -1;
}

void BM_WholeServiceGdal(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::string error;
  GDALDatasetH vrt = GdalVrt(w, &error);
  if (vrt == nullptr) return state.SkipWithError(error.c_str());
  std::vector<unsigned char> ours, gdal;
  if (Request(*w.overviews, nullptr, &ours) < 0 || GdalRequest(vrt, &gdal) < 0) {
    return state.SkipWithError("a first request failed");
  }
  int differing = 0, largest = 0;
  for (size_t i = 0; i < ours.size() && i < gdal.size(); ++i) {
    const int difference = std::abs(ours[i] - gdal[i]);
    differing += difference != 0;
    largest = std::max(largest, difference);
  }
  if (ours.size() != gdal.size()) differing = static_cast<int>(std::max(ours.size(), gdal.size()));
  Bench::PairedTimes times;
  for (auto _ : state) {
    times = Bench::RunPaired(
        Bench::Rounds(20), [&] { return Request(*w.overviews, nullptr); },
        [&] { return GdalRequest(vrt); });
  }
  Bench::ReportPaired(state, times, 1.0, "requests/s");
  state.counters["differing_pixels"] = differing;
  state.counters["max_difference"] = largest;
}

}  // namespace

BENCHMARK(BM_WholeServiceGdal)
    ->Name("WholeServiceGdal")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_WholeServiceAtOneSixtyFourth)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

// Each paired case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
