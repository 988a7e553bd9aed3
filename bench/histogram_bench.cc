// Histogram and statistics of an 8-bit RGB and a 32-bit image of 8000 x 8000 pixels through the
// Histogram.process plug-in (loaded with dlopen), beside GDAL's ComputeStatistics and GetHistogram
// on the same pixels held by GDAL's MEM driver. One thread each; each plug-in benchmark reports
// its megapixels per second and its ratio to GDAL's rate measured just before it.
#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/plugin_module.h"
#include "outside/rasterhost/host_rasters.h"
#include "outside/rasterhost/process_module.h"

namespace {

using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Pixmor::IRaster;
using QUARLO::Veldra::Pixmor::IRasterProcess;
using QUARLO::Veldra::RasterHost::MemoryRaster;
using QUARLO::Veldra::RasterHost::ProcessModule;

constexpr uint32_t kSize = 8000;
constexpr double kMegapixels = kSize * static_cast<double>(kSize) / 1e6;

// The two test images, made once: smooth gradients with noise, like imagery.
struct Images {
  std::vector<uint8_t> rgb;
  std::vector<int32_t> deep;
  Images() : rgb(static_cast<size_t>(kSize) * kSize * 3), deep(static_cast<size_t>(kSize) * kSize) {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (uint32_t r = 0; r < kSize; ++r) {
      for (uint32_t c = 0; c < kSize; ++c) {
        const size_t p = static_cast<size_t>(r) * kSize + c;
        const int base = static_cast<int>((r + c) * 200 / (2 * kSize)) + 20;
        for (int b = 0; b < 3; ++b)
          rgb[p * 3 + b] = static_cast<uint8_t>(std::clamp(base + noise(random) + b * 10, 0, 255));
        deep[p] = static_cast<int32_t>((static_cast<double>(r) - c) * 16384.0 / 7.0) +
                  noise(random) * 16384;
      }
    }
  }
};

Images& TheImages() {
  static Images images;
  return images;
}

ProcessModule& Module() {
  static ProcessModule module;
  return QUARLO::Veldra::Bench::LoadPlugin(module, "Histogram.process");
}

// A MEM dataset over the caller's pixels (no copy), pixel-interleaved.
std::unique_ptr<GDALDataset> MemOver(void* pixels, int bands, GDALDataType type) {
  GDALAllRegister();
  CPLSetConfigOption("GDAL_NUM_THREADS", "1");
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  std::unique_ptr<GDALDataset> dataset(mem->Create("", kSize, kSize, 0, type, nullptr));
  const int bytes = GDALGetDataTypeSizeBytes(type);
  for (int b = 0; b < bands; ++b) {
    char pointer[64], pixelOffset[64], lineOffset[64];
    std::snprintf(pointer, sizeof(pointer), "DATAPOINTER=%p",
                  static_cast<unsigned char*>(pixels) + b * bytes);
    std::snprintf(pixelOffset, sizeof(pixelOffset), "PIXELOFFSET=%d", bands * bytes);
    std::snprintf(lineOffset, sizeof(lineOffset), "LINEOFFSET=%lld",
                  static_cast<long long>(kSize) * bands * bytes);
    const char* options[] = {pointer, pixelOffset, lineOffset, nullptr};
    dataset->AddBand(type, const_cast<char**>(options));
  }
  return dataset;
}

double gdalRgbRate = 0;
double gdalDeepRate = 0;

// Statistics of every band, then the histogram over the found range.
void GdalStatistics(benchmark::State& state, GDALDataset& dataset, int buckets, bool byteRange,
                    double& rate) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int b = 1; b <= dataset.GetRasterCount(); ++b) {
      GDALRasterBand* band = dataset.GetRasterBand(b);
      double minimum, maximum, mean, stdev;
      band->ComputeStatistics(FALSE, &minimum, &maximum, &mean, &stdev, nullptr, nullptr);
      std::vector<GUIntBig> counts(buckets);
      const double low = byteRange ? -0.5 : minimum;
      const double high = byteRange ? 255.5 : maximum;
      band->GetHistogram(low, high, buckets, counts.data(), FALSE, FALSE, nullptr, nullptr);
      benchmark::DoNotOptimize(counts.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  rate = kMegapixels * state.iterations() / seconds;
  state.counters["MP/s"] = rate;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMegapixels * 1e6));
}

void PluginStatistics(benchmark::State& state, MemoryRaster& input, const NameValueMap& properties,
                      double gdalRate) {
  ProcessModule& module = Module();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    IRaster* raster = module.CreateObject(&properties);
    auto* process = dynamic_cast<IRasterProcess*>(raster);
    process->SetInputRaster(&input);
    if (process->Init() == 0 || process->SetWindow(0, 0, kSize, kSize) == 0) {
      state.SkipWithError(process->GetStatus().ToTextString().c_str());
      module.DestroyObject(&raster);
      break;
    }
    for (uint32_t r = 0; r < kSize; ++r) benchmark::DoNotOptimize(process->GetRow(r));
    const NameValueMap& metadata = process->GetMetadata();
    benchmark::DoNotOptimize(metadata.Size());
    module.DestroyObject(&raster);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return;
  const double rate = kMegapixels * state.iterations() / seconds;
  state.counters["MP/s"] = rate;
  if (gdalRate > 0) state.counters["ratio_to_gdal"] = rate / gdalRate;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMegapixels * 1e6));
}

void BM_Gdal_Rgb8(benchmark::State& state) {
  auto dataset = MemOver(TheImages().rgb.data(), 3, GDT_Byte);
  GdalStatistics(state, *dataset, 256, true, gdalRgbRate);
}

void BM_Plugin_Rgb8(benchmark::State& state) {
  MemoryRaster input(reinterpret_cast<const unsigned char*>(TheImages().rgb.data()), kSize, kSize,
                     3, 8);
  NameValueMap properties;
  properties["generateMetadata"] = "true";
  properties["StatsType"] = "Full";
  PluginStatistics(state, input, properties, gdalRgbRate);
}

void BM_Gdal_Int32(benchmark::State& state) {
  auto dataset = MemOver(TheImages().deep.data(), 1, GDT_Int32);
  GdalStatistics(state, *dataset, 4096, false, gdalDeepRate);
}

void BM_Plugin_Int32(benchmark::State& state) {
  MemoryRaster input(reinterpret_cast<const unsigned char*>(TheImages().deep.data()), kSize, kSize,
                     1, 32);
  NameValueMap properties;
  properties["generateMetadata"] = "true";
  properties["StatsType"] = "Full";
  properties["MinBin"] = "0";
  properties["MaxBin"] = "0";
  PluginStatistics(state, input, properties, gdalDeepRate);
}

}  // namespace

BENCHMARK(BM_Gdal_Rgb8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Plugin_Rgb8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Gdal_Int32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Plugin_Int32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
