// Selection of raster items by area of interest (TxRasterItemStore::SelectRasterItems, Center
// order) over 1k, 10k and 100k footprints in three layouts at one density, so a 2.5 km AOI meets
// about the same number of candidates at every count:
//   grid     - 1100 m squares on a 1000 m grid (edges that coincide: GEOS's slow case);
//   jittered - 1300 m quadrilaterals on the same grid, each moved by up to 100 m and each corner
//              by up to 30 m more (scenes as they lie);
//   random   - rectangles of 1.5 to 2.5 km sides at random places over the same area (gaps and
//              piles; an AOI may stay partly uncovered).
// The anchor is the same selection written directly on GEOS: an STRtree query of the AOI, prepared
// intersects, the candidates ordered by the distance of their centroids to the AOI's centre, and
// per candidate the intersection with what is left of the AOI and the difference of what is left
// and that intersection, until the AOI is covered. (The store takes the footprint itself from what
// is left: the same area, without the edges the intersection shares with what is left.) The client
// names its spatial reference (the service's) in every request, as clients do. One thread; both
// sides run the same 40 AOIs per timed call, interleaved (bench/paired_runs.h). The items each side
// selected are compared AOI by AOI: differing_aois counts the AOIs whose items differ,
// tie_order_aois those whose items come in another order only where two lie equally far from the
// AOI's centre. Both sides keep the polygons of each intersection and difference (an overlay of
// touching edges adds lines and points).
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
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/footprint_grid.h"
#include "bench/paired_runs.h"
#include "bench/saved_entries.h"
#include "store/tx_raster_item_store.h"

namespace {

using QUARLO::Veldra::Bench::PairedTimes;
using QUARLO::Veldra::Bench::ReportPaired;
using QUARLO::Veldra::Bench::Rounds;
using QUARLO::Veldra::Bench::RunPaired;
using QUARLO::Veldra::Bench::Saved;
using QUARLO::Veldra::Bench::SecondsOf;
using QUARLO::Veldra::ServiceCore::IRasterItemStore;
using QUARLO::Veldra::ServiceCore::SelectedRasterItem;
using QUARLO::Veldra::ServiceCore::TxRasterItemStore;
namespace Pixmor = QUARLO::Veldra::Pixmor;

using namespace QUARLO::Veldra::Bench::FootprintGrid;


enum class Layout { kGrid, kJittered, kRandom };

// A footprint's four corners: upper left, upper right, lower right, lower left.
using Corners = std::array<std::pair<double, double>, 4>;

Corners Rectangle(double xMin, double yMin, double xMax, double yMax) {
  return {{{xMin, yMax}, {xMax, yMax}, {xMax, yMin}, {xMin, yMin}}};
}

// The footprints of a layout, the same for both sides (a fixed seed).
std::vector<Corners> Footprints(Layout layout, int count) {
  const int side = GridSide(count);
  std::mt19937 random(17);
  std::uniform_real_distribution<double> shift(-100, 100), corner(-30, 30), unit(0, 1);
  std::vector<Corners> footprints;
  for (int i = 0; i < count; ++i) {
    const double x = kX0 + (i % side) * kPitch, y = kY0 + (i / side) * kPitch;
    if (layout == Layout::kGrid) {
      footprints.push_back(Rectangle(x, y, x + kSide, y + kSide));
    } else if (layout == Layout::kJittered) {
      const double dx = shift(random), dy = shift(random);
      Corners c = Rectangle(x - 150 + dx, y - 150 + dy, x + 1150 + dx, y + 1150 + dy);
      for (auto& [cx, cy] : c) {
        cx += corner(random);
        cy += corner(random);
      }
      footprints.push_back(c);
    } else {
      const double w = 1500 + 1000 * unit(random), h = 1500 + 1000 * unit(random);
      const double rx = kX0 + unit(random) * side * kPitch - w / 2;
      const double ry = kY0 + unit(random) * side * kPitch - h / 2;
      footprints.push_back(Rectangle(rx, ry, rx + w, ry + h));
    }
  }
  return footprints;
}

Pixmor::Polygon PolygonOf(const Corners& c) {
  Pixmor::Polygon p;
  p.parts = {0};
  for (const auto& [x, y] : c) p.points.push_back({x, y, 0});
  p.points.push_back({c[0].first, c[0].second, 0});
  return p;
}

// The items of one AOI's selection, by footprint index, in the order they were chosen.
using Selections = std::vector<std::vector<int>>;

// Our side: a store loaded with the footprints, one group of one item each.
struct StoreSide {
  std::unique_ptr<TxRasterItemStore> store;
  Pixmor::Envelope extent{};
  bool Load(const std::vector<Corners>& footprints) {
    extent = {1e300, -1e300, 1e300, -1e300};
    for (const Corners& c : footprints) {
      for (const auto& [x, y] : c) {
        extent = {std::min(extent.XMin, x), std::max(extent.XMax, x), std::min(extent.YMin, y),
                  std::max(extent.YMax, y)};
      }
    }
    extent = {std::floor(extent.XMin), std::ceil(extent.XMax), std::floor(extent.YMin),
              std::ceil(extent.YMax)};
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
    for (size_t i = 0; i < footprints.size(); ++i) {
      const Pixmor::Polygon footprint = PolygonOf(footprints[i]);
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

  // Seconds for the AOIs; chosen gets each AOI's items (by footprint index, first chosen first).
  // Every AOI of a complete layout is covered.
  double Select(const std::vector<std::array<double, 4>>& aois, bool complete, Selections& chosen) {
    bool good = true;
    chosen.assign(aois.size(), {});
    std::vector<std::vector<SelectedRasterItem>> selections(aois.size());
    const double seconds = SecondsOf([&] {
      for (size_t k = 0; k < aois.size(); ++k) {
        const auto& e = aois[k];
        Pixmor::Aoi aoi = AreaRequest(e);
        int32_t coverage = -1;
        if (store->SelectRasterItems(&aoi, &extent, &coverage, &selections[k], nullptr, nullptr) !=
                0 ||
            (complete && coverage != 0)) {
          good = false;
        }
      }
    });
    // Named "n<index>"; the selection lists the first chosen item last.
    for (size_t k = 0; k < aois.size(); ++k) {
      for (auto it = selections[k].rbegin(); it != selections[k].rend(); ++it) {
        chosen[k].push_back(std::atoi(it->item->group->RasterName.c_str() + 1));
      }
    }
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

  GEOSGeometry* Polygon(const Corners& c) const {
    GEOSCoordSequence* s = GEOSCoordSeq_create_r(context, 5, 2);
    for (unsigned i = 0; i < 5; ++i)
      GEOSCoordSeq_setXY_r(context, s, i, c[i % 4].first, c[i % 4].second);
    return GEOSGeom_createPolygon_r(context, GEOSGeom_createLinearRing_r(context, s), nullptr, 0);
  }

  void Load(const std::vector<Corners>& corners) {
    tree = GEOSSTRtree_create_r(context, 10);
    for (const Corners& c : corners) {
      footprints.push_back(Polygon(c));
      GEOSGeometry* centroid = GEOSGetCentroid_r(context, footprints.back());
      double x = 0, y = 0;
      GEOSGeomGetX_r(context, centroid, &x);
      GEOSGeomGetY_r(context, centroid, &y);
      GEOSGeom_destroy_r(context, centroid);
      centres.emplace_back(x, y);
    }
    for (size_t i = 0; i < footprints.size(); ++i) {
      GEOSSTRtree_insert_r(context, tree, footprints[i], reinterpret_cast<void*>(i));
    }
  }

  // The polygons of an overlay's result (an intersection or difference may add lines and points
  // where edges touch), as the store keeps them; the result is taken over.
  GEOSGeometry* PolygonalPart(GEOSGeometry* g) const {
    if (g == nullptr) return nullptr;
    const int type = GEOSGeomTypeId_r(context, g);
    if (type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON) return g;
    std::vector<GEOSGeometry*> polygons;
    const int parts = GEOSGetNumGeometries_r(context, g);
    for (int i = 0; i < parts; ++i) {
      const GEOSGeometry* part = GEOSGetGeometryN_r(context, g, i);
      const int partType = GEOSGeomTypeId_r(context, part);
      if (partType == GEOS_POLYGON) polygons.push_back(GEOSGeom_clone_r(context, part));
      if (partType == GEOS_MULTIPOLYGON) {
        for (int j = 0; j < GEOSGetNumGeometries_r(context, part); ++j) {
          polygons.push_back(GEOSGeom_clone_r(context, GEOSGetGeometryN_r(context, part, j)));
        }
      }
    }
    GEOSGeom_destroy_r(context, g);
    return GEOSGeom_createCollection_r(context, GEOS_MULTIPOLYGON, polygons.data(),
                                       static_cast<unsigned>(polygons.size()));
  }

  double Select(const std::vector<std::array<double, 4>>& aois, Selections& chosen) {
    chosen.assign(aois.size(), {});
    return SecondsOf([&] {
      for (size_t k = 0; k < aois.size(); ++k) {
        const auto& e = aois[k];
        GEOSGeometry* aoi = Polygon(Rectangle(e[0], e[1], e[2], e[3]));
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
          GEOSGeometry* clip = PolygonalPart(GEOSIntersection_r(context, remaining, footprints[i]));
          if (clip == nullptr) continue;
          if (GEOSisEmpty_r(context, clip) == 1) {
            GEOSGeom_destroy_r(context, clip);
            continue;
          }
          chosen[k].push_back(static_cast<int>(i));

          GEOSGeometry* rest = PolygonalPart(GEOSDifference_r(context, remaining, clip));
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

// The AOIs whose selections differ between the sides: in their items, or only in the order of
// items whose centroids lie equally far from the AOI's centre (ties, which either order breaks).
struct Comparison {
  int items = 0;
  int order = 0;
};

Comparison Compare(const Selections& ours, const Selections& anchor) {
  Comparison differing;
  for (size_t k = 0; k < ours.size(); ++k) {
    if (k < anchor.size() && ours[k] == anchor[k]) continue;
    std::vector<int> a = ours[k], b = k < anchor.size() ? anchor[k] : std::vector<int>();
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ++(a == b ? differing.order : differing.items);
  }
  return differing;
}

void BM_Selection(benchmark::State& state, Layout layout) {
  static PrivateTemp temp;
  const int count = static_cast<int>(state.range(0));
  const std::vector<Corners> footprints = Footprints(layout, count);
  StoreSide ours;
  GeosSide anchor;
  if (!ours.Load(footprints)) {
    state.SkipWithError(
        ("the store did not load: " + ours.store->GetStatus().ToTextString()).c_str());
    return;
  }
  anchor.Load(footprints);
  const auto aois = Aois(count);
  const bool complete = layout != Layout::kRandom;
  Selections ourItems, anchorItems;
  for (auto _ : state) {
    const PairedTimes times = RunPaired(
        Rounds(7), [&] { return ours.Select(aois, complete, ourItems); },
        [&] { return anchor.Select(aois, anchorItems); });
    ReportPaired(state, times, static_cast<double>(aois.size()), "selections/s");
  }
  size_t items = 0, anchorCount = 0;
  for (const auto& s : ourItems) items += s.size();
  for (const auto& s : anchorItems) anchorCount += s.size();
  state.counters["items"] = static_cast<double>(items) / aois.size();
  state.counters["anchor_items"] = static_cast<double>(anchorCount) / aois.size();
  const Comparison differing = Compare(ourItems, anchorItems);
  state.counters["differing_aois"] = differing.items;
  state.counters["tie_order_aois"] = differing.order;
}

}  // namespace

void Counts(benchmark::internal::Benchmark* b) {
  b->ArgName("footprints")->Arg(1000)->Arg(10000)->Arg(100000);
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Selection, grid, Layout::kGrid)->Name("StoreSelection/grid")->Apply(Counts);
BENCHMARK_CAPTURE(BM_Selection, jittered, Layout::kJittered)
    ->Name("StoreSelection/jittered")
    ->Apply(Counts);
BENCHMARK_CAPTURE(BM_Selection, random, Layout::kRandom)
    ->Name("StoreSelection/random")
    ->Apply(Counts);

// Each paired case's row is followed by its line "<case>: ratio=R (ours X, anchor Y <unit>)".
int main(int argc, char** argv) { return QUARLO::Veldra::Bench::RunPairedBenchmarks(argc, argv); }
