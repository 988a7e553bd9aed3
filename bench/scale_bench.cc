// Large services: the store's load of a compiled service of 10k, 100k (and, asked for, 1M) raster
// groups, and selection over it, beside an anchor doing the same with public tools: the same
// footprints and five fields (id, name, two pixel sizes, order) read with OGR from a GeoPackage
// into records, GEOS geometries and a GEOS STRtree.
//
// The footprints are jittered, overlapping scene squares laid out at one density (1100 m squares
// on a 1000 m grid, corners moved by up to 60 m), so an area meets the same candidates at every
// size. Both inputs are written once per size by a generator: the compiled service file through
// its own writer (one group of one item per footprint), the GeoPackage through OGR.
//
// ScaleLoad/N: each side loads in a process of its own (forked, one after the other, alternating
// which goes first): ours reads the compiled file and feeds the store (groups, properties, items,
// commit) and makes one selection, which builds the store's index; the anchor reads the
// GeoPackage into records and geometries, fills the STRtree and queries it once, which builds it.
// Time on the wall clock; each case prints its line "ratio=" (ours / anchor throughput) through
// the paired runs, and the peak resident memory of each process (from the kernel) is printed
// with the ratio as "memory ours/anchor".
// ScaleSelect/N: 40 areas of 2.5 km selected by the store (Center order) beside the STRtree query
// and prepared intersects of the same areas; the store's candidates are checked to be the
// anchor's hits. Flat selection shows as equal times per area at every N.
// ScaleServe/N: a provider serving the compiled service: Servora (with the central server peer, as
// real processes) started on a compiled service of the footprints whose items point at four
// GeoTIFFs covering the grid, timed from its start to the first image of an area; then 1,000
// images of random 2.5 km areas, after which its resident memory is read. The anchor is the load
// of ScaleLoad's anchor (the GeoPackage into records, geometries and an STRtree), in rounds
// interleaved with the provider's; the label and the counters give the provider's resident memory
// against the anchor's peak.
//
// VELDRA_SCALE_SIZES (default "10000,100000") names the sizes, e.g. "10000,100000,1000000";
// VELDRA_BENCH_ROUNDS the paired rounds (default 3).
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/footprint_grid.h"
#include "bench/paired_runs.h"
#include "bench/saved_entries.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "store/tx_raster_item_store.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/network.h"
#include "tests/support/temp_folder.h"
#include "tools/veldra-client/provider_client.h"

namespace {

namespace Pixmor = QUARLO::Veldra::Pixmor;
namespace Compiled = QUARLO::Veldra::CompiledServiceFile;
namespace TestSupport = QUARLO::Veldra::TestSupport;
using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::Saved;
using QUARLO::Veldra::Bench::SecondsOf;
using QUARLO::Veldra::Bench::WallSecondsOf;
using QUARLO::Veldra::ServiceCore::IRasterItemStore;
using QUARLO::Veldra::ServiceCore::SelectedRasterItem;
using QUARLO::Veldra::ServiceCore::TxRasterItemStore;

using namespace QUARLO::Veldra::Bench::FootprintGrid;
constexpr double kJitter = 60;


// Footprint i: its four corners (clockwise from the upper left), each moved by a jitter of its
// own, and its fields.
struct Footprint {
  std::array<std::pair<double, double>, 4> corners;
  std::string id, name;
  double minPixelSize = 0, maxPixelSize = 0;
  int order = 0;
};

double Jitter(uint64_t i, int k) {
  uint64_t x = (i * 4 + static_cast<uint64_t>(k)) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return (static_cast<double>(x % 2001) / 1000.0 - 1.0) * kJitter;
}

Footprint FootprintOf(int i, int side) {
  Footprint f;
  const double x = kX0 + (i % side) * kPitch, y = kY0 + (i / side) * kPitch;
  const double xs[4] = {x, x + kSide, x + kSide, x}, ys[4] = {y + kSide, y + kSide, y, y};
  for (int k = 0; k < 4; ++k) {
    f.corners[k] = {xs[k] + Jitter(i, k), ys[k] + Jitter(i + 7777777, k)};
  }
  f.id = "G" + std::to_string(i);
  f.name = "scene_" + std::to_string(i);
  f.minPixelSize = 0.5;
  f.maxPixelSize = 30 + i % 7;
  f.order = 1 + i % 1000;
  return f;
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.17g", v);
  return text;
}

Pixmor::Envelope ExtentOf(int footprints) {
  const double size = GridSide(footprints) * kPitch + kSide + kJitter;
  return {kX0 - kJitter, kX0 + size, kY0 - kJitter, kY0 + size};
}


// ---- The inputs -------------------------------------------------------------------------------

// The compiled service of the footprints: one group of one item each. Given rasters (files a
// provider can read), it can be served: the definition gives the output layout, each item is a
// raster definition of one of the rasters in turn, and each group carries its footprint's extent,
// so that the file indexes its groups.
bool WriteCompiled(const std::string& path, int footprints,
                   const std::vector<std::string>* rasters = nullptr) {
  const Pixmor::Envelope extent = ExtentOf(footprints);
  Compiled::CompiledService service;
  service.definitionPath = path;
  service.homeFolder = std::filesystem::path(path).parent_path().string();
  service.xMin = extent.XMin, service.yMin = extent.YMin;
  service.xMax = extent.XMax, service.yMax = extent.YMax;
  service.hasExtent = true;
  std::vector<std::pair<std::string, std::string>> definition = {
      {"key_VelxDef_ServiceSrs", kSrs},
      {"key_VelxDef_ServiceEnvelopeXMin", Number(extent.XMin)},
      {"key_VelxDef_ServiceEnvelopeYMin", Number(extent.YMin)},
      {"key_VelxDef_ServiceEnvelopeXMax", Number(extent.XMax)},
      {"key_VelxDef_ServiceEnvelopeYMax", Number(extent.YMax)},
      {"key_VelxDef_MinPixelSize", "0.5"},
      {"key_VelxDef_MaxPixelSize", "100"},
      {"key_VelxDef_MaxRastersSelected", "1000"},
      {"key_VelxDef_ServiceName", "Scale"}};
  std::vector<std::vector<uint8_t>> items;
  if (rasters != nullptr) {
    definition.push_back({"key_VelxDef_OutputNBands", "1"});
    definition.push_back({"key_VelxDef_OutputPixelType", "U8"});
    for (const std::string& raster : *rasters) {
      const std::string xml = "<Raster><Source>" + raster +
                              "</Source><NBands>1</NBands><BitDepth>8</BitDepth></Raster>";
      items.emplace_back(xml.begin(), xml.end());
    }
  } else {
    for (int k = 0; k < 4; ++k) {
      const std::string item = "Rasters/r" + std::to_string(k) + ".tif";
      items.emplace_back(item.begin(), item.end());
    }
  }
  service.definition = Saved(definition);
  const std::vector<uint8_t> itemProperties = Saved({{"RasterItem/ItemId", "1"},
                                                     {"RasterItem/PixelSize", "1.0"},
                                                     {"RasterItem/Enabled", "true"}});
  const int side = GridSide(footprints);
  service.groups.reserve(static_cast<size_t>(footprints));
  for (int i = 0; i < footprints; ++i) {
    const Footprint f = FootprintOf(i, side);
    Pixmor::Polygon polygon;
    polygon.parts = {0};
    Compiled::Extent& e = service.groups.emplace_back().extent;
    e = {f.corners[0].first, f.corners[0].second, f.corners[0].first, f.corners[0].second,
         rasters != nullptr};
    for (const auto& [x, y] : f.corners) {
      polygon.points.push_back({x, y, 0});
      e = {std::min(e.xMin, x), std::min(e.yMin, y), std::max(e.xMax, x), std::max(e.yMax, y),
           e.set};
    }
    polygon.points.push_back(polygon.points.front());
    uint32_t size = 0;
    (void)IRasterItemStore::SaveRasterItemDataToBuffer(&polygon, nullptr, &size, nullptr, nullptr);
    Compiled::Group& group = service.groups.back();
    group.data.resize(size);
    if (IRasterItemStore::SaveRasterItemDataToBuffer(&polygon, nullptr, &size, group.data.data(),
                                                     nullptr) != 1) {
      return false;
    }
    std::vector<std::pair<std::string, std::string>> properties = {
        {"RasterGroup/Field/RasterId", f.id},
        {"RasterGroup/Field/RasterName", f.name},
        {"RasterGroup/Field/MinPixelSize", Number(f.minPixelSize)},
        {"RasterGroup/Field/MaxPixelSize", Number(f.maxPixelSize)},
        {"RasterGroup/MetadataField/SysOrder", std::to_string(f.order)}};
    if (rasters != nullptr) {
      properties.push_back({"RasterGroup/Field/RasterSource", "Rasters/" + f.name + ".RPDef"});
    }
    group.properties = Saved(properties);
    group.items.push_back({itemProperties, items[static_cast<size_t>(i) % items.size()]});
  }
  std::string error;
  if (!Compiled::Write(path, service, &error)) {
    std::fprintf(stderr, "scale_bench: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The GeoPackage of the same footprints and fields.
bool WriteGeoPackage(const std::string& path, int footprints) {
  OGRRegisterAll();
  OGRSFDriverH driver = OGRGetDriverByName("GPKG");
  if (driver == nullptr) return false;
  OGRDataSourceH source = OGR_Dr_CreateDataSource(driver, path.c_str(), nullptr);
  if (source == nullptr) return false;
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  (void)OSRImportFromEPSG(srs, 32633);
  OGRLayerH layer = OGR_DS_CreateLayer(source, "footprints", srs, wkbPolygon, nullptr);
  OSRDestroySpatialReference(srs);
  bool ok = layer != nullptr;
  const std::pair<const char*, OGRFieldType> fields[] = {{"RasterId", OFTString},
                                                         {"Name", OFTString},
                                                         {"MinPS", OFTReal},
                                                         {"MaxPS", OFTReal},
                                                         {"SysOrder", OFTInteger}};
  for (const auto& [name, type] : fields) {
    OGRFieldDefnH field = OGR_Fld_Create(name, type);
    ok = ok && OGR_L_CreateField(layer, field, 1) == OGRERR_NONE;
    OGR_Fld_Destroy(field);
  }
  ok = ok && OGR_L_StartTransaction(layer) == OGRERR_NONE;
  const int side = GridSide(footprints);
  for (int i = 0; ok && i < footprints; ++i) {
    const Footprint f = FootprintOf(i, side);
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldString(feature, 0, f.id.c_str());
    OGR_F_SetFieldString(feature, 1, f.name.c_str());
    OGR_F_SetFieldDouble(feature, 2, f.minPixelSize);
    OGR_F_SetFieldDouble(feature, 3, f.maxPixelSize);
    OGR_F_SetFieldInteger(feature, 4, f.order);
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const auto& [x, y] : f.corners) OGR_G_AddPoint_2D(ring, x, y);
    OGR_G_AddPoint_2D(ring, f.corners[0].first, f.corners[0].second);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, ring);
    OGR_F_SetGeometryDirectly(feature, polygon);
    ok = OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
    OGR_F_Destroy(feature);
  }
  ok = ok && OGR_L_CommitTransaction(layer) == OGRERR_NONE;
  OGR_DS_Destroy(source);
  return ok;
}

// ---- The two sides ----------------------------------------------------------------------------

// Ours: the compiled file read and fed to the store, which selects once (building its index).
struct StoreSide {
  std::unique_ptr<TxRasterItemStore> store;
  Pixmor::Envelope extent{};

  bool Load(const std::string& path, int footprints) {
    extent = ExtentOf(footprints);
    store = std::make_unique<TxRasterItemStore>();
    const auto init = [&](Compiled::CompiledService& service) {
      return store->Init(static_cast<uint32_t>(service.definition.size()),
                         service.definition.data()) == 1;
    };
    const auto add = [&](Compiled::Group& g) {
      if (store->AddRasterGroupData(static_cast<uint32_t>(g.data.size()), g.data.data()) != 1 ||
          store->AddRasterGroupProperties(static_cast<uint32_t>(g.properties.size()),
                                          g.properties.data()) != 1) {
        return false;
      }
      for (const Compiled::Item& item : g.items) {
        if (store->AddRasterItemProperties(static_cast<uint32_t>(item.properties.size()),
                                           item.properties.data()) != 1 ||
            store->AddRasterItemData(static_cast<uint32_t>(item.data.size()), item.data.data()) !=
                1) {
          return false;
        }
      }
      return true;
    };
    std::string error;
    if (!Compiled::ReadEach(path, init, add, &error) || store->Commit() != 1) {
      std::fprintf(stderr, "scale_bench: %s %s\n", error.c_str(),
                   store->GetStatus().ToTextString().c_str());
      return false;
    }
    std::vector<std::string> names;
    return Select(Aois(footprints)[0], &names) && !names.empty();
  }

  // The store's candidates for one area (raster ids).
  bool Select(const std::array<double, 4>& e, std::vector<std::string>* names) {
    Pixmor::Aoi aoi = AreaRequest(e);
    int32_t coverage = -1;
    std::vector<SelectedRasterItem> selection;
    names->clear();
    if (store->SelectRasterItems(&aoi, &extent, &coverage, &selection, names, nullptr) != 0) {
      std::fprintf(stderr, "%s\n", store->GetStatus().ToTextString().c_str());
      return false;
    }
    for (std::string& name : *names) name.resize(name.rfind('.'));  // "<raster id>.<item id>"
    return true;
  }
};

// The anchor: the GeoPackage read into records and GEOS geometries, in an STRtree.
struct GeosSide {
  struct Record {
    std::string id, name;
    double minPixelSize = 0, maxPixelSize = 0;
    int order = 0;
    GEOSGeometry* geometry = nullptr;
  };
  GEOSContextHandle_t context = GEOS_init_r();
  std::vector<Record> records;
  GEOSSTRtree* tree = nullptr;

  ~GeosSide() {
    if (tree != nullptr) GEOSSTRtree_destroy_r(context, tree);
    for (Record& r : records) GEOSGeom_destroy_r(context, r.geometry);
    GEOS_finish_r(context);
  }

  GEOSGeometry* Rectangle(const std::array<double, 4>& e) const {
    GEOSCoordSequence* s = GEOSCoordSeq_create_r(context, 5, 2);
    const double xs[5] = {e[0], e[2], e[2], e[0], e[0]};
    const double ys[5] = {e[3], e[3], e[1], e[1], e[3]};
    for (unsigned i = 0; i < 5; ++i) GEOSCoordSeq_setXY_r(context, s, i, xs[i], ys[i]);
    return GEOSGeom_createPolygon_r(context, GEOSGeom_createLinearRing_r(context, s), nullptr, 0);
  }

  bool Load(const std::string& path, int footprints) {
    OGRRegisterAll();
    OGRDataSourceH source = OGROpen(path.c_str(), 0, nullptr);
    if (source == nullptr) return false;
    OGRLayerH layer = OGR_DS_GetLayer(source, 0);
    GEOSWKBReader* reader = GEOSWKBReader_create_r(context);
    std::vector<unsigned char> wkb;
    tree = GEOSSTRtree_create_r(context, 10);
    records.reserve(static_cast<size_t>(footprints));
    OGR_L_ResetReading(layer);
    for (OGRFeatureH f = OGR_L_GetNextFeature(layer); f != nullptr;
         f = OGR_L_GetNextFeature(layer)) {
      Record r;
      r.id = OGR_F_GetFieldAsString(f, 0);
      r.name = OGR_F_GetFieldAsString(f, 1);
      r.minPixelSize = OGR_F_GetFieldAsDouble(f, 2);
      r.maxPixelSize = OGR_F_GetFieldAsDouble(f, 3);
      r.order = OGR_F_GetFieldAsInteger(f, 4);
      OGRGeometryH g = OGR_F_GetGeometryRef(f);
      wkb.resize(static_cast<size_t>(OGR_G_WkbSize(g)));
      (void)OGR_G_ExportToWkb(g, wkbNDR, wkb.data());
      r.geometry = GEOSWKBReader_read_r(context, reader, wkb.data(), wkb.size());
      OGR_F_Destroy(f);
      if (r.geometry == nullptr) break;
      records.push_back(std::move(r));
    }
    GEOSWKBReader_destroy_r(context, reader);
    OGR_DS_Destroy(source);
    for (size_t i = 0; i < records.size(); ++i) {
      GEOSSTRtree_insert_r(context, tree, records[i].geometry, reinterpret_cast<void*>(i));
    }
    std::vector<std::string> hits;
    Query(Aois(footprints)[0], &hits);  // builds the tree
    return records.size() == static_cast<size_t>(footprints) && !hits.empty();
  }

  // The records whose footprint meets the area (raster ids).
  void Query(const std::array<double, 4>& e, std::vector<std::string>* ids) {
    GEOSGeometry* aoi = Rectangle(e);
    const GEOSPreparedGeometry* prepared = GEOSPrepare_r(context, aoi);
    std::vector<size_t> hits;
    GEOSSTRtree_query_r(
        context, tree, aoi,
        [](void* item, void* user) {
          static_cast<std::vector<size_t>*>(user)->push_back(reinterpret_cast<size_t>(item));
        },
        &hits);
    ids->clear();
    for (size_t i : hits) {
      if (GEOSPreparedIntersects_r(context, prepared, records[i].geometry) == 1) {
        ids->push_back(records[i].id);
      }
    }
    GEOSPreparedGeom_destroy_r(context, prepared);
    GEOSGeom_destroy_r(context, aoi);
  }
};

// ---- Processes and files ----------------------------------------------------------------------

// A private folder for the inputs and the store's cache files (TMPDIR points at it), removed at
// the end.
struct PrivateTemp {
  TestSupport::TempFolder folder{"veldra-scale-bench"};
  TestSupport::EnvironmentScope tmpdir{"TMPDIR", folder.path()};
  const std::string& path = folder.path();
};

PrivateTemp& Temp() {
  static PrivateTemp temp;
  return temp;
}

// What a forked run gave: its seconds (negative on failure) and its peak resident memory.
struct Run {
  double seconds = -1;
  double peakMiB = 0;
};

// Runs body in a forked process (its answer: seconds, negative on failure), with its peak memory.
Run Forked(const std::function<double()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(fds[0]);
    const double seconds = body();
    (void)!::write(fds[1], &seconds, sizeof seconds);
    _exit(0);
  }
  ::close(fds[1]);
  Run run;
  if (::read(fds[0], &run.seconds, sizeof run.seconds) != sizeof run.seconds) run.seconds = -1;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.seconds = -1;
  }
  run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// The inputs of a size, written once (in a process of their own, so that their memory stays out
// of this one's); empty paths on failure.
std::pair<std::string, std::string> Inputs(int footprints) {
  const std::string stem = Temp().path + "/scale" + std::to_string(footprints);
  const std::string compiled = stem + ".VelxCDef", gpkg = stem + ".gpkg";
  if (!std::filesystem::exists(compiled) || !std::filesystem::exists(gpkg)) {
    const Run made = Forked([&] {
      return WriteCompiled(compiled, footprints) && WriteGeoPackage(gpkg, footprints) ? 0.0 : -1.0;
    });
    if (made.seconds < 0) return {};
  }
  return {compiled, gpkg};
}

std::vector<int> Sizes() {
  const char* text = std::getenv("VELDRA_SCALE_SIZES");
  std::vector<int> sizes;
  std::string list = text != nullptr ? text : "10000,100000";
  size_t at = 0;
  while (at < list.size()) {
    const size_t comma = list.find(',', at);
    const std::string one = list.substr(at, comma == std::string::npos ? comma : comma - at);
    if (!one.empty()) sizes.push_back(std::atoi(one.c_str()));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return sizes;
}

std::string Label(const char* unit, double ours, double anchor) {
  char text[160];
  std::snprintf(text, sizeof text, "%s; peak memory MiB ours %.0f anchor %.0f (ours/anchor %.2f)",
                unit, ours, anchor, anchor > 0 ? ours / anchor : 0.0);
  return text;
}

// The inputs of a case's size; empty paths, and the case skipped with the reason, when they
// cannot be written.
std::pair<std::string, std::string> CaseInputs(benchmark::State& state, int footprints) {
  auto inputs = Inputs(footprints);
  if (inputs.first.empty()) state.SkipWithError("the inputs could not be written");
  return inputs;
}

// Loads a side from its file in a process of its own: the seconds, and the process's peak memory
// into peaks.
template <typename Side>
double LoadForked(const std::string& path, int footprints, std::vector<double>& peaks) {
  const Run run = Forked([&] {
    Side side;
    return WallSecondsOf([&] {
      if (!side.Load(path, footprints)) std::exit(1);
    });
  });
  peaks.push_back(run.peakMiB);
  return run.seconds;
}

void ScaleLoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto [compiled, gpkg] = CaseInputs(state, n);
  if (compiled.empty()) return;
  PairedTimes times;
  std::vector<double> oursPeak, anchorPeak;
  auto ours = [&, path = compiled] { return LoadForked<StoreSide>(path, n, oursPeak); };
  auto anchor = [&, path = gpkg] { return LoadForked<GeosSide>(path, n, anchorPeak); };
  for (auto _ : state) {
    // No untimed warm-up: each load is a fresh process reading files the generator left in the
    // page cache.
    times = QUARLO::Veldra::Bench::RunPaired(Rounds(3), ours, anchor, false);
  }
  ReportPaired(
      state, times, n,
      Label("footprints/s", PairedTimes::Median(oursPeak), PairedTimes::Median(anchorPeak)));
}

void ScaleSelect(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto [compiled, gpkg] = CaseInputs(state, n);
  if (compiled.empty()) return;
  PairedTimes times;
  std::string mismatch;
  for (auto _ : state) {
    // Both sides loaded in a forked process; the times come back through a pipe.
    int fds[2];
    if (pipe(fds) != 0) break;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      StoreSide ours;
      GeosSide anchor;
      if (!ours.Load(compiled, n) || !anchor.Load(gpkg, n)) _exit(1);
      const auto aois = Aois(n);
      // The candidates must be the anchor's hits.
      for (const auto& e : aois) {
        std::vector<std::string> a, b;
        if (!ours.Select(e, &a)) _exit(1);
        anchor.Query(e, &b);
        if (std::set<std::string>(a.begin(), a.end()) !=
            std::set<std::string>(b.begin(), b.end())) {
          std::fprintf(stderr, "scale_bench: %zu candidates of the store, %zu of GEOS\n", a.size(),
                       b.size());
          _exit(2);
        }
      }
      const PairedTimes paired = QUARLO::Veldra::Bench::RunPaired(
          Rounds(3),
          [&] {
            std::vector<std::string> names;
            bool good = true;
            const double s = SecondsOf([&] {
              for (const auto& e : aois) good = ours.Select(e, &names) && good;
            });
            return good ? s : -1.0;
          },
          [&] {
            std::vector<std::string> ids;
            return SecondsOf([&] {
              for (const auto& e : aois) anchor.Query(e, &ids);
            });
          });
      for (size_t r = 0; r < paired.ours.size(); ++r) {
        const double pair[2] = {paired.ours[r], paired.anchor[r]};
        (void)!::write(fds[1], pair, sizeof pair);
      }
      _exit(paired.failed ? 1 : 0);
    }
    ::close(fds[1]);
    double pair[2];
    while (::read(fds[0], pair, sizeof pair) == sizeof pair) {
      times.ours.push_back(pair[0]);
      times.anchor.push_back(pair[1]);
    }
    ::close(fds[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || times.ours.empty()) {
      times.failed = true;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 2) mismatch = "candidates differ";
    }
  }
  if (!mismatch.empty()) {
    state.SkipWithError(mismatch.c_str());
    return;
  }
  char label[96];
  std::snprintf(label, sizeof label, "areas/s; ours %.1f us per area",
                PairedTimes::Median(times.ours) / kAoisPerCall * 1e6);
  ReportPaired(state, times, kAoisPerCall, label);
}


// ---- A provider serving the compiled service --------------------------------------------------

namespace E2e = QUARLO::Veldra::E2e;
using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;

constexpr int kServeRequests = 1000;
constexpr uint32_t kServeCells = 256;
constexpr double kRasterPixel = 500;  // the GeoTIFFs' pixel size: four of them cover any grid

// The system the provider runs in: its private folder (whose data/ holds the served files and is
// the allowed source root) and the central server peer, started once.
struct ServingSystem {
  std::unique_ptr<E2e::TestSystem> system;
  int port = 0;
  std::string error;
};

ServingSystem& Serving() {
  static ServingSystem* serving = [] {
    if (std::getenv("VELDRA_BUILD_DIR") == nullptr) {
      setenv("VELDRA_BUILD_DIR", VELDRA_BENCH_BUILD_DIR, 1);
    }
    auto* s = new ServingSystem;
    s->system = std::make_unique<E2e::TestSystem>();
    std::atexit([] { Serving().system.reset(); });
    return s;
  }();
  return *serving;
}

double ProcessMiB(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024.0;
  }
  return -1;
}

// The served service of a size under the system's data/ (written once, in a process of its own);
// empty on failure.
std::string ServableInputs(int footprints) {
  E2e::TestSystem& system = *Serving().system;
  const std::string stem = system.Path("data/serve" + std::to_string(footprints));
  const std::string compiled = stem + ".VelxCDef";
  if (std::filesystem::exists(compiled)) return compiled;
  const Pixmor::Envelope extent = ExtentOf(footprints);
  const int cells = static_cast<int>(std::ceil((extent.XMax - extent.XMin) / kRasterPixel));
  std::vector<std::string> rasters;
  for (int k = 0; k < 4; ++k) {
    rasters.push_back(system.MakeGeoTiff(
        "serve" + std::to_string(footprints) + "_r" + std::to_string(k) + ".tif", cells, cells, 1,
        false, extent.XMin, extent.YMax, kRasterPixel));
    if (rasters.back().empty()) return {};
  }
  const Run made = Forked([&] { return WriteCompiled(compiled, footprints, &rasters) ? 0.0 : -1.0; });
  return made.seconds < 0 ? std::string() : compiled;
}

// A 2.5 km area of the grid, at random.
std::array<double, 4> RandomArea(std::mt19937_64& random, int footprints) {
  const double span = GridSide(footprints) * kPitch - kAoiSize;
  std::uniform_real_distribution<double> at(0.0, span);
  const double x = kX0 + at(random), y = kY0 + at(random);
  return {x, y, x + kAoiSize, y + kAoiSize};
}

bool FetchArea(ProviderClient& client, const std::array<double, 4>& e, std::string* error) {
  ImageLayout layout;
  std::vector<uint8_t> image;
  return client.FetchImage("scale", e[0], e[1], e[2], e[3], kServeCells, kServeCells, 1 << 20,
                           &layout, &image, error) &&
         image.size() == size_t{kServeCells} * kServeCells;
}

// One round of the provider: Servora started on the service, timed to its first image, then
// 1,000 images of random areas; its resident memory after them into rss. Negative on failure.
double ServeRound(int footprints, uint64_t seed, std::vector<double>& rss) {
  ServingSystem& serving = Serving();
  E2e::TestSystem& system = *serving.system;
  std::string error;
  const auto failed = [&](const std::string& what) {
    std::fprintf(stderr, "scale_bench: %s: %s\n", what.c_str(), error.c_str());
    (void)system.servora.Stop();
    return -1.0;
  };
  const auto first = Aois(footprints)[0];
  const auto start = std::chrono::steady_clock::now();
  if (!system.StartServora({"scale-provider", "127.0.0.1", std::to_string(system.CentralPort())},
                           true, &error)) {
    return failed("Servora did not start");
  }
  const bool up = E2e::WaitFor(
      [&] {
        ProviderClient client("127.0.0.1", std::to_string(serving.port));
        return FetchArea(client, first, &error) || !system.servora.Running();
      },
      600000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!up || !system.servora.Running()) return failed("no first image");
  ProviderClient client("127.0.0.1", std::to_string(serving.port));
  std::mt19937_64 random(seed);
  for (int r = 0; r < kServeRequests; ++r) {
    if (!FetchArea(client, RandomArea(random, footprints), &error)) return failed("a request");
  }
  rss.push_back(ProcessMiB(system.servora.Pid(), "VmRSS:"));
  (void)system.servora.Stop();
  return seconds;
}

void ScaleServe(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto [compiled, gpkg] = CaseInputs(state, n);
  if (compiled.empty()) return;
  ServingSystem& serving = Serving();
  const std::string served = ServableInputs(n);
  if (served.empty()) {
    state.SkipWithError("the served service could not be written");
    return;
  }
  // One provider on one port serving this size's service; the central server started once.
  const bool first = serving.port == 0;
  if (first) serving.port = QUARLO::Veldra::TestSupport::FreeTcpPort();
  serving.system->WriteProvidersFile("scale-provider", serving.port, {{"scale", served}},
                                     {{"ManageInterval", "60"},
                                      {"AutoSyncInterval", "0"},
                                      {"CreateLogs", "false"},
                                      {"PowerRating", "1"}});
  if (first && !serving.system->StartCentral({}, &serving.error)) {
    state.SkipWithError(("the central server did not start: " + serving.error).c_str());
    return;
  }
  PairedTimes times;
  std::vector<double> oursRss, anchorPeak;
  uint64_t round = 0;
  auto ours = [&] { return ServeRound(n, ++round, oursRss); };
  auto anchor = [&, path = gpkg] { return LoadForked<GeosSide>(path, n, anchorPeak); };
  for (auto _ : state) {
    // No untimed warm-up: each side starts a fresh process on files already in the page cache.
    times = QUARLO::Veldra::Bench::RunPaired(Rounds(3), ours, anchor, false);
  }
  const double rss = PairedTimes::Median(oursRss), peak = PairedTimes::Median(anchorPeak);
  state.counters["rss_MiB"] = rss;
  state.counters["anchor_peak_MiB"] = peak;
  state.counters["memory_ours_anchor"] = peak > 0 ? rss / peak : 0.0;
  char label[200];
  std::snprintf(label, sizeof label,
                "starts/s (start to first image); resident MiB after %d requests %.0f, anchor "
                "peak %.0f (ours/anchor %.2f)",
                kServeRequests, rss, peak, peak > 0 ? rss / peak : 0.0);
  ReportPaired(state, times, 1, label);
}

}  // namespace

int main(int argc, char** argv) {
  for (const int n : Sizes()) {
    benchmark::RegisterBenchmark("ScaleLoad", ScaleLoad)
        ->Arg(n)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const int n : Sizes()) {
    benchmark::RegisterBenchmark("ScaleSelect", ScaleSelect)
        ->Arg(n)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const int n : Sizes()) {
    benchmark::RegisterBenchmark("ScaleServe", ScaleServe)
        ->Arg(n)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  (void)Temp();
  return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv);
}
