// Seamline generation of 1k, 4k and 16k footprints in a regular overlapping layout (squares of
// 1000 m every 700 m) through the mosaic manager (footprint shapefile in, seamline shapefile out,
// clipping included), beside GEOS partitioning the same footprints itself: the Voronoi diagram of
// their centres (GEOSVoronoiDiagram) with each cell cut to its footprint, which gives the same
// seamlines on this layout. One thread each, interleaved per size, after a warm-up run of both on
// 100 footprints. Each benchmark reports the time per footprint and ratio= our footprints per
// second over GEOS's; the 16k run also checks t(16k) / t(1k) of ours against 20. Both sides must
// give the same partition: as many seamlines as footprints, covering the same area.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/mosaic_manager.h"
#include "editor/service_editor_workspace.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/srs_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"

namespace {

namespace Selv = QUARLO::Veldra::Selv;
namespace TestSupport = QUARLO::Veldra::TestSupport;

constexpr double kSide = 1000, kStep = 700;
constexpr char kOptions[] =
    "<GenerateSeamline><FeatherWidth>0</FeatherWidth>"
    "<OverwriteExisting>true</OverwriteExisting></GenerateSeamline>";

struct Square {
  double x, y;
};

std::vector<Square> Layout(int count) {
  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
  std::vector<Square> squares;
  for (int i = 0; i < count; ++i) {
    squares.push_back({500000 + (i % cols) * kStep, 4000000 + (i / cols) * kStep});
  }
  return squares;
}

// A service of `count` footprints in a private registry and folder.
class BenchService {
 public:
  explicit BenchService(int count) {
    const std::string home = system_.Folder("home/XADefs");
    std::string error;
    if (!TestSupport::SetInstallHome(system_.File("home/"), &error))
      throw std::runtime_error(error);
    for (const char* name : {"VelxDef.XADef", "ServiceEditor.XADef"}) {
      std::filesystem::copy_file(TestSupport::SourcePath(std::string("editor/xadefs/") + name),
                                 std::filesystem::path(home) / name);
    }
    const std::string prj = Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633"));
    auto workspace = Editora::ServiceEditorWorkspace::Create();
    std::string definition;
    if (!workspace->CreateService("<Root><NewServiceParameters><FilePath>" + system_.path() +
                                      "/Bench</FilePath><Name>Bench</Name><Srs><Prj>" + prj +
                                      "</Prj></Srs></NewServiceParameters></Root>",
                                  definition)) {
      throw std::runtime_error(workspace->GetStatus().ToTextString());
    }
    workspace.reset();
    group_ = Editora::CreateWorkspaceGroupLayer();
    if (!group_->AddService(definition)) throw std::runtime_error("the service did not load");
    service_ = std::dynamic_pointer_cast<Editora::ImageService>(group_->ImageService());
    Selv::FeatureClassPtr cls = group_->FootprintLayer()->FeatureClass();
    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(prj);
    int n = 0;
    for (const Square& s : Layout(count)) {
      Selv::FeaturePtr f = cls->CreateFeature();
      const std::string id = "R" + std::to_string(++n);
      bool ok =
          f->SetValue(cls->FindField("RasterID"), id) &&
          f->SetValue(cls->FindField("RasterName"), id) &&
          f->SetValue(cls->FindField("RasterType"), std::string("Raster")) &&
          f->SetValue(cls->FindField("MinPS"), 1.0) && f->SetValue(cls->FindField("MaxPS"), 4.0) &&
          f->SetValue(cls->FindField("LoPS"), 1.0) &&
          f->SetShape(*Selv::CreatePolygon(
              {{{s.x, s.y}, {s.x, s.y + kSide}, {s.x + kSide, s.y + kSide}, {s.x + kSide, s.y}}},
              srs)) &&
          f->Store();
      if (!ok) throw std::runtime_error("a footprint was not stored");
    }
    cls->Flush();
  }
  ~BenchService() {
    service_.reset();
    group_->Close();
  }
  std::shared_ptr<Editora::ImageService> Service() const { return service_; }
  // The number of seamlines the service holds and their total area.
  std::pair<int, double> Seamlines() const {
    Selv::FeatureLayerPtr layer = group_->SeamlineLayer();
    Selv::CursorPtr cursor = layer ? layer->FeatureClass()->Search(nullptr) : nullptr;
    int count = 0;
    double area = 0;
    while (cursor) {
      Selv::FeaturePtr feature = cursor->NextFeature();
      if (!feature) break;
      ++count;
      if (feature->Shape()) area += Selv::Area(*feature->Shape());
    }
    return {count, area};
  }

 private:
  TestSupport::PrivateSystem system_{"veldra-seamline-bench"};
  std::shared_ptr<Editora::DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<Editora::ImageService> service_;
};

// GEOS's own partition: Voronoi cells of the centres cut to their footprints; the total area.
double GeosPartition(const std::vector<Square>& squares) {
  GEOSContextHandle_t h = GEOS_init_r();
  std::vector<GEOSGeometry*> footprints, centres;
  for (const Square& s : squares) {
    footprints.push_back(GEOSGeom_createRectangle_r(h, s.x, s.y, s.x + kSide, s.y + kSide));
    centres.push_back(GEOSGeom_createPointFromXY_r(h, s.x + kSide / 2, s.y + kSide / 2));
  }
  GEOSGeometry* points = GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, centres.data(),
                                                     static_cast<unsigned>(centres.size()));
  GEOSGeometry* cells = GEOSVoronoiDiagram_r(h, points, nullptr, 0.0, 0);
  // Each cell belongs to the footprint whose centre it holds: found through an STRtree of the
  // centres.
  GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
  for (size_t i = 0; i < squares.size(); ++i) {
    GEOSSTRtree_insert_r(h, tree, GEOSGetGeometryN_r(h, points, static_cast<int>(i)),
                         reinterpret_cast<void*>(i + 1));
  }
  double total = 0;
  const int n = GEOSGetNumGeometries_r(h, cells);
  for (int c = 0; c < n; ++c) {
    const GEOSGeometry* cell = GEOSGetGeometryN_r(h, cells, c);
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(h, cell);
    struct Hit {
      GEOSContextHandle_t h;
      const GEOSPreparedGeometry* cell;
      const GEOSGeometry* points;
      size_t found = 0;
    } hit{h, prepared, points};
    GEOSSTRtree_query_r(
        h, tree, cell,
        [](void* item, void* data) {
          auto* q = static_cast<Hit*>(data);
          const size_t i = reinterpret_cast<size_t>(item);
          if (!q->found &&
              GEOSPreparedContains_r(
                  q->h, q->cell, GEOSGetGeometryN_r(q->h, q->points, static_cast<int>(i - 1)))) {
            q->found = i;
          }
        },
        &hit);
    GEOSPreparedGeom_destroy_r(h, prepared);
    if (!hit.found) continue;
    GEOSGeometry* seamline = GEOSIntersection_r(h, cell, footprints[hit.found - 1]);
    double area = 0;
    GEOSArea_r(h, seamline, &area);
    total += area;
    GEOSGeom_destroy_r(h, seamline);
  }
  GEOSSTRtree_destroy_r(h, tree);
  GEOSGeom_destroy_r(h, cells);
  GEOSGeom_destroy_r(h, points);
  for (GEOSGeometry* f : footprints) GEOSGeom_destroy_r(h, f);
  GEOS_finish_r(h);
  return total;
}

std::map<int, double>& PerFootprint() {
  static std::map<int, double> seconds;
  return seconds;
}

void BM_Seamlines(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::vector<Square> squares = Layout(count);
  // Warm-up of both sides: each partitions 100 footprints first, once in the process (the first
  // run of each side pays for loading what it uses).
  static const bool warm = [] {
    benchmark::DoNotOptimize(GeosPartition(Layout(100)));
    BenchService small(100);
    Editora::MosaicManager manager;
    manager.Init(small.Service());
    manager.SetSeamlineGenerationOptions(kOptions);
    return manager.GenerateSeamline() == 1;
  }();
  if (!warm) {
    state.SkipWithError("the warm-up run failed");
    return;
  }
  BenchService service(count);  // set-up outside the timing (after the warm-up's, which is gone)
  double ours = 0, anchor = 0, geosArea = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    geosArea = GeosPartition(squares);
    benchmark::DoNotOptimize(geosArea);
    anchor = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Editora::MosaicManager manager;
    manager.Init(service.Service());
    manager.SetSeamlineGenerationOptions(kOptions);
    start = std::chrono::steady_clock::now();
    const int result = manager.GenerateSeamline();
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != 1) {
      state.SkipWithError(manager.GetStatus().ToTextString().c_str());
      return;
    }
    state.SetIterationTime(ours);
  }
  const auto [seamlines, area] = service.Seamlines();
  if (seamlines != count || std::fabs(area - geosArea) > 1e-6 * geosArea) {
    const std::string error = "the partitions differ: " + std::to_string(seamlines) +
                              " seamlines over " + std::to_string(area) + " against " +
                              std::to_string(count) + " over " + std::to_string(geosArea);
    state.SkipWithError(error.c_str());
    return;
  }
  PerFootprint()[count] = ours / count;
  state.counters["us_per_footprint"] = ours / count * 1e6;
  state.counters["geos_us_per_footprint"] = anchor / count * 1e6;
  std::printf("seamlines n=%d us_per_footprint=%.1f geos_us_per_footprint=%.1f ratio=%.3f\n", count,
              ours / count * 1e6, anchor / count * 1e6, anchor / ours);
  const auto first = PerFootprint().find(1000);
  if (count == 16000 && first != PerFootprint().end()) {
    const double scaling = ours / (first->second * 1000);
    const double bound = 20;
    state.counters["t16k_over_t1k"] = scaling;
    std::printf("seamlines t(16k)/t(1k)=%.2f bound=%.2f %s\n", scaling, bound,
                scaling < bound ? "within" : "EXCEEDED");
  }
}

BENCHMARK(BM_Seamlines)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
