// Pixel size range and image spacing steps run on a footprint feature class and a definition.
// Not thread-safe: a step works on the caller's feature class and definition, one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/geometry.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/service_definition.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IStatus;

// Progress of a step: (percent, text).
using StepProgress = std::function<void(double, const std::string&)>;

struct BuildStepProperties {
  static constexpr char MinPixelSizeRangeFactor[] = "ServiceEditorDefaults/MinPixelSizeRangeFactor";
  static constexpr char MaxPixelSizeRangeFactor[] = "ServiceEditorDefaults/MaxPixelSizeRangeFactor";
};

class BuildSteps {
 public:
  // Pixel size ranges: MaxPS (and, unless maxPixelSizeOnly, MinPS) of the rows with DispOrder 0
  // (the selected ones when `selection` is given and not empty), the coarsest service overview's
  // MaxPS rule (within `boundary` when given), the service's MaxPixelSize, MinPixelSize and, when
  // it reads as 0, BasePixelSize; ComputePixelSizeRanges becomes "False" unless
  // maxPixelSizeOnly. A footprint class without LoPS, HiPS, MinPS or MaxPS fails without an item.
  // The caller saves the definition.
  static bool ComputeCellSizeRange(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                   const std::vector<int64_t>* selection,
                                   IServiceDefinitionAccess& service, bool maxPixelSizeOnly,
                                   const QUARLO::Veldra::Selv::IGeometry* boundary, IStatus* status,
                                   const StepProgress& progress = nullptr);

  // The coarsest service overview's MaxPS: HiPS x 50 when its raster process definition (the
  // raster source file) has a raster narrower than 1500 columns; false when there is no overview
  // or its definition cannot be read.
  static bool SetMaxPSForOverview(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                  const std::string& rasterSourceField,
                                  const QUARLO::Veldra::Selv::IGeometry* boundary, IStatus* status);

  // Default image spacing of the primary rows (selected ones when a selection is given), stored
  // as AvgImageSpacingX and AvgImageSpacingY ("{0:F12}"). The caller saves the definition.
  static bool ComputeViewPointShift(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                    const std::vector<int64_t>* selection,
                                    const QUARLO::Veldra::Selv::SpatialReferencePtr& serviceSrs,
                                    IServiceDefinitionAccess& service, IStatus* status,
                                    const StepProgress& progress = nullptr);

  // Absolute value of the BasePixelSize property; when 0, the smallest LoPS of the class rounded
  // to 2 decimals.
  [[nodiscard]] static double GetBasePixelSize(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                               IServiceDefinitionAccess& service);
};

}  // namespace Editora
