// Default image spacing: typical x and y distance between centres of overlapping images.
// Not thread-safe: a computation works on the caller's rows, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/spatial_reference.h"

namespace Editora {

// One footprint row as the spacing step reads it (rows already restricted to primary rasters).
struct SpacingRow {
  std::string rasterId;
  std::shared_ptr<const QUARLO::Veldra::Selv::IGeometry> shape;
};

struct ImageSpacing {
  double x = 0;
  double y = 0;
};

class DefaultImageSpacing {
 public:
  static constexpr int kMaxSamples = 10;
  // The World Mercator system shapes are measured in when the service's system is not metric.
  static constexpr char kWorldMercator[] = "ESRI:54004";

  // True unless the reference is a projected system whose unit is the metre.
  [[nodiscard]] static bool NeedsProjection(const QUARLO::Veldra::Selv::SpatialReferencePtr& srs);

  // Samples the rows in order (up to kMaxSamples with a non-empty shape) and gives the x and y
  // spacing lists (one entry per sample, each sorted ascending). With `target`, shapes are
  // projected into it first (a shape that cannot be projected counts as empty). `progress` (when
  // given) receives 100 x samples / kMaxSamples after each row handled.
  static void Sample(const std::vector<SpacingRow>& rows,
                     const QUARLO::Veldra::Selv::SpatialReferencePtr& target,
                     std::vector<double>* xs, std::vector<double>* ys,
                     const std::function<void(double)>& progress = nullptr);
  // The same with the neighbours looked for among `neighbours` (the sampled rows themselves
  // when they are the whole set).
  static void Sample(const std::vector<SpacingRow>& rows, const std::vector<SpacingRow>& neighbours,
                     const QUARLO::Veldra::Selv::SpatialReferencePtr& target,
                     std::vector<double>* xs, std::vector<double>* ys,
                     const std::function<void(double)>& progress = nullptr);

  // The median of the positive values of a sorted list (0 when none is positive).
  [[nodiscard]] static double MedianOfPositives(const std::vector<double>& sorted);

  // Sample, then the two medians.
  [[nodiscard]] static ImageSpacing Compute(
      const std::vector<SpacingRow>& rows,
      const QUARLO::Veldra::Selv::SpatialReferencePtr& serviceSrs);
};

}  // namespace Editora
