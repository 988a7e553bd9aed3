// Orthorectification of a 4096 x 4096 8-bit image onto a 3000 x 3000 output through a rotated
// affine mapping: the Ortho.process plug-in (loaded with dlopen) beside GDAL's GDALReprojectImage
// of the same pixels held by GDAL's MEM driver, for nearest, bilinear and cubic resampling. One
// thread each; each plug-in benchmark reports its output megapixels per second and its ratio to
// GDAL's.
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdalwarper.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plugin_module.h"
#include "outside/ostrane/geo_transformers.h"
#include "outside/rasterhost/host_rasters.h"
#include "outside/rasterhost/process_module.h"
#include "outside/rasterhost/raster_workspace.h"

namespace {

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

}  // namespace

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
