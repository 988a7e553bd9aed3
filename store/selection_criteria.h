// Records of one selection run: the candidates the layer search found (SearchHit), the criteria
// that steer the search and the ordering by mosaic method (SelectionCriteria), and the small
// helpers the ordering uses.
// Not thread-safe: one criteria object lives for one selection call, under the store's lock.
// The criteria own their search result buffer and every hit in it.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside_raster/trabex/tx_layer.h"
#include "rasterprocess/raster_value_records.h"
#include "store/raster_records.h"

namespace QUARLO::Veldra::ServiceCore {

// Ordering modes that the mosaic method maps to.
enum class OrderingMode : int32_t {
  Nadir = 0,
  Center = 1,
  Viewpoint = 2,
  Northwest = 3,
  ZOrder = 4,
  ByAttribute = 5,
  Lock = 6,
};

// Derivation method code of a text (P, PE, PI, S, SE, SI, T, TE, TI, D, DE, DI -> 0..11, any
// case); fallback for any other text.
[[nodiscard]] int32_t ParseDerivationMethod(const std::string& text, int32_t fallback);

// True when low <= value <= high; a NaN gives false.
[[nodiscard]] bool IsInClosedRange(double low, double value, double high);

// Distance of a and b in the plane (z not used).
[[nodiscard]] double PlanarDistance(const Pixmor::Point& a, const Pixmor::Point& b);

// The attribute value candidates are measured against, and the bounds a value must lie within.
struct TileOrderBase {
  double value = 0.0;
  double low = -DBL_MAX;
  double high = DBL_MAX;

  void Reset();
  // Reads "value(low,high)" and its shortened forms ("value", "(low,high)", "value(,high)",
  // "value(low)").
  void Parse(const std::string& text);
};

// One candidate: a raster item of a group whose footprint met the search shape.
struct SearchHit {
  int32_t level = -1;
  double key = 0.0;
  // The group's shape record as the search handed it out (the record lives only for the search's
  // callback: the hits of one group share a copy).
  std::shared_ptr<const TarnexUtility::TxShapeRecord> record;
  RasterBlobInfo* group = nullptr;
  RasterItemEntry* item = nullptr;
};

using SearchHits = std::vector<std::unique_ptr<SearchHit>>;

// Sorts the candidates ascending by key, or by the item's PixelSize.
void SortCandidates(SearchHits& hits, bool byPixelSize);

class SelectionCriteria {
 public:
  // A new criteria object for the first searched pixel size; throws when it cannot be made.
  static std::unique_ptr<SelectionCriteria> Create(double pixelSize);
  // Resets the object held and clears the holder; an empty holder is left alone.
  static void Destroy(std::unique_ptr<SelectionCriteria>& holder);

  explicit SelectionCriteria(double pixelSize);
  // Frees the lock list and every hit (and the buffer), empties the error text and resets the
  // tile order base.
  void Reset();

  // Ordering of the search result buffer for the walk; false when there is nothing to order,
  // the mode is unset or a step failed.
  bool OrderCandidates();
  // Keeps the candidates that match a lock id, keyed by the lock id's position (mode 6 only).
  bool FilterByLockList();
  // Keeps the candidates whose attribute lies within the tile order bounds (mode 5 only).
  bool FilterByAttribute();
  bool ComputeKeys(size_t n);
  bool NormalizeKeys(size_t n);
  bool GroupByPixelSize(size_t n);
  bool ApplyDisplayOrder(size_t n);
  // Least and greatest key of the ordinary candidates among the first n.
  void KeyRange(size_t n, double& least, double& greatest) const;

  Pixmor::Point referencePoint;
  double searchPixelSize = 0.0;
  int32_t tileOrderFieldIndex = -1;
  TileOrderBase tileOrderBase;
  int32_t orderingMode = -1;
  double rasterPixelSizeLow = 0.0;
  double rasterPixelSizeHigh = DBL_MAX;
  int32_t excludedDerivationMethod = -1;
  std::vector<std::string> lockList;
  uint32_t levelCount = 0;
  bool errorFlag = false;
  bool feathered = false;
  uint32_t recordCount = 0;
  std::string errorText;
  std::unique_ptr<SearchHits> hits;
};

}  // namespace QUARLO::Veldra::ServiceCore
