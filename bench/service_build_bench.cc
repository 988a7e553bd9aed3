// Building a large service through VelxCommand, and how its time per raster grows with the
// number of rasters.
//
// ServiceBuild/N: N small GeoTIFFs (16 x 16 pixels of 8 m, 128 m squares on a 100 m grid, each
// moved by up to 10 m, so neighbours overlap) in one folder, and one command script run by
// VelxCommand: a new definition, the folder added, pixel size ranges and boundary built,
// seamlines generated, service overviews defined (their pixels are not made) and the compiled
// service written. Wall time of the one VelxCommand run (the rasters, the templates and the
// install step stay outside), one round per size: a run of 100k rasters takes minutes.
//
// The sizes run smallest first. The row of the smallest size reports the time per raster alone;
// each larger size reports ratio= (rasters per second at this size) / (rasters per second at the
// smallest size) in the same run, so that a ratio of 0.67 or more keeps the time per raster at
// most 1.5 times the smallest size's. The line "build series" lists the time per raster of every
// size.
//
// VELDRA_BUILD_SIZES (default "10000,100000") names the sizes, e.g. "1000,10000".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "mosaic/tests/definition_builder.h"
#include "platform/xml/document.h"
#include "tests/e2e/command_script.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace Bench = QUARLO::Veldra::Bench;
namespace TestSupport = QUARLO::Veldra::TestSupport;
using QUARLO::Veldra::E2e::CommandScript;
using QUARLO::Veldra::E2e::DefineServiceOverviewsCommand;
using QUARLO::Veldra::E2e::EditorCommand;
using QUARLO::Veldra::E2e::TestSystem;
using QUARLO::Veldra::Platform::Xml::EscapeXmlText;

constexpr int kPixels = 16;
constexpr double kCell = 8, kPitch = 100, kJitter = 10;
constexpr double kX0 = 300000, kY0 = 5000000;

// A deterministic offset in [-kJitter, kJitter] for raster i and axis k.
double Jitter(uint64_t i, int k) {
  uint64_t x = (i * 2 + static_cast<uint64_t>(k)) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return (static_cast<double>(x % 2001) / 1000.0 - 1.0) * kJitter;
}

// Writes the rasters into the folder; false with *error.
bool WriteRasters(const std::string& folder, int count, std::string* error) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/s%06d.tif", i);
    if (!TestSupport::WriteGeoTiff(folder + name,
                                   {.columns = kPixels,
                                    .rows = kPixels,
                                    .originX = kX0 + (i % side) * kPitch + Jitter(i, 0),
                                    .originY = kY0 - (i / side) * kPitch + Jitter(i, 1),
                                    .pixelSize = kCell,
                                    .srs = "EPSG:32633",
                                    .seed = i},
                                   error)) {
      return false;
    }
  }
  return true;
}

// The script: new definition, rasters added, build, seamlines, overviews defined, compile.
std::string BuildScript(const std::string& data, const std::string& rasters) {
  const std::string definition = data + "/Big.VelxDef/ImageService.VelxDef";
  const std::string parameters =
      "<NewServiceParameters><FilePath>" + data +
      "/Big</FilePath><Name>Big</Name><Srs><Prj>EPSG:32633</Prj></Srs><NBands>1</NBands>"
      "<BitDepth>8</BitDepth><PixelType>U8</PixelType><ColorSpace>Gray</ColorSpace>"
      "</NewServiceParameters>";
  return CommandScript(
      EditorCommand(
          "NewImageServiceDefinition",
          "<NewServiceParameters>" + EscapeXmlText(parameters) + "</NewServiceParameters>") +
      EditorCommand("LoadImageServiceDefinition",
                    "<ImageServiceFile>" + definition + "</ImageServiceFile>") +
      EditorCommand("AddRaster",
                    "<RasterType>Raster</RasterType><AddDataParameters><AddDataParameters>"
                    "<Sources><Source>" +
                        rasters + "</Source></Sources></AddDataParameters></AddDataParameters>") +
      EditorCommand("BuildImageService",
                    "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges><DeriveBoundary>"
                    "True</DeriveBoundary><OutputProperties>False</OutputProperties>"
                    "<ExtractMetaFields>False</ExtractMetaFields><DeriveImages>False"
                    "</DeriveImages><CompileService>False</CompileService></Build>") +
      EditorCommand("GenerateSeamline",
                    "<GenerateSeamline><FeatherWidth>0</FeatherWidth></GenerateSeamline>") +
      DefineServiceOverviewsCommand() +
      EditorCommand("CompileImageService",
                    "<CompiledServiceFile>" + data + "/Big.VelxCDef</CompiledServiceFile>"));
}

bool Run(const TestSystem& system, const std::string& program,
         const std::vector<std::string>& arguments, std::string* error) {
  const TestSupport::ProgramResult run = TestSupport::RunProgram(
      TestSystem::Program(program), arguments, system.Environment(), 3600000);
  if (run.exitCode == 0) return true;
  const std::string output = run.output + run.errors;
  *error = program + " failed: " + output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
  return false;
}

// The private system every size builds in (removed by main at the end).
std::unique_ptr<TestSystem>& TheSystem() {
  static std::unique_ptr<TestSystem> system;
  return system;
}

// The system with the templates and the install step done (once); null with *error when it
// could not be set up.
TestSystem* System(std::string* error) {
  static std::string failure;
  static const bool ready = [] {
    TheSystem() = std::make_unique<TestSystem>();
    TheSystem()->ExportEnvironment();  // the templates' home goes into its private registry
    return QUARLO::Veldra::MosaicTesting::InstallTemplates(TheSystem()->Path("home"), &failure) &&
           Run(*TheSystem(), "veldra-install", {}, &failure);
  }();
  if (!ready) *error = failure;
  return ready ? TheSystem().get() : nullptr;
}

// Builds a service of `count` rasters in a folder of its own (removed afterwards): the seconds
// of the VelxCommand run, or a negative value with *error.
double BuildSeconds(int count, std::string* error) {
  TestSystem* system = System(error);
  if (system == nullptr) return -1;
  const std::string data = system->Path("data/s" + std::to_string(count));
  const std::string script = data + "/Build.VelxCmd";
  struct Removed {
    std::string folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } removed{data};
  if (!WriteRasters(data + "/rasters", count, error)) return -1;
  TestSupport::WriteText(script, BuildScript(data, data + "/rasters"));
  bool ok = false;
  const double seconds = Bench::WallSecondsOf([&] {
    ok = Run(*system, "VelxCommand", {script, "--ExitOnError=True"}, error);
  });
  if (ok && !fs::exists(data + "/Big.VelxCDef")) {
    *error = "no compiled service was written";
    ok = false;
  }
  return ok ? seconds : -1;
}

std::vector<int> Sizes() {
  const char* text = std::getenv("VELDRA_BUILD_SIZES");
  std::string list = text != nullptr ? text : "10000,100000";
  std::replace(list.begin(), list.end(), ',', ' ');
  std::vector<int> sizes;
  char* at = list.data();
  for (long n = std::strtol(at, &at, 10); n > 0; n = std::strtol(at, &at, 10)) {
    sizes.push_back(static_cast<int>(n));
  }
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// Seconds per raster of each size run so far.
std::map<int, double>& PerRaster() {
  static std::map<int, double> perRaster;
  return perRaster;
}

void ServiceBuild(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string error;
  double seconds = -1;
  for (auto _ : state) seconds = BuildSeconds(n, &error);
  if (seconds < 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  const double perRaster = seconds / n;
  PerRaster()[n] = perRaster;
  const auto& [smallest, smallestPerRaster] = *PerRaster().begin();
  char label[96];
  std::snprintf(label, sizeof label, "rasters/s; %.2f ms per raster (%d rasters: %.2f ms)",
                perRaster * 1e3, smallest, smallestPerRaster * 1e3);
  state.SetIterationTime(seconds);
  state.SetLabel(label);
  state.counters["ms_per_raster"] = perRaster * 1e3;
  if (smallest != n) {
    // The smallest size stands as the anchor of the larger ones.
    Bench::PairedTimes times;
    times.ours = {seconds};
    times.anchor = {smallestPerRaster * n};
    Bench::ReportPaired(state, times, n, label);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const int n : Sizes()) {
    benchmark::RegisterBenchmark("ServiceBuild", ServiceBuild)
        ->Arg(n)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  const int result = Bench::RunPairedBenchmarks(argc, argv);
  TheSystem().reset();
  std::string series;
  for (const auto& [n, perRaster] : PerRaster()) {
    char one[64];
    std::snprintf(one, sizeof one, "%s%d: %.2f ms", series.empty() ? "" : ", ", n, perRaster * 1e3);
    series += one;
  }
  if (!series.empty()) std::printf("build series (time per raster): %s\n", series.c_str());
  return result;
}
