// Pixel size ranges (MaxPS, MinPS) of a service's rasters and the coverage test of both passes.
// Not thread-safe: a computation works on the caller's rows, one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/selvobjects/geometry.h"

namespace Editora {

// One footprint row as the pixel size range step reads it.
struct FootprintRow {
  int64_t oid = 0;
  std::string rasterId;
  double loPS = 0;
  double hiPS = 0;
  double minPS = 0;
  double maxPS = 0;
  int32_t dispOrder = 0;
  std::string rasterType;
  std::shared_ptr<const QUARLO::Veldra::Selv::IGeometry> shape;
};

class PixelSizeRanges {
 public:
  // The share of a raster's area that may stay uncovered for a candidate to count as covering.
  static constexpr double kUncoveredShare = 0.01;
  // Rows written per attribute query.
  static constexpr size_t kBatchSize = 10000;

  // Index (into candidates) of the candidate whose shape, together with the earlier ones, leaves
  // less than 1 % of the raster's area uncovered; -1 when the list ends first. Candidates whose
  // intersection or difference fails are skipped.
  [[nodiscard]] static int FindCoveringRaster(const QUARLO::Veldra::Selv::IGeometry& shape,
                                              const std::vector<const FootprintRow*>& candidates);

  // Pass 1 over the working set (rows with DispOrder 0, restricted to the selection when one is
  // given): MaxPS of each, written into the rows; returns oid -> MaxPS of the rows handled.
  static std::map<int64_t, double> ComputeMaxPixelSizes(std::vector<FootprintRow>& rows,
                                                        const std::vector<int64_t>* selection,
                                                        double minFactor, double maxFactor);
  // Pass 2: MinPS of each row of the working set from the finer rasters that cover it (the row
  // itself never counts); returns oid -> MinPS.
  static std::map<int64_t, double> ComputeMinPixelSizes(std::vector<FootprintRow>& rows,
                                                        const std::vector<int64_t>* selection,
                                                        double minFactor);

  // The largest MaxPS / smallest MinPS over all rows (0 for none).
  [[nodiscard]] static double ServiceMaxPixelSize(const std::vector<FootprintRow>& rows);
  [[nodiscard]] static double ServiceMinPixelSize(const std::vector<FootprintRow>& rows);

  // Object ids in batches of at most kBatchSize, in order.
  [[nodiscard]] static std::vector<std::vector<int64_t>> Batches(const std::vector<int64_t>& oids);
  // "{0} in ({1}" with the id field and the first id, ",{0}" per further id, ")".
  [[nodiscard]] static std::string OidQuery(const std::string& oidField,
                                            const std::vector<int64_t>& oids);
};

}  // namespace Editora
