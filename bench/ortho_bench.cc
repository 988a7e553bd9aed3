// Orthorectification through the Ortho.process plug-in (loaded with dlopen) beside GDAL's warper
// on the same pixels, one thread each, the two sides interleaved (bench/paired_runs.h); ratio =
// ours / GDAL throughput.
//
// Warps: a 2560 x 2560 input onto a 2048 x 2048 output of the same pixel size, 8-, 16- and 32-bit,
// nearest, bilinear and cubic, through (a) an affine mapping turned by 3 degrees and (b) UTM zone
// 32 to zone 33. GDAL runs its approximate transformer at 0.125 pixel (its default error
// threshold) with kernels at the scale of equal pixels (XSCALE = YSCALE = 1); the plug-in samples
// through its correction grid (64-pixel cells); transformers are made once on both sides, as a
// server keeps them. The geometry cases measure both sides' sampled positions against PROJ's exact
// mapping of the output pixel centres (in input pixels).
//
// RPC + elevation model: a 1024 x 1024 scene georeferenced only by an RPC model, over relief of
// several hundred metres, onto a 1024 x 1024 UTM grid with its elevation model: a service of the
// scene through the mosaic engine (the plug-in with the model sampled through the host's
// elevation chain, the correction grid within 0.125 pixel) beside gdalwarp -rpc with RPC_DEM
// (approximate transformer at 0.125 pixel), bilinear, the scene kept open on both sides. Its
// geometry: the scene's bright dots found in our image and in GDAL's warp through its exact RPC
// transformer (the same elevation model, bilinear between its posts), each dot's centre as the
// brightness-weighted mean of its pixels; rpc_max_px and rpc_mean_px give how far apart the two
// images put the dots, in output pixels (dots on the image's edge left out).
#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gdalwarper.h>
#include <ogr_spatialref.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "bench/plugin_module.h"
#include "mosaic/engine.h"
#include "mosaic/mosaic_context.h"
#include "mosaic/mosaic_service.h"
#include "mosaic/tests/definition_builder.h"
#include "outside_raster/ostrane/geo_transformers.h"
#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/process_module.h"
#include "outside_raster/rasterhost/raster_workspace.h"

namespace {

using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::RunPaired;
using QUARLO::Veldra::Bench::SecondsOf;
using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::Pixmor::Aoi;
using QUARLO::Veldra::Pixmor::IRaster;
using QUARLO::Veldra::Pixmor::IRasterProcess;
using QUARLO::Veldra::Pixmor::ISampler;
using QUARLO::Veldra::RasterHost::MemoryRaster;
using QUARLO::Veldra::RasterHost::ProcessModule;
using QUARLO::Veldra::RasterHost::RasterWorkspace;

ProcessModule& OrthoModule() {
  static ProcessModule module;
  return QUARLO::Veldra::Bench::LoadPlugin(module, "Ortho.process");
}

// ---- The warper beside GDAL's warper ----

// One mapping of the paired warps: the input's reference and geotransform, the output grid, and
// for ours the transformer definitions (output map -> input map -> input image).
struct Mapping {
  const char* name;
  int inputEpsg;   // 0: no reference (plain affine)
  int outputEpsg;  // 0: as the input
  double inputTransform[6];
  double outXMin, outYMax;
};

constexpr int kIn = 2560;     // input pixels per side
constexpr int kOut = 2048;    // output pixels per side
constexpr double kCell = 10;  // input and output pixel size (metres)
constexpr double kOutMegapixels = kOut * static_cast<double>(kOut) / 1e6;

// Affine: the input grid turned by 3 degrees (pixels of the same size). UTM: the input in zone 32
// north near its eastern edge, the output on zone 33's grid over the middle of it (the grids meet
// at about 4.5 degrees).
const Mapping& AffineMapping() {
  static const Mapping m = [] {
    const double a = 3.0 * M_PI / 180.0;
    Mapping r{
        "affine",
        0,
        0,
        {0, kCell * std::cos(a), kCell * std::sin(a), 0, kCell * std::sin(a), -kCell * std::cos(a)},
        0,
        0};
    // The output's centre on the input's centre.
    const double c = kIn / 2.0;
    const double cx = r.inputTransform[0] + c * r.inputTransform[1] + c * r.inputTransform[2];
    const double cy = r.inputTransform[3] + c * r.inputTransform[4] + c * r.inputTransform[5];
    r.outXMin = cx - kOut / 2.0 * kCell;
    r.outYMax = cy + kOut / 2.0 * kCell;
    return r;
  }();
  return m;
}

const Mapping& UtmMapping() {
  static const Mapping m = [] {
    Mapping r{"utm", 32632, 32633, {700000, kCell, 0, 5350000, 0, -kCell}, 0, 0};
    OGRSpatialReference from, to;
    from.importFromEPSG(32632);
    to.importFromEPSG(32633);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> ct(OGRCreateCoordinateTransformation(&from, &to));
    double x = 700000 + kIn / 2.0 * kCell, y = 5350000 - kIn / 2.0 * kCell;
    ct->Transform(1, &x, &y);
    r.outXMin = std::round(x / kCell) * kCell - kOut / 2.0 * kCell;
    r.outYMax = std::round(y / kCell) * kCell + kOut / 2.0 * kCell;
    return r;
  }();
  return m;
}

// The input image of sample type T: smooth relief with detail, filling the type's range.
template <typename T>
std::vector<T>& InputPixels() {
  static std::vector<T> pixels = [] {
    std::vector<T> p(static_cast<size_t>(kIn) * kIn);
    for (int r = 0; r < kIn; ++r) {
      for (int c = 0; c < kIn; ++c) {
        const double v = 0.5 + 0.45 * std::sin(c * 0.05) * std::cos(r * 0.03) +
                         0.05 * std::sin((c + 2 * r) * 0.7);
        if constexpr (sizeof(T) == 4) {
          p[static_cast<size_t>(r) * kIn + c] = static_cast<T>(v * 800 * 16384);
        } else {
          p[static_cast<size_t>(r) * kIn + c] = static_cast<T>(v * std::numeric_limits<T>::max());
        }
      }
    }
    return p;
  }();
  return pixels;
}

template <typename T>
GDALDataType GdalTypeOf() {
  if constexpr (sizeof(T) == 1) return GDT_Byte;
  if constexpr (sizeof(T) == 2) return GDT_UInt16;
  return GDT_Int32;
}

// Transformers made once per definition and kept, as a host keeps them between requests (making
// a projection reads PROJ's database); the plug-in never releases what the workspace made.
class KeepingWorkspace : public RasterWorkspace {
 public:
  Ostrane::FGeoTransformers* CreateGeoTransformer(const char* definition) override {
    auto& kept = kept_[definition];
    if (kept == nullptr) kept = factory_.Create(definition);
    return kept;
  }

 private:
  Ostrane::GeoTransformerFactory factory_;
  std::map<std::string, Ostrane::FGeoTransformers*> kept_;
};

std::string AffineDefinition(const double (&t)[6]) {
  char text[512];
  std::snprintf(text, sizeof(text),
                "<GeoTransform><Type>Affine</Type><Coefficients>%.17g %.17g %.17g %.17g %.17g "
                "%.17g</Coefficients></GeoTransform>",
                t[0], t[1], t[2], t[3], t[4], t[5]);
  return text;
}

// Our side: the plug-in over the input raster, for the output grid of the mapping.
class OurWarp {
 public:
  OurWarp(const Mapping& m, const char* method, const unsigned char* pixels, uint32_t bits)
      : input_(pixels, kIn, kIn, 1, bits) {
    if (m.outputEpsg == 0) {
      properties_["GeoTransDef"] = AffineDefinition(m.inputTransform);
    } else {
      char projection[256];
      std::snprintf(projection, sizeof(projection),
                    "<GeoTransform><Type>Projection</Type><SourceSrs>EPSG:%d</SourceSrs>"
                    "<TargetSrs>EPSG:%d</TargetSrs></GeoTransform>",
                    m.outputEpsg, m.inputEpsg);
      properties_["GeoTransforms"] = std::string("<GeoTransforms>") + projection +
                                     AffineDefinition(m.inputTransform) + "</GeoTransforms>";
    }
    properties_["SamplingMethod"] = method;
    // The correction grid: 64 output pixels per cell, within 0.01 pixel of the exact mapping for
    // these grids (measured by the geometry cases).
    properties_["AnchorSpacing"] = "64";
    area_.imageXMin = area_.XMin = m.outXMin;
    area_.imageXMax = area_.XMax = m.outXMin + kOut * kCell;
    area_.imageYMax = area_.YMax = m.outYMax;
    area_.imageYMin = area_.YMin = m.outYMax - kOut * kCell;
    area_.imageColumns = area_.columns = kOut;
    area_.imageRows = area_.rows = kOut;
    // Row buffers from the process's pool, as a server asks for them: GDAL's buffers come from
    // the C heap, which keeps freed memory (KeepFreedMemory), while ours above 8 MiB would come
    // fresh from the system on every request and pay a page fault per 4 KiB page (about 20 us
    // each in the virtual machine this was measured on).
    area_.clientProperties["ClientProperties/EnablePooling"] = "true";
  }

  // Runs the whole output; each row goes to sink (may be null). Seconds, or -1 on failure.
  double Run(const std::function<void(uint32_t, const unsigned char*)>& sink = nullptr) {
    bool good = true;
    std::string why;
    const double seconds = SecondsOf([&] {
      IRaster* raster = OrthoModule().CreateObject(&properties_);
      auto* process = dynamic_cast<IRasterProcess*>(raster);
      process->SetWorkspace(static_cast<QUARLO::Veldra::Pixmor::IRasterWorkspace*>(&workspace_));
      process->SetInputRaster(&input_);
      process->SetAoi(&area_);
      good = dynamic_cast<ISampler*>(raster)->CreateCorrectionMapGenerator(
                 process->GetGeoTransformer()) != 0 &&
             process->Init() != 0 && process->SetWindow(0, 0, kOut, kOut) != 0;
      for (uint32_t r = 0; good && r < kOut; ++r) {
        const unsigned char* row = process->GetRow(r);
        good = row != nullptr;
        if (good && sink) sink(r, row);
      }
      if (!good) why = process->GetStatus().ToTextString();
      OrthoModule().DestroyObject(&raster);
    });
    if (!good) std::fprintf(stderr, "ortho plug-in: %s\n", why.c_str());
    return good ? seconds : -1;
  }

 private:
  MemoryRaster input_;
  NameValueMap properties_;
  KeepingWorkspace workspace_;
  Aoi area_;
};

// The anchor: GDAL's warper with its approximate transformer (0.125 pixel, GDAL's default error
// threshold), kernels at the scale of equal pixels (XSCALE = YSCALE = 1), one thread.
class GdalWarp {
 public:
  GdalWarp(const Mapping& m, GDALResampleAlg algorithm, void* pixels, GDALDataType type)
      : mapping_(m), algorithm_(algorithm), type_(type) {
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    source_.reset(mem->Create("", kIn, kIn, 0, type, nullptr));
    char pointer[64];
    std::snprintf(pointer, sizeof(pointer), "DATAPOINTER=%p", pixels);
    const char* options[] = {pointer, nullptr};
    (void)source_->AddBand(type, const_cast<char**>(options));
    double transform[6];
    std::copy(m.inputTransform, m.inputTransform + 6, transform);
    source_->SetGeoTransform(transform);
    if (m.inputEpsg != 0) {
      OGRSpatialReference srs;
      srs.importFromEPSG(m.inputEpsg);
      source_->SetSpatialRef(&srs);
    }
    std::unique_ptr<GDALDataset> target = NewTarget();
    generic_ = GDALCreateGenImgProjTransformer2(source_.get(), target.get(), nullptr);
    if (generic_ != nullptr) {
      approximate_ = GDALCreateApproxTransformer(GDALGenImgProjTransform, generic_, 0.125);
    }
  }
  ~GdalWarp() {
    if (approximate_ != nullptr) GDALDestroyApproxTransformer(approximate_);
    if (generic_ != nullptr) GDALDestroyGenImgProjTransformer(generic_);
  }

  double Run(const std::function<void(uint32_t, const unsigned char*)>& sink = nullptr) {
    if (approximate_ == nullptr) return -1;
    std::unique_ptr<GDALDataset> target = NewTarget();
    bool good = true;
    const double seconds = SecondsOf([&] {
      GDALWarpOptions* options = GDALCreateWarpOptions();
      options->hSrcDS = source_.get();
      options->hDstDS = target.get();
      options->nBandCount = 1;
      options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
      options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
      options->panSrcBands[0] = options->panDstBands[0] = 1;
      options->eResampleAlg = algorithm_;
      options->eWorkingDataType = type_;
      options->pfnTransformer = GDALApproxTransform;
      options->pTransformerArg = approximate_;
      options->dfWarpMemoryLimit = 256.0 * 1024 * 1024;
      options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "XSCALE", "1");
      options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "YSCALE", "1");
      options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "0");
      options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "NUM_THREADS", "1");
      GDALWarpOperation operation;
      good = operation.Initialize(options) == CE_None &&
             operation.ChunkAndWarpImage(0, 0, kOut, kOut) == CE_None;
      options->pTransformerArg = nullptr;
      GDALDestroyWarpOptions(options);
    });
    if (good && sink) {
      std::vector<unsigned char> row(static_cast<size_t>(kOut) * GDALGetDataTypeSizeBytes(type_));
      for (uint32_t r = 0; r < kOut && good; ++r) {
        good = target->GetRasterBand(1)->RasterIO(GF_Read, 0, r, kOut, 1, row.data(), kOut, 1,
                                                  type_, 0, 0, nullptr) == CE_None;
        sink(r, row.data());
      }
    }
    return good ? seconds : -1;
  }

 private:
  std::unique_ptr<GDALDataset> NewTarget() const {
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    std::unique_ptr<GDALDataset> target(mem->Create("", kOut, kOut, 1, type_, nullptr));
    double transform[6] = {mapping_.outXMin, kCell, 0, mapping_.outYMax, 0, -kCell};
    target->SetGeoTransform(transform);
    const int epsg = mapping_.outputEpsg != 0 ? mapping_.outputEpsg : mapping_.inputEpsg;
    if (epsg != 0) {
      OGRSpatialReference srs;
      srs.importFromEPSG(epsg);
      target->SetSpatialRef(&srs);
    }
    return target;
  }

  const Mapping& mapping_;
  GDALResampleAlg algorithm_;
  GDALDataType type_;
  std::unique_ptr<GDALDataset> source_;
  void* generic_ = nullptr;
  void* approximate_ = nullptr;
};

const Mapping& MappingOf(int64_t index) { return index == 0 ? AffineMapping() : UtmMapping(); }

template <typename T>
void BM_Warp(benchmark::State& state) {
  GDALAllRegister();
  CPLSetConfigOption("GDAL_NUM_THREADS", "1");
  QUARLO::Veldra::Bench::KeepFreedMemory();
  const Mapping& m = MappingOf(state.range(0));
  static const char* const kMethods[] = {"nearest", "bilinear", "bicubic"};
  static const GDALResampleAlg kAlgorithms[] = {GRA_NearestNeighbour, GRA_Bilinear, GRA_Cubic};
  const int method = static_cast<int>(state.range(1));
  std::vector<T>& pixels = InputPixels<T>();
  OurWarp ours(m, kMethods[method], reinterpret_cast<const unsigned char*>(pixels.data()),
               8 * sizeof(T));
  GdalWarp anchor(m, kAlgorithms[method], pixels.data(), GdalTypeOf<T>());
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(5), [&] { return ours.Run(); }, [&] { return anchor.Run(); });
    ReportPaired(state, times, kOutMegapixels, "Mpixels/s");
  }
}

// Geometric error of the sampled positions against PROJ's exact mapping of the output pixel
// centres, for both sides: two 32-bit ramps (value = input column x 1024, or row x 1024) warped
// bilinearly give back each output pixel's input position to 1/1024 pixel. Reports the largest
// and the mean distance in input pixels over the pixels whose neighbourhood lies inside.
void BM_Geometry(benchmark::State& state) {
  GDALAllRegister();
  const Mapping& m = MappingOf(state.range(0));
  std::vector<int32_t> columns(static_cast<size_t>(kIn) * kIn), rows(columns.size());
  for (int r = 0; r < kIn; ++r) {
    for (int c = 0; c < kIn; ++c) {
      columns[static_cast<size_t>(r) * kIn + c] = c * 1024;
      rows[static_cast<size_t>(r) * kIn + c] = r * 1024;
    }
  }
  // Exact input positions (pixel centres counted from 0) of every output pixel centre.
  std::unique_ptr<OGRCoordinateTransformation> ct;
  if (m.outputEpsg != 0) {
    OGRSpatialReference from, to;
    from.importFromEPSG(m.outputEpsg);
    to.importFromEPSG(m.inputEpsg);
    from.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    to.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    ct.reset(OGRCreateCoordinateTransformation(&from, &to));
  }
  double inverse[6];
  if (!GDALInvGeoTransform(const_cast<double*>(m.inputTransform), inverse)) {
    return state.SkipWithError("the input geotransform has no inverse");
  }
  std::vector<double> exactX(static_cast<size_t>(kOut) * kOut), exactY(exactX.size());
  for (int r = 0; r < kOut; ++r) {
    std::vector<double> xs(kOut), ys(kOut);
    for (int c = 0; c < kOut; ++c) {
      xs[c] = m.outXMin + (c + 0.5) * kCell;
      ys[c] = m.outYMax - (r + 0.5) * kCell;
    }
    if (ct) ct->Transform(kOut, xs.data(), ys.data());
    for (int c = 0; c < kOut; ++c) {
      const size_t p = static_cast<size_t>(r) * kOut + c;
      exactX[p] = inverse[0] + xs[c] * inverse[1] + ys[c] * inverse[2] - 0.5;
      exactY[p] = inverse[3] + xs[c] * inverse[4] + ys[c] * inverse[5] - 0.5;
    }
  }
  // Distances of one side's positions from the exact ones.
  struct Errors {
    double largest = 0, sum = 0;
    size_t count = 0;
  };
  const auto measure = [&](auto&& run) {
    std::vector<double> gotX(exactX.size(), -1e9), gotY(exactY.size(), -1e9);
    const bool good = run(columns, gotX) && run(rows, gotY);
    Errors e;
    for (size_t p = 0; good && p < exactX.size(); ++p) {
      if (exactX[p] < 2 || exactY[p] < 2 || exactX[p] > kIn - 3 || exactY[p] > kIn - 3) continue;
      const double d = std::hypot(gotX[p] - exactX[p], gotY[p] - exactY[p]);
      e.largest = std::max(e.largest, d);
      e.sum += d;
      ++e.count;
    }
    if (!good) e.largest = -1;
    return e;
  };
  const auto collect = [](std::vector<double>& into) {
    return [&into](uint32_t r, const unsigned char* row) {
      for (int c = 0; c < kOut; ++c) {
        int32_t v;
        std::memcpy(&v, row + 4 * c, 4);
        into[static_cast<size_t>(r) * kOut + c] = v / 1024.0;
      }
    };
  };
  Errors ourErrors, gdalErrors;
  for (auto _ : state) {
    ourErrors = measure([&](std::vector<int32_t>& ramp, std::vector<double>& into) {
      OurWarp warp(m, "bilinear", reinterpret_cast<const unsigned char*>(ramp.data()), 32);
      return warp.Run(collect(into)) >= 0;
    });
    gdalErrors = measure([&](std::vector<int32_t>& ramp, std::vector<double>& into) {
      GdalWarp warp(m, GRA_Bilinear, ramp.data(), GDT_Int32);
      // GDAL samples pixel centres at corner positions + 0.5, so the ramp gives the position in
      // the centre convention already.
      return warp.Run(collect(into)) >= 0;
    });
  }
  if (ourErrors.largest < 0 || gdalErrors.largest < 0) return state.SkipWithError("a warp failed");
  state.counters["ours_max_px"] = ourErrors.largest;
  state.counters["ours_mean_px"] = ourErrors.count ? ourErrors.sum / ourErrors.count : 0;
  state.counters["gdal_max_px"] = gdalErrors.largest;
  state.counters["gdal_mean_px"] = gdalErrors.count ? gdalErrors.sum / gdalErrors.count : 0;
}

void WarpArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mapping", "method"});
  for (int mapping : {0, 1})
    for (int method : {0, 1, 2}) b->Args({mapping, method});
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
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

// GDAL's image of the scene: approximate transformer at `error` pixel (0: exact); its pixels into
// *pixels when given.
bool SceneByGdal(SceneWorld& w, const char* error = "0.125",
                 std::vector<unsigned char>* pixels = nullptr) {
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  std::unique_ptr<GDALDataset> dst(mem->Create("", kScene, kScene, 1, GDT_Byte, nullptr));
  double gt[6] = {kSceneXMin, kSceneCell, 0, kSceneYMax, 0, -kSceneCell};
  dst->SetGeoTransform(gt);
  OGRSpatialReference utm;
  utm.importFromEPSG(32632);
  dst->SetSpatialRef(&utm);
  const std::string dem = "RPC_DEM=" + w.dem;
  const char* args[] = {"-rpc",
                        "-to",
                        dem.c_str(),
                        "-to",
                        "RPC_DEMINTERPOLATION=bilinear",
                        "-r",
                        "bilinear",
                        "-et",
                        error,
                        "-wo",
                        "NUM_THREADS=1",
                        nullptr};
  GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(args), nullptr);
  GDALDatasetH src = w.source;
  GDALDatasetH target = GDALDataset::ToHandle(dst.get());
  int usage = 0;
  GDALDatasetH out = GDALWarp(nullptr, target, 1, &src, options, &usage);
  GDALWarpAppOptionsFree(options);
  bool good = out != nullptr && usage == 0;
  if (good && pixels != nullptr) {
    pixels->resize(static_cast<size_t>(kScene) * kScene);
    good = dst->RasterIO(GF_Read, 0, 0, kScene, kScene, pixels->data(), kScene, kScene, GDT_Byte, 1,
                         nullptr, 1, kScene, 1, nullptr) == CE_None;
  }
  return good;
}

bool SceneByService(SceneWorld& w, std::vector<unsigned char>* pixels = nullptr) {
  MosaicContext& c = *w.context;
  bool good = c.ApplyProperties(
                  "<ImageServiceProperties><SamplingMethod>Bilinear</SamplingMethod>"
                  "</ImageServiceProperties>") == 1 &&
              c.SetAoi(kSceneXMin, kSceneYMax - kScene * kSceneCell,
                       kSceneXMin + kScene * kSceneCell, kSceneYMax, kScene, kScene) == 1 &&
              c.ExtractAoi() == 1;
  if (good && pixels != nullptr) {
    int32_t length = kScene * kScene;
    const auto* block = static_cast<const unsigned char*>(c.GetImageBlock(0, length));
    good = block != nullptr && length == kScene * kScene;
    if (good) pixels->assign(block, block + length);
  }
  return c.DoneWithImage(1) == 1 && good;
}

// The dots of an image of the scene: the brightness-weighted centre (column, row) of each group of
// connected pixels brighter than halfway between ground (40) and dot (250), those touching the
// image's edge left out.
std::vector<std::pair<double, double>> DotCentres(const std::vector<unsigned char>& image) {
  constexpr int kGround = 40, kHalf = 145;
  std::vector<std::pair<double, double>> centres;
  std::vector<char> seen(image.size(), 0);
  std::vector<int> stack;
  for (int start = 0; start < kScene * kScene; ++start) {
    if (seen[start] || image[start] <= kHalf) continue;
    double sum = 0, sx = 0, sy = 0;
    bool edge = false;
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % kScene, y = at / kScene;
      edge = edge || x == 0 || y == 0 || x == kScene - 1 || y == kScene - 1;
      const double weight = image[at] - kGround;
      sum += weight;
      sx += weight * x;
      sy += weight * y;
      for (const int next : {at - 1, at + 1, at - kScene, at + kScene}) {
        if (next < 0 || next >= kScene * kScene || std::abs(next % kScene - x) > 1) continue;
        // The dot's fringe (brighter than the ground) counts to its centre too.
        if (seen[next] || image[next] <= kGround + 10) continue;
        seen[next] = 1;
        stack.push_back(next);
      }
    }
    if (!edge) centres.emplace_back(sx / sum, sy / sum);
  }
  return centres;
}

// How far apart the two images put the same dots (each dot of the reference matched with the
// nearest dot of ours within 4 pixels; an unmatched dot counts as 4 pixels off).
struct DotOffsets {
  double largest = 0, mean = 0;
  size_t dots = 0;
};

DotOffsets CompareDots(const std::vector<unsigned char>& ours,
                       const std::vector<unsigned char>& reference) {
  const auto mine = DotCentres(ours);
  DotOffsets offsets;
  double sum = 0;
  for (const auto& [rx, ry] : DotCentres(reference)) {
    double nearest = 4;
    for (const auto& [ox, oy] : mine) {
      if (std::fabs(ox - rx) < 4 && std::fabs(oy - ry) < 4) {
        nearest = std::min(nearest, std::hypot(ox - rx, oy - ry));
      }
    }
    offsets.largest = std::max(offsets.largest, nearest);
    sum += nearest;
    ++offsets.dots;
  }
  offsets.mean = offsets.dots > 0 ? sum / offsets.dots : 0;
  return offsets;
}

void BM_RpcDem(benchmark::State& state) {
  QUARLO::Veldra::Bench::KeepFreedMemory();
  SceneWorld& w = TheScene();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<unsigned char> ours, exact;
  if (!SceneByService(w, &ours) || !SceneByGdal(w, "0", &exact)) {
    return state.SkipWithError("a first image failed");
  }
  const DotOffsets offsets = CompareDots(ours, exact);
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(5),
        [&] {
          bool good = true;
          const double s = SecondsOf([&] { good = SceneByService(w); });
          if (!good) std::fprintf(stderr, "%s\n", w.context->GetStatus().ToTextString().c_str());
          return good ? s : -1;
        },
        [&] {
          bool good = true;
          const double s = SecondsOf([&] { good = SceneByGdal(w); });
          return good ? s : -1;
        });
    ReportPaired(state, times, 1.0, "images/s");
  }
  state.counters["rpc_max_px"] = offsets.largest;
  state.counters["rpc_mean_px"] = offsets.mean;
  state.counters["dots"] = static_cast<double>(offsets.dots);
}

}  // namespace

BENCHMARK(BM_Warp<uint8_t>)->Apply(WarpArgs)->Name("Ortho/8bit");
BENCHMARK(BM_Warp<uint16_t>)->Apply(WarpArgs)->Name("Ortho/16bit");
BENCHMARK(BM_Warp<int32_t>)->Apply(WarpArgs)->Name("Ortho/32bit");
BENCHMARK(BM_Geometry)
    ->Name("Ortho/geometry")
    ->ArgName("mapping")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpcDem)
    ->Name("Ortho/rpc_dem_bilinear")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each paired case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
