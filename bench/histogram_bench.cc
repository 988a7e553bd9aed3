// Histograms and statistics through the Histogram.process plug-in (loaded with dlopen) beside
// GDAL's ComputeStatistics, alone and followed by GetHistogram, on the same pixel values: 8-, 16-
// and 32-bit, one band and three bands. GDAL holds the bands band-sequential in its MEM driver (its
// best layout); the plug-in reads them pixel-interleaved, the only layout of its rows. Every timed
// GDAL call gets a fresh dataset over the pixels (a dataset keeps a computed histogram and its
// blocks), as every plug-in call reads the pixels anew; freed memory stays with the process
// (KeepFreedMemory) so neither side pays the other's returned pages. One thread each, the two
// sides interleaved (bench/paired_runs.h); ratio = ours / GDAL throughput in samples (pixels x
// bands) per second. Two kinds of data: imagery (smooth ramps with a little noise) and uniform
// noise over the type's whole range (every 8- or 16-bit value alike likely); 8-bit also runs with
// the AVX-512 counting turned off (VELDRA_BYTE_COUNT_PATH=pairs, the path of processors without
// it). The ByteCounting cases compare the plug-in's ways of counting 8-bit rows.
#include <benchmark/benchmark.h>
#include <gdal_priv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "bench/plugin_module.h"
#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/process_module.h"
#include "plugins/histogram/value_counts.h"

namespace {

using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::RunPaired;
using QUARLO::Veldra::Bench::SecondsOf;
using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Pixmor::IRaster;
using QUARLO::Veldra::Pixmor::IRasterProcess;
using QUARLO::Veldra::RasterHost::MemoryRaster;
using QUARLO::Veldra::RasterHost::ProcessModule;

constexpr uint32_t kSize = 3000;
constexpr size_t kPixels = static_cast<size_t>(kSize) * kSize;

// One test image: band planes for GDAL and the same values pixel-interleaved for the plug-in.
template <typename T>
struct Image {
  int bands;
  std::vector<T> planes;       // band-sequential
  std::vector<T> interleaved;  // band-interleaved by pixel
};

// Smooth gradients with noise, like imagery: 8-bit over most of 0..255, 16-bit over 11 bits,
// 32-bit as heights in 1/16384 m over a few hundred metres.
template <typename T>
T Sample(uint32_t r, uint32_t c, int band, int noise) {
  const double ramp = (r + c) / (2.0 * kSize);
  if constexpr (sizeof(T) == 1) {
    return static_cast<T>(
        std::clamp(static_cast<int>(20 + 200 * ramp) + noise + band * 10, 0, 255));
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(
        std::clamp(static_cast<int>(100 + 1800 * ramp) + noise * 3 + band * 50, 0, 65535));
  } else {
    return static_cast<T>((300.0 * ramp + band * 20.0) * 16384.0 + noise * 4096);
  }
}

// The imagery of Sample, or (uniform) noise over the type's whole range.
template <typename T>
Image<T>& TheImage(int bands, bool uniform = false) {
  static Image<T> images[2][2] = {{{1, {}, {}}, {3, {}, {}}}, {{1, {}, {}}, {3, {}, {}}}};
  Image<T>& image = images[uniform ? 1 : 0][bands == 1 ? 0 : 1];
  if (image.planes.empty()) {
    image.planes.resize(kPixels * bands);
    image.interleaved.resize(kPixels * bands);
    std::mt19937 random(uniform ? 7 : 42);
    std::uniform_int_distribution<int> noise(-20, 20);
    for (uint32_t r = 0; r < kSize; ++r) {
      for (uint32_t c = 0; c < kSize; ++c) {
        const size_t p = static_cast<size_t>(r) * kSize + c;
        for (int b = 0; b < bands; ++b) {
          const T v = uniform ? static_cast<T>(random()) : Sample<T>(r, c, b, noise(random));
          image.planes[b * kPixels + p] = v;
          image.interleaved[p * bands + b] = v;
        }
      }
    }
  }
  return image;
}

ProcessModule& Module() {
  static ProcessModule module;
  return QUARLO::Veldra::Bench::LoadPlugin(module, "Histogram.process");
}

template <typename T>
GDALDataType GdalType() {
  if constexpr (sizeof(T) == 1) return GDT_Byte;
  if constexpr (sizeof(T) == 2) return GDT_UInt16;
  return GDT_Int32;
}

// A fresh MEM dataset over the band planes (no copy).
template <typename T>
std::unique_ptr<GDALDataset> MemOver(Image<T>& image) {
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  std::unique_ptr<GDALDataset> dataset(mem->Create("", kSize, kSize, 0, GdalType<T>(), nullptr));
  for (int b = 0; b < image.bands; ++b) {
    char pointer[64];
    std::snprintf(pointer, sizeof(pointer), "DATAPOINTER=%p",
                  static_cast<void*>(image.planes.data() + b * kPixels));
    const char* options[] = {pointer, nullptr};
    if (dataset->AddBand(GdalType<T>(), const_cast<char**>(options)) != CE_None) return nullptr;
  }
  return dataset;
}

// GDAL: exact statistics of every band, then (withHistogram) the histogram the plug-in makes:
// one bucket per value for 8 and 16 bits, 4096 buckets over the found range for 32 bits.
template <typename T>
double GdalSide(Image<T>& image, bool withHistogram) {
  std::unique_ptr<GDALDataset> dataset = MemOver(image);
  if (!dataset) return -1;
  std::vector<GUIntBig> counts(sizeof(T) == 1 ? 256 : sizeof(T) == 2 ? 65536 : 4096);
  bool good = true;
  const double seconds = SecondsOf([&] {
    for (int b = 1; b <= image.bands; ++b) {
      GDALRasterBand* band = dataset->GetRasterBand(b);
      double minimum = 0, maximum = 0, mean = 0, stdev = 0;
      good = good && band->ComputeStatistics(FALSE, &minimum, &maximum, &mean, &stdev, nullptr,
                                             nullptr) == CE_None;
      if (!withHistogram) continue;
      const double low = sizeof(T) == 4 ? minimum : -0.5;
      const double high = sizeof(T) == 4 ? maximum : counts.size() - 0.5;
      good = good && band->GetHistogram(low, high, static_cast<int>(counts.size()), counts.data(),
                                        FALSE, FALSE, nullptr, nullptr) == CE_None;
      benchmark::DoNotOptimize(counts.data());
    }
  });
  return good ? seconds : -1;
}

// The plug-in: a process made, initialised and read row by row over the whole image, then its
// histograms and statistics as metadata (the full set, with bin counts).
template <typename T>
double PluginSide(Image<T>& image) {
  ProcessModule& module = Module();
  MemoryRaster input(reinterpret_cast<const unsigned char*>(image.interleaved.data()), kSize, kSize,
                     image.bands, 8 * sizeof(T));
  NameValueMap properties;
  properties["generateMetadata"] = "true";
  properties["StatsType"] = "Full";
  if constexpr (sizeof(T) == 4) {
    // The range is found in a first pass, as GDAL's statistics find it.
    properties["MinBin"] = "0";
    properties["MaxBin"] = "0";
  }
  bool good = true;
  const double seconds = SecondsOf([&] {
    IRaster* raster = module.CreateObject(&properties);
    auto* process = dynamic_cast<IRasterProcess*>(raster);
    process->SetInputRaster(&input);
    good = process->Init() != 0 && process->SetWindow(0, 0, kSize, kSize) != 0;
    for (uint32_t r = 0; r < kSize && good; ++r) good = process->GetRow(r) != nullptr;
    const NameValueMap& metadata = process->GetMetadata();
    good = good && metadata.Size() > 0;
    if (!good) std::fprintf(stderr, "%s\n", process->GetStatus().ToTextString().c_str());
    module.DestroyObject(&raster);
  });
  return good ? seconds : -1;
}

template <typename T>
void BM_Histogram(benchmark::State& state) {
  GDALAllRegister();
  CPLSetConfigOption("GDAL_NUM_THREADS", "1");
  const int bands = static_cast<int>(state.range(0));
  const bool withHistogram = state.range(1) != 0;
  const bool uniform = state.range(2) != 0;
  // 8-bit rows: the plug-in's fastest counting path here (0) or, AVX-512 turned off, the pair
  // path every x86-64 processor runs (1).
  unsetenv("VELDRA_BYTE_COUNT_PATH");
  if constexpr (sizeof(T) == 1) {
    if (state.range(3) != 0) setenv("VELDRA_BYTE_COUNT_PATH", "pairs", 1);
  }
  Image<T>& image = TheImage<T>(bands, uniform);
  QUARLO::Veldra::Bench::KeepFreedMemory();
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(7), [&] { return PluginSide(image); },
        [&] { return GdalSide(image, withHistogram); });
    ReportPaired(state, times, kPixels * bands / 1e6, "Msamples/s");
  }
  unsetenv("VELDRA_BYTE_COUNT_PATH");
}

// Imagery and (uniform) noise for 8 and 16 bits (up to `kinds`), 1 and 3 bands, GDAL's statistics
// alone and with its histogram; 8-bit also with the AVX-512 counting off (no_avx512).
void Cases(benchmark::internal::Benchmark* b, int kinds, bool byte) {
  b->ArgNames({"bands", "gdal_histogram", "noise", "no_avx512"});
  for (int off = 0; off <= (byte ? 1 : 0); ++off)
    for (int noise = 0; noise < kinds; ++noise)
      for (int bands : {1, 3})
        for (int histogram : {0, 1}) b->Args({bands, histogram, noise, off});
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The plug-in's ways of counting 8-bit rows on the same pixel-interleaved rows, one call per row as
// the updater makes them: the bit-plane kernel (one band; the pair tables take what it leaves) or
// the pair tables alone, with the per-sample loop for the rest, against the per-sample lane loop
// alone, on the imagery rows and on rows of uniform noise (every pair of values alike likely: the
// pair tables' worst case for the cache, blocks of wide spread for the bit planes). The bit-plane
// cases are skipped where the processor lacks the instructions.
void BM_ByteCounting(benchmark::State& state) {
  using Kitra::ByteCountPath;
  const int bands = static_cast<int>(state.range(0));
  const bool pairs = state.range(1) != 0;
  const bool noise = state.range(2) != 0;
  if (!pairs && !Kitra::ByteCountPathAvailable(ByteCountPath::kBitPlanes)) {
    state.SkipWithError("this processor has no bit-plane counting (AVX-512 VBMI/VPOPCNTDQ, GFNI)");
    return;
  }
  Image<uint8_t>& image = TheImage<uint8_t>(bands, noise);
  const uint32_t lanes = bands == 3 ? 6 : 4;
  const size_t rowSamples = static_cast<size_t>(kSize) * bands;
  std::vector<uint32_t> tables(lanes * 256);
  const auto count = [&](bool fast) {
    std::fill(tables.begin(), tables.end(), 0u);
    Kitra::BytePlaneCounts planeCounts;
    Kitra::BytePairCounts pairCounts;
    const bool wide = Kitra::ByteCountPathAvailable(ByteCountPath::kPairsWide);
    if (fast && !pairCounts.Start(bands, wide)) return -1.0;
    if (fast && !pairs && !planeCounts.Start(bands)) return -1.0;
    const double seconds = SecondsOf([&] {
      for (uint32_t r = 0; r < kSize; ++r) {
        const uint8_t* row = image.interleaved.data() + r * rowSamples;
        size_t taken = planeCounts.Count(row, rowSamples, lanes, tables.data());
        taken += pairCounts.Count(row + taken, rowSamples - taken, tables.data());
        Kitra::CountInLanes(row + taken, rowSamples - taken, lanes, tables.data());
      }
      planeCounts.MoveTo(tables.data());
      pairCounts.MoveTo(tables.data());
    });
    benchmark::DoNotOptimize(tables.data());
    return seconds;
  };
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(21), [&] { return count(true); }, [&] { return count(false); });
    ReportPaired(state, times, kPixels * bands / 1e6, "Msamples/s");
  }
}

}  // namespace

BENCHMARK(BM_ByteCounting)
    ->ArgNames({"bands", "pairs", "noise"})
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({3, 1, 0})
    ->Args({3, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Name("ByteCounting/fast_path_vs_per_sample");
BENCHMARK(BM_Histogram<uint8_t>)
    ->Apply([](auto* b) { Cases(b, 2, true); }) -> Name("Histogram/8bit");
BENCHMARK(BM_Histogram<uint16_t>)
    ->Apply([](auto* b) { Cases(b, 2, false); }) -> Name("Histogram/16bit");
BENCHMARK(BM_Histogram<int32_t>)
    ->Apply([](auto* b) { Cases(b, 1, false); }) -> Name("Histogram/32bit");

// Each paired case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
