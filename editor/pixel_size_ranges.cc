/*
 * Works out between which pixel sizes each footprint should show, so that coarser rasters take
 * over where they cover it and finer ones go first where they do. Both passes pick a working set,
 * gather candidates through an envelope index and ask FindCoveringRaster at which candidate the
 * footprint is fully covered. ComputeMaxPixelSizes has to run before ComputeMinPixelSizes, because
 * the minimum is taken from the candidates' maxPS. Results go into a map during a pass and reach
 * the rows only at its end. The remaining methods sum up the ranges for the service and split
 * object ids for queries.
 */
#include "editor/pixel_size_ranges.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;

// Only rows with dispOrder 0 take part. A null or empty selection means all of them. The result
// points into rows, so that vector must not grow or shrink while the set is in use.
std::vector<FootprintRow*> WorkingSet(std::vector<FootprintRow>& rows,
                                      const std::vector<int64_t>* selection) {
  std::set<int64_t> selected;
  if (selection != nullptr) selected.insert(selection->begin(), selection->end());
  std::vector<FootprintRow*> set;
  for (FootprintRow& row : rows) {
    if (row.dispOrder != 0) continue;
    if (selection != nullptr && !selection->empty() && selected.count(row.oid) == 0) continue;
    set.push_back(&row);
  }
  return set;
}

bool ShapesIntersect(const FootprintRow& a, const FootprintRow& b) {
  return a.shape && b.shape && !a.shape->IsEmpty() && !b.shape->IsEmpty() &&
         Selv::Intersects(*a.shape, *b.shape);
}

// The rows whose shapes' envelopes meet a row's, through an STRtree over the envelopes, so that a
// pass does not test every row against every other: a superset of the rows whose shapes
// intersect it, in row order.
class RowIndex {
 public:
  // Rows without a usable envelope are left out of the tree and so are never found. The index
  // keeps a reference to rows, which must outlive it.
  explicit RowIndex(const std::vector<FootprintRow>& rows) : rows_(rows) {
    tree_ = GEOSSTRtree_create_r(h_, 10);
    for (size_t i = 0; i < rows.size(); ++i) {
      GEOSGeometry* box = Box(rows[i]);
      if (box == nullptr) continue;
      boxes_.push_back(box);  // kept while the tree lives
      // The row number itself is stored as the item pointer; nothing is allocated, and Near turns
      // it back into a number.
      GEOSSTRtree_insert_r(h_, tree_, box, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    }
  }
  ~RowIndex() {
    // The tree goes before the boxes it refers to, and the GEOS context goes last because the
    // other calls need it.
    GEOSSTRtree_destroy_r(h_, tree_);
    for (GEOSGeometry* box : boxes_) GEOSGeom_destroy_r(h_, box);
    GEOS_finish_r(h_);
  }
  // A copy would share the raw GEOS handles, and both destructors would free them.
  RowIndex(const RowIndex&) = delete;
  RowIndex& operator=(const RowIndex&) = delete;

  [[nodiscard]] std::vector<const FootprintRow*> Near(const FootprintRow& row) const {
    std::vector<const FootprintRow*> near;
    GEOSGeometry* box = Box(row);
    if (box == nullptr) return near;
    std::vector<size_t> found;
    GEOSSTRtree_query_r(
        h_, tree_, box,
        [](void* item, void* user) {
          static_cast<std::vector<size_t>*>(user)->push_back(
              static_cast<size_t>(reinterpret_cast<uintptr_t>(item)));
        },
        &found);
    GEOSGeom_destroy_r(h_, box);
    // The tree reports hits in no useful order. Sorting restores row order, so ties in the
    // callers' stable sorts come out the same on each run.
    std::sort(found.begin(), found.end());
    for (size_t i : found) near.push_back(&rows_[i]);
    return near;
  }

 private:
  // The envelope of the row's shape as a geometry; null for a row without a shape.
  GEOSGeometry* Box(const FootprintRow& row) const {
    if (!row.shape || row.shape->IsEmpty()) return nullptr;
    const Selv::Extent e = row.shape->Envelope();
    if (e.empty) return nullptr;
    return GEOSGeom_createRectangle_r(h_, e.xMin, e.yMin, e.xMax, e.yMax);
  }

  const std::vector<FootprintRow>& rows_;
  // Initialised before the constructor body runs, which already needs the context to create the
  // tree.
  GEOSContextHandle_t h_ = GEOS_init_r();
  GEOSSTRtree* tree_ = nullptr;
  std::vector<GEOSGeometry*> boxes_;
};

}  // namespace

// Subtracts the candidates from the shape in the given order and returns the index of the one that
// brings the uncovered share below kUncoveredShare. For an area of 100, a first candidate that
// takes 60 and a second that takes the other 40 give index 1. The result is -1 if the candidates
// do not suffice or the shape has no area. The order decides the answer, so callers sort first.
int PixelSizeRanges::FindCoveringRaster(const Selv::IGeometry& shape,
                                        const std::vector<const FootprintRow*>& candidates) {
  const double area = Selv::Area(shape);
  if (!(area > 0)) return -1;
  Selv::GeometryPtr remaining = shape.Clone();
  for (size_t i = 0; i < candidates.size(); ++i) {
    const FootprintRow* g = candidates[i];
    if (g == nullptr || !g->shape || g->shape->IsEmpty()) continue;
    Selv::GeometryPtr simplified = Selv::Simplify(*remaining);
    if (!simplified) continue;
    Selv::GeometryPtr overlap = Selv::Intersect(*simplified, *g->shape, true);
    if (!overlap || overlap->IsEmpty()) continue;
    Selv::GeometryPtr rest = Selv::Difference(*simplified, *g->shape);
    // If a geometry step fails, the candidate counts as covering nothing and the remainder stays
    // as it was.
    if (!rest) continue;
    remaining = std::move(rest);
    if (Selv::Area(*remaining) / area < kUncoveredShare) return static_cast<int>(i);
  }
  return -1;
}

std::map<int64_t, double> PixelSizeRanges::ComputeMaxPixelSizes(
    std::vector<FootprintRow>& rows, const std::vector<int64_t>* selection, double minFactor,
    double maxFactor) {
  std::map<int64_t, double> values;
  std::vector<FootprintRow*> set = WorkingSet(rows, selection);
  std::stable_sort(set.begin(), set.end(),
                   [](const FootprintRow* a, const FootprintRow* b) { return a->loPS < b->loPS; });
  // Built over all rows, not just the working set, so unselected rasters can also cover a selected
  // one.
  const RowIndex index(rows);
  for (FootprintRow* f : set) {
    // Candidates must have a loPS strictly between these bounds. With loPS 1, hiPS 2, minFactor 3
    // and maxFactor 10 they are 3 and 20. If a raster of loPS 5 covers the footprint, its maxPS is
    // 5; without cover it is 20.
    const double lower = std::max(f->hiPS, f->loPS * minFactor);
    const double upper = f->hiPS * maxFactor;
    std::vector<const FootprintRow*> candidates;
    for (const FootprintRow* g : index.Near(*f)) {
      if (lower < g->loPS && upper > g->loPS && ShapesIntersect(*f, *g)) candidates.push_back(g);
    }
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const FootprintRow* a, const FootprintRow* b) { return a->loPS < b->loPS; });
    double maxPS = 0;
    if (f->shape && !f->shape->IsEmpty()) {
      const int covering = FindCoveringRaster(*f->shape, candidates);
      if (covering >= 0) maxPS = std::max(candidates[covering]->loPS, f->loPS * minFactor);
    }
    // Zero means that no cover was found, so the footprint stays visible up to its upper bound.
    if (maxPS == 0) maxPS = upper;
    values[f->oid] = maxPS;
  }
  // Written after the pass, as the batched update does.
  for (FootprintRow& row : rows) {
    const auto found = values.find(row.oid);
    if (found != values.end()) row.maxPS = found->second;
  }
  return values;
}

std::map<int64_t, double> PixelSizeRanges::ComputeMinPixelSizes(
    std::vector<FootprintRow>& rows, const std::vector<int64_t>* selection, double minFactor) {
  std::map<int64_t, double> values;
  std::vector<FootprintRow*> set = WorkingSet(rows, selection);
  std::stable_sort(set.begin(), set.end(),
                   [](const FootprintRow* a, const FootprintRow* b) { return a->loPS > b->loPS; });
  const RowIndex index(rows);
  for (FootprintRow* f : set) {
    // Only clearly finer rasters qualify: with loPS 9 and minFactor 3, those up to loPS 3. A
    // factor of 0 gives an infinite bound, which leaves no candidates and a minPS of 0.
    const double bound = minFactor != 0 ? f->loPS / minFactor : INFINITY;
    std::vector<const FootprintRow*> candidates;
    if (std::isfinite(bound)) {
      for (const FootprintRow* g : index.Near(*f)) {
        if (g->oid != f->oid && g->loPS <= bound && ShapesIntersect(*f, *g)) {
          candidates.push_back(g);
        }
      }
    }
    // The largest maxPS comes first, so the covering candidate has the smallest maxPS of those
    // used. If rasters with maxPS 8 and 6 are both needed, minPS is 6, since above 6 the finer
    // cover has a hole.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const FootprintRow* a, const FootprintRow* b) { return a->maxPS > b->maxPS; });
    double minPS = 0;
    if (f->shape && !f->shape->IsEmpty()) {
      const int covering = FindCoveringRaster(*f->shape, candidates);
      if (covering >= 0) minPS = candidates[covering]->maxPS;
    }
    values[f->oid] = minPS;
  }
  // Rows outside the working set have no entry in the map and keep their old minPS.
  for (FootprintRow& row : rows) {
    const auto found = values.find(row.oid);
    if (found != values.end()) row.minPS = found->second;
  }
  return values;
}

double PixelSizeRanges::ServiceMaxPixelSize(const std::vector<FootprintRow>& rows) {
  double value = 0;
  bool any = false;
  for (const FootprintRow& row : rows) {
    value = any ? std::max(value, row.maxPS) : row.maxPS;
    any = true;
  }
  return value;
}

double PixelSizeRanges::ServiceMinPixelSize(const std::vector<FootprintRow>& rows) {
  double value = 0;
  bool any = false;
  for (const FootprintRow& row : rows) {
    // The first row's value is taken as it is; otherwise the initial 0 would win over positive
    // sizes such as 2 and 5. Without rows the result is 0.
    value = any ? std::min(value, row.minPS) : row.minPS;
    any = true;
  }
  return value;
}

// Keeps the order of the ids; the last batch may be shorter. Five ids in batches of two would give
// 2, 2 and 1, and an empty list gives no batch.
std::vector<std::vector<int64_t>> PixelSizeRanges::Batches(const std::vector<int64_t>& oids) {
  std::vector<std::vector<int64_t>> batches;
  for (size_t i = 0; i < oids.size(); i += kBatchSize) {
    batches.emplace_back(oids.begin() + i, oids.begin() + std::min(oids.size(), i + kBatchSize));
  }
  return batches;
}

// Ids 3, 5 and 9 give "in (3,5,9)" after the field name. An empty list gives empty text, because
// SQL has no valid form for an empty list in parentheses.
std::string PixelSizeRanges::OidQuery(const std::string& oidField,
                                      const std::vector<int64_t>& oids) {
  if (oids.empty()) return std::string();
  std::string query = oidField + " in (" + std::to_string(oids[0]);
  for (size_t i = 1; i < oids.size(); ++i) query += "," + std::to_string(oids[i]);
  return query + ")";
}

}  // namespace Editora
