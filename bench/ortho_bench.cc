// Orthorectification of a 4096 x 4096 8-bit image onto a 3000 x 3000 output through a rotated
// affine mapping: the Ortho.process plug-in (loaded with dlopen) beside GDAL's GDALReprojectImage
// of the same pixels held by GDAL's MEM driver, for nearest, bilinear and cubic resampling. One
// thread each; each plug-in benchmark reports its output megapixels per second and its ratio to
// GDAL's.
//
// RPC + elevation model: a 1024 x 1024 scene georeferenced only by an RPC model, over relief of
// several hundred metres, onto a 1024 x 1024 UTM grid with its elevation model: a service of the
// scene through the mosaic engine (the plug-in with the model sampled through the host's
// elevation chain, the correction grid within 0.125 pixel) beside gdalwarp -rpc with RPC_DEM
// (approximate transformer at 0.125 pixel), bilinear, one thread each, the scene kept open on both
// sides. The sides are interleaved in rounds of three images, each makes one untimed image first,
// and the median image of each side counts; ratio= ours / GDAL (above 1 = faster).
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plugin_module.h"
#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/tests/definition_builder.h"
#include "outside/ostrane/geo_transformers.h"
#include "outside/rasterhost/host_rasters.h"
#include "outside/rasterhost/process_module.h"
#include "outside/rasterhost/raster_workspace.h"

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

using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Pixmor::Aoi;
using QUARLO::Veldra::Pixmor::IRaster;
using QUARLO::Veldra::Pixmor::IRasterProcess;
using QUARLO::Veldra::Pixmor::ISampler;
using QUARLO::Veldra::RasterHost::MemoryRaster;
using QUARLO::Veldra::RasterHost::ProcessModule;
using QUARLO::Veldra::RasterHost::RasterWorkspace;

constexpr int kInput = 4096;
constexpr int kOutput = 3000;
constexpr double kMegapixels = kOutput * static_cast<double>(kOutput) / 1e6;
const double kCoefficients[6] = {0.0, 1.0, 0.05, 0.0, 0.04, -1.0};
constexpr double kOutXMin = 200.0, kOutYMax = -200.0, kOutPixel = 1.2;

std::vector<uint8_t>& Pixels() {
  static std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kInput) * kInput);
    for (int r = 0; r < kInput; ++r)
      for (int c = 0; c < kInput; ++c)
        p[static_cast<size_t>(r) * kInput + c] =
            static_cast<uint8_t>(127.5 + 127.0 * std::sin(c * 0.05) * std::cos(r * 0.03));
    return p;
  }();
  return pixels;
}

ProcessModule& Module() {
  static ProcessModule module;
  return QUARLO::Veldra::Bench::LoadPlugin(module, "Ortho.process");
}

class Workspace : public RasterWorkspace {
 public:
  Ostrane::FGeoTransformers* CreateGeoTransformer(const char* definition) override {
    return factory_.Create(definition);
  }

 private:
  Ostrane::GeoTransformerFactory factory_;
};

std::map<std::string, double> gdalRates;

void BM_Gdal(benchmark::State& state, GDALResampleAlg algorithm, const char* name) {
  GDALAllRegister();
  CPLSetConfigOption("GDAL_NUM_THREADS", "1");
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  std::unique_ptr<GDALDataset> src(mem->Create("", kInput, kInput, 0, GDT_Byte, nullptr));
  char pointer[64];
  std::snprintf(pointer, sizeof(pointer), "DATAPOINTER=%p", static_cast<void*>(Pixels().data()));
  const char* options[] = {pointer, nullptr};
  src->AddBand(GDT_Byte, const_cast<char**>(options));
  double srcTransform[6];
  std::copy(kCoefficients, kCoefficients + 6, srcTransform);
  src->SetGeoTransform(srcTransform);
  double seconds = 0;
  for (auto _ : state) {
    std::unique_ptr<GDALDataset> dst(mem->Create("", kOutput, kOutput, 1, GDT_Byte, nullptr));
    double dstTransform[6] = {kOutXMin, kOutPixel, 0.0, kOutYMax, 0.0, -kOutPixel};
    dst->SetGeoTransform(dstTransform);
    const auto start = std::chrono::steady_clock::now();
    if (GDALReprojectImage(src.get(), nullptr, dst.get(), nullptr, algorithm, 0, 0, nullptr,
                           nullptr, nullptr) != CE_None) {
      state.SkipWithError("GDALReprojectImage failed");
      break;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return;
  gdalRates[name] = kMegapixels * state.iterations() / seconds;
  state.counters["MP/s"] = gdalRates[name];
}

void BM_Plugin(benchmark::State& state, const char* method) {
  MemoryRaster input(Pixels().data(), kInput, kInput, 1, 8);
  char definition[512];
  std::snprintf(definition, sizeof(definition),
                "<GeoTransform><Type>Affine</Type><Coefficients>%.17g %.17g %.17g %.17g %.17g "
                "%.17g</Coefficients></GeoTransform>",
                kCoefficients[0], kCoefficients[1], kCoefficients[2], kCoefficients[3],
                kCoefficients[4], kCoefficients[5]);
  NameValueMap properties;
  properties["GeoTransDef"] = definition;
  properties["SamplingMethod"] = method;
  properties["AnchorSpacing"] = "64";
  double seconds = 0;
  for (auto _ : state) {
    Workspace workspace;
    Aoi area;
    area.imageXMin = kOutXMin;
    area.imageXMax = kOutXMin + kOutput * kOutPixel;
    area.imageYMax = kOutYMax;
    area.imageYMin = kOutYMax - kOutput * kOutPixel;
    area.imageColumns = area.imageRows = kOutput;
    const auto start = std::chrono::steady_clock::now();
    IRaster* raster = Module().CreateObject(&properties);
    auto* process = dynamic_cast<IRasterProcess*>(raster);
    process->SetWorkspace(static_cast<QUARLO::Veldra::Pixmor::IRasterWorkspace*>(&workspace));
    process->SetInputRaster(&input);
    process->SetAoi(&area);
    bool ok = dynamic_cast<ISampler*>(raster)->CreateCorrectionMapGenerator(
                  process->GetGeoTransformer()) != 0 &&
              process->Init() != 0 && process->SetWindow(0, 0, kOutput, kOutput) != 0;
    for (uint32_t r = 0; ok && r < kOutput; ++r) ok = process->GetRow(r) != nullptr;
    if (!ok) {
      state.SkipWithError(process->GetStatus().ToTextString().c_str());
      Module().DestroyObject(&raster);
      break;
    }
    Module().DestroyObject(&raster);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return;
  const double rate = kMegapixels * state.iterations() / seconds;
  state.counters["MP/s"] = rate;
  if (gdalRates[method] > 0) state.counters["ratio_to_gdal"] = rate / gdalRates[method];
}

// ---- RPC scene with an elevation model ----

namespace Testing = QUARLO::Veldra::MosaicTesting;
using QUARLO::Veldra::Mosaic::MosaicContext;
using QUARLO::Veldra::Mosaic::MosaicEngine;
using QUARLO::Veldra::Mosaic::MosaicService;

constexpr int kScene = 1024;
constexpr double kSceneXMin = 494000, kSceneYMax = 4989000, kSceneCell = 12;

class SceneHost : public QUARLO::Veldra::ServiceCore::ContextHost {
 public:
  void RecordExtraction(uint64_t) override {}
  std::vector<std::string> GetAllowedRoots() override { return roots; }
  uint64_t GetMaxImagePixels() override { return uint64_t{1} << 26; }
  std::vector<std::string> roots;
};

struct SceneWorld {
  std::string dir, scene, dem, error;
  MosaicEngine engine;
  SceneHost host;
  std::unique_ptr<MosaicService> service;
  std::unique_ptr<MosaicContext> context;
  GDALDatasetH source = nullptr;  // GDAL's side: the scene, kept open as our pool keeps it
};

SceneWorld& TheScene() {
  static SceneWorld* world = [] {
    auto* w = new SceneWorld;
    char pattern[] = "/tmp/veldra-ortho-bench-XXXXXX";
    w->dir = std::filesystem::canonical(mkdtemp(pattern)).string();
    setenv("VELDRA_REGISTRY", (w->dir + "/registry.db").c_str(), 1);
    setenv("TMPDIR", w->dir.c_str(), 1);
    GDALAllRegister();
    CPLSetConfigOption("GDAL_NUM_THREADS", "1");
    Testing::SceneSpec scene;
    scene.path = w->scene = w->dir + "/scene.tif";
    scene.columns = scene.rows = kScene;
    scene.degrees = 0.00012;
    scene.spacing = 32;
    Testing::ElevationSpec dem;
    dem.path = w->dem = w->dir + "/terrain.tif";
    dem.x0 = 490000, dem.y0 = 4994000, dem.columns = 700, dem.rows = 800;
    const char* build = std::getenv("VELDRA_BUILD_DIR");
    NameValueMap settings;
    settings["ProcessFolder"] =
        (build != nullptr
             ? std::filesystem::path(build)
             : std::filesystem::canonical("/proc/self/exe").parent_path().parent_path()) /
        "lib";
    w->engine.Configure(settings);
    w->host.roots = {w->dir};
    Testing::DefinitionBuilder builder;
    if (Testing::InstallTemplates(w->dir + "/home", &w->error) &&
        Testing::WriteRpcScene(scene, &w->error) && Testing::WriteElevation(dem, &w->error) &&
        builder.Create(w->dir, "Scene", "EPSG:32632", 1, "U8", &w->error) &&
        builder.Set("Definition/ProcessChain/ElevationSource/Id", "Terrain", &w->error) &&
        builder.Set("Definition/ProcessChain/ElevationSource/Raster", w->dem, &w->error) &&
        builder.AddRasters({w->scene}, "Raster", {{"DEMSourceID", "Terrain"}}, &w->error) &&
        builder.Finish(&w->error)) {
      QUARLO::Veldra::Global::Status status;
      w->service.reset(static_cast<MosaicService*>(
          w->engine.Load(builder.DefinitionPath(), w->host.roots, status)));
      if (w->service) {
        w->context.reset(static_cast<MosaicContext*>(
            w->service->NewContext("bench", nullptr, &w->host, status)));
      }
      if (!w->context) w->error = status.ToTextString();
    }
    if (w->error.empty()) {
      w->source = GDALOpen(w->scene.c_str(), GA_ReadOnly);
      if (w->source == nullptr) w->error = "GDAL cannot open the scene";
    }
    return w;
  }();
  return *world;
}

bool SceneByGdal(SceneWorld& w) {
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  std::unique_ptr<GDALDataset> dst(mem->Create("", kScene, kScene, 1, GDT_Byte, nullptr));
  double gt[6] = {kSceneXMin, kSceneCell, 0, kSceneYMax, 0, -kSceneCell};
  dst->SetGeoTransform(gt);
  OGRSpatialReference utm;
  utm.importFromEPSG(32632);
  dst->SetSpatialRef(&utm);
  const std::string dem = "RPC_DEM=" + w.dem;
  const char* args[] = {"-rpc",  "-to", dem.c_str(),     "-r",   "bilinear", "-et",
                        "0.125", "-wo", "NUM_THREADS=1", nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
  GDALDatasetH src = w.source;
  GDALDatasetH target = GDALDataset::ToHandle(dst.get());
  int usage = 0;
  GDALDatasetH out = GDALWarp(nullptr, target, 1, &src, options, &usage);
  GDALWarpAppOptionsFree(options);
  return out != nullptr && usage == 0;
}

bool SceneByService(SceneWorld& w) {
  MosaicContext& c = *w.context;
  return c.ApplyProperties(
             "<ImageServiceProperties><SamplingMethod>Bilinear</SamplingMethod>"
             "</ImageServiceProperties>") == 1 &&
         c.SetAoi(kSceneXMin, kSceneYMax - kScene * kSceneCell, kSceneXMin + kScene * kSceneCell,
                  kSceneYMax, kScene, kScene) == 1 &&
         c.ExtractAoi() == 1 && c.DoneWithImage(1) == 1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rounds of three images of each side, GDAL's first, each timed on its own; the rates are those of
// each side's median image. One untimed image of each side first.
void BM_RpcDem(benchmark::State& state) {
  SceneWorld& w = TheScene();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  if (!SceneByGdal(w)) return state.SkipWithError("gdalwarp failed");
  if (!SceneByService(w)) return state.SkipWithError(w.context->GetStatus().ToTextString().c_str());
  std::vector<double> gdalSeconds, ourSeconds;
  const auto timed = [&w](bool (*make)(SceneWorld&), std::vector<double>& seconds) {
    for (int k = 0; k < 3; ++k) {
      const auto start = std::chrono::steady_clock::now();
      if (!make(w)) return false;
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return true;
  };
  for (auto _ : state) {
    if (!timed(SceneByGdal, gdalSeconds)) return state.SkipWithError("gdalwarp failed");
    if (!timed(SceneByService, ourSeconds)) {
      return state.SkipWithError(w.context->GetStatus().ToTextString().c_str());
    }
  }
  const double gdal = 1.0 / Median(gdalSeconds), ours = 1.0 / Median(ourSeconds);
  state.counters["GDAL images/s"] = gdal;
  state.counters["our images/s"] = ours;
  state.counters["ratio"] = ours / gdal;
  std::printf("rpc+dem: ratio=%.2f (ours %.2f images/s, GDAL %.2f images/s)\n", ours / gdal, ours,
              gdal);
}

}  // namespace

BENCHMARK(BM_RpcDem)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

BENCHMARK_CAPTURE(BM_Gdal, nearest, GRA_NearestNeighbour, "nearest")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Plugin, nearest, "nearest")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Gdal, bilinear, GRA_Bilinear, "bilinear")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Plugin, bilinear, "bilinear")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Gdal, bicubic, GRA_Cubic, "bicubic")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Plugin, bicubic, "bicubic")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
