// Footprint computation of the service builder: the raster process definition validator
// computes a new footprint for each raster (from its geometry or from its pixel values) and,
// when asked, the new shapes go into the footprint table after slivers are removed.
// Stateless; the caller owns the service and its layers and uses them from one thread.
#pragma once

#include <string>

#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"

namespace Editora {

class FootprintComputation {
 public:
  static constexpr char kProcessName[] = "ComputeFootprint";

  // method: "FootprintByGeometry" or "FootprintByRadiometry" (any case); options: XML with a
  // "ComputeFootprintByGeometry" / "ComputeFootprintByRadiometry" element whose children are the
  // parameters. 1 every footprint computed, 0 some failed (their rows and definition files carry
  // the reason), -1 the run did not start. updateShapes stands for the builder's property
  // "UpdateShapesInComputeFootprint".
  static int ComputeFootprint(ImageService& service, const std::string& method,
                              const std::string& options, bool updateShapes, IStatus* status,
                              const LogEventCallback& progress = nullptr);
};

}  // namespace Editora
