// Selection of raster items by area of interest (TxRasterItemStore::SelectRasterItems, Center
// order) over 1k, 10k and 100k footprints laid out at one density: 1100 m squares on a 1000 m
// grid, so a 2.5 km AOI meets the same dozen candidates at every count. The anchor is the same
// selection written directly on GEOS: an STRtree query of the AOI, prepared intersects, the
// candidates ordered by the distance of their centres to the AOI's centre, and per candidate the
// intersection with what is left of the AOI and the difference, until the AOI is covered. The
// client names its spatial reference (the service's) in every request, as clients do. One thread;
// both sides run the same 40 AOIs per timed call, interleaved (bench/paired_runs.h).
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/paired_runs.h"
#include "outside/ambrel/name_value_map.h"
#include "store/tx_raster_item_store.h"

namespace {

using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::RunPaired;
using QUARLO::Veldra::Bench::SecondsOf;
using QUARLO::Veldra::Global::NameValueMap;
using QUARLO::Veldra::ServiceCore::IRasterItemStore;
using QUARLO::Veldra::ServiceCore::SelectedRasterItem;
using QUARLO::Veldra::ServiceCore::TxRasterItemStore;
namespace Pixmor = QUARLO::Veldra::Pixmor;

constexpr double kX0 = 500000, kY0 = 5700000;  // UTM 33N
constexpr double kPitch = 1000, kSide = 1100;  // footprint grid and footprint size
constexpr double kAoiSize = 2500;
constexpr uint32_t kAoiCells = 500;  // 5 m cells
constexpr int kAoisPerCall = 40;
const char* const kSrs = "<Srs><Prj>EPSG:32633</Prj></Srs>";

int GridSide(int footprints) { return static_cast<int>(std::ceil(std::sqrt(footprints))); }

// The AOIs of one timed call: 2.5 km squares around the middle of the grid, each shifted a little.
std::vector<std::array<double, 4>> Aois(int footprints) {
  const double middle = GridSide(footprints) * kPitch / 2;
  std::vector<std::array<double, 4>> aois;
  for (int k = 0; k < kAoisPerCall; ++k) {
    const double x = kX0 + middle - 3000 + (k % 8) * 730.0 + 55;
    const double y = kY0 + middle - 2000 + (k / 8) * 810.0 + 35;
    aois.push_back({x, y, x + kAoiSize, y + kAoiSize});
  }
  return aois;
}

std::vector<uint8_t> Saved(const std::vector<std::pair<std::string, std::string>>& entries) {
  NameValueMap map;
  for (const auto& [k, v] : entries) map[k] = v;
  uint32_t size = 0;
  (void)map.Save(&size, nullptr);
  std::vector<uint8_t> buffer(size);
  (void)map.Save(&size, buffer.data());
  buffer.resize(size);
  return buffer;
}

Pixmor::Polygon Square(double xMin, double yMin, double xMax, double yMax) {
  Pixmor::Polygon p;
  p.parts = {0};
  p.points = {{xMin, yMax, 0}, {xMax, yMax, 0}, {xMax, yMin, 0}, {xMin, yMin, 0}, {xMin, yMax, 0}};
  return p;
}

// Footprint i of the grid: its lower-left corner.
std::pair<double, double> Corner(int i, int side) {
  return {kX0 + (i % side) * kPitch, kY0 + (i / side) * kPitch};
}

// Our side: a store loaded with the footprints, one group of one item each.
struct StoreSide {
  std::unique_ptr<TxRasterItemStore> store;
  Pixmor::Envelope extent{};
  bool Load(int footprints) {
    const int side = GridSide(footprints);
    const double size = side * kPitch + kSide;
    extent = {kX0, kX0 + size, kY0, kY0 + size};
    char text[64];
    const auto number = [&text](double v) {
      std::snprintf(text, sizeof(text), "%.0f", v);
      return std::string(text);
    };
    const std::vector<uint8_t> definition = Saved({
        {"key_VelxDef_ServiceSrs", kSrs},
        {"key_VelxDef_ServiceEnvelopeXMin", number(extent.XMin)},
        {"key_VelxDef_ServiceEnvelopeYMin", number(extent.YMin)},
        {"key_VelxDef_ServiceEnvelopeXMax", number(extent.XMax)},
        {"key_VelxDef_ServiceEnvelopeYMax", number(extent.YMax)},
        {"key_VelxDef_MinPixelSize", "0.5"},
        {"key_VelxDef_MaxPixelSize", "100"},
        {"key_VelxDef_MaxRastersSelected", "1000"},
        {"key_VelxDef_ServiceName", "Bench"},
    });
    store = std::make_unique<TxRasterItemStore>();
    if (store->Init(static_cast<uint32_t>(definition.size()), definition.data()) != 1) return false;
    const std::vector<uint8_t> item = Saved({{"RasterItem/ItemId", "1"},
                                             {"RasterItem/PixelSize", "1.0"},
                                             {"RasterItem/Enabled", "true"}});
    const std::string bytes = "item";
    for (int i = 0; i < footprints; ++i) {
      const auto [x, y] = Corner(i, side);
      const Pixmor::Polygon footprint = Square(x, y, x + kSide, y + kSide);
      uint32_t dataSize = 0;
      (void)IRasterItemStore::SaveRasterItemDataToBuffer(&footprint, nullptr, &dataSize, nullptr,
                                                         nullptr);
      std::vector<uint8_t> data(dataSize);
      if (IRasterItemStore::SaveRasterItemDataToBuffer(&footprint, nullptr, &dataSize, data.data(),
                                                       nullptr) != 1 ||
          store->AddRasterGroupData(dataSize, data.data()) != 1) {
        return false;
      }
      const std::vector<uint8_t> group =
          Saved({{"RasterGroup/Field/RasterId", "G" + std::to_string(i)},
                 {"RasterGroup/Field/RasterName", "n" + std::to_string(i)}});
      if (store->AddRasterGroupProperties(static_cast<uint32_t>(group.size()), group.data()) != 1 ||
          store->AddRasterItemProperties(static_cast<uint32_t>(item.size()), item.data()) != 1 ||
          store->AddRasterItemData(static_cast<uint32_t>(bytes.size()),
                                   reinterpret_cast<const uint8_t*>(bytes.data())) != 1) {
        return false;
      }
    }
    return store->Commit() == 1;
  }

  // Seconds for the AOIs; items counts the selected records.
  double Select(const std::vector<std::array<double, 4>>& aois, size_t& items) {
    bool good = true;
    items = 0;
    std::vector<SelectedRasterItem> selection;
    const double seconds = SecondsOf([&] {
      for (const auto& e : aois) {
        Pixmor::Aoi aoi;
        aoi.XMin = e[0];
        aoi.YMin = e[1];
        aoi.XMax = e[2];
        aoi.YMax = e[3];
        aoi.columns = kAoiCells;
        aoi.rows = kAoiCells;
        aoi.srs = kSrs;
        int32_t coverage = -1;
        if (store->SelectRasterItems(&aoi, &extent, &coverage, &selection, nullptr, nullptr) != 0 ||
            coverage != 0) {
          good = false;
        }
        items += selection.size();
      }
    });
    if (!good) std::fprintf(stderr, "%s\n", store->GetStatus().ToTextString().c_str());
    return good ? seconds : -1;
  }
};

// The anchor: the footprints in an STRtree over GEOS polygons.
struct GeosSide {
  GEOSContextHandle_t context = GEOS_init_r();
  std::vector<GEOSGeometry*> footprints;
  std::vector<std::pair<double, double>> centres;
  GEOSSTRtree* tree = nullptr;

  ~GeosSide() {
    if (tree != nullptr) GEOSSTRtree_destroy_r(context, tree);
    for (GEOSGeometry* g : footprints) GEOSGeom_destroy_r(context, g);
    GEOS_finish_r(context);
  }

  GEOSGeometry* Rectangle(double xMin, double yMin, double xMax, double yMax) const {
    GEOSCoordSequence* s = GEOSCoordSeq_create_r(context, 5, 2);
    const double xs[5] = {xMin, xMax, xMax, xMin, xMin};
    const double ys[5] = {yMax, yMax, yMin, yMin, yMax};
    for (unsigned i = 0; i < 5; ++i) GEOSCoordSeq_setXY_r(context, s, i, xs[i], ys[i]);
    return GEOSGeom_createPolygon_r(context, GEOSGeom_createLinearRing_r(context, s), nullptr, 0);
  }

  void Load(int footprints_) {
    const int side = GridSide(footprints_);
    tree = GEOSSTRtree_create_r(context, 10);
    for (int i = 0; i < footprints_; ++i) {
      const auto [x, y] = Corner(i, side);
      footprints.push_back(Rectangle(x, y, x + kSide, y + kSide));
      centres.emplace_back(x + kSide / 2, y + kSide / 2);
    }
    for (size_t i = 0; i < footprints.size(); ++i) {
      GEOSSTRtree_insert_r(context, tree, footprints[i], reinterpret_cast<void*>(i));
    }
  }

  double Select(const std::vector<std::array<double, 4>>& aois, size_t& items) {
    items = 0;
    return SecondsOf([&] {
      for (const auto& e : aois) {
        GEOSGeometry* aoi = Rectangle(e[0], e[1], e[2], e[3]);
        const GEOSPreparedGeometry* prepared = GEOSPrepare_r(context, aoi);
        std::vector<size_t> hits;
        GEOSSTRtree_query_r(
            context, tree, aoi,
            [](void* item, void* user) {
              static_cast<std::vector<size_t>*>(user)->push_back(reinterpret_cast<size_t>(item));
            },
            &hits);
        std::vector<std::pair<double, size_t>> candidates;
        const double cx = (e[0] + e[2]) / 2, cy = (e[1] + e[3]) / 2;
        for (size_t i : hits) {
          if (GEOSPreparedIntersects_r(context, prepared, footprints[i]) == 1) {
            candidates.emplace_back(std::hypot(centres[i].first - cx, centres[i].second - cy), i);
          }
        }
        std::sort(candidates.begin(), candidates.end());
        GEOSGeometry* remaining = GEOSGeom_clone_r(context, aoi);
        double area = 0;
        GEOSArea_r(context, aoi, &area);
        const double full = area;
        const double cells = (e[2] - e[0]) / kAoiCells * (e[3] - e[1]) / kAoiCells;
        const double threshold = std::min(0.001, 0.5 * cells / full);
        for (const auto& [distance, i] : candidates) {
          if (area / full < threshold) break;
          GEOSGeometry* clip = GEOSIntersection_r(context, remaining, footprints[i]);
          if (clip == nullptr) continue;
          if (GEOSisEmpty_r(context, clip) == 1) {
            GEOSGeom_destroy_r(context, clip);
            continue;
          }
          ++items;
          GEOSGeometry* rest = GEOSDifference_r(context, remaining, clip);
          GEOSGeom_destroy_r(context, clip);
          if (rest == nullptr) continue;
          GEOSGeom_destroy_r(context, remaining);
          remaining = rest;
          GEOSArea_r(context, remaining, &area);
        }
        GEOSGeom_destroy_r(context, remaining);
        GEOSPreparedGeom_destroy_r(context, prepared);
        GEOSGeom_destroy_r(context, aoi);
      }
    });
  }
};

// A private folder for the store's cache files, removed at the end.
struct PrivateTemp {
  std::string path;
  PrivateTemp() {
    char name[] = "/tmp/storia-bench-XXXXXX";
    if (mkdtemp(name) != nullptr) path = name;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~PrivateTemp() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void BM_Selection(benchmark::State& state) {
  static PrivateTemp temp;
  const int footprints = static_cast<int>(state.range(0));
  StoreSide ours;
  GeosSide anchor;
  if (!ours.Load(footprints)) {
    state.SkipWithError(
        ("the store did not load: " + ours.store->GetStatus().ToTextString()).c_str());
    return;
  }
  anchor.Load(footprints);
  const auto aois = Aois(footprints);
  size_t ourItems = 0, anchorItems = 0;
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(7), [&] { return ours.Select(aois, ourItems); },
        [&] { return anchor.Select(aois, anchorItems); });
    ReportPaired(state, times, static_cast<double>(aois.size()), "selections/s");
  }
  state.counters["items"] = static_cast<double>(ourItems) / aois.size();
  state.counters["anchor_items"] = static_cast<double>(anchorItems) / aois.size();
}

}  // namespace

BENCHMARK(BM_Selection)
    ->Name("StoreSelection")
    ->ArgName("footprints")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each paired case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
